// The project and property bars.
#include "app/explorer_bars.h"

#include "platform/win_app.h"
#include "views/command_tree_wnd.h"
#include "views/explorer_protocol.h"

namespace tirn {

InspectorSheet::InspectorSheet(QWidget* parent) : QWidget(parent) {
  RegisterNamedWindow("PropertySheet", this);
}

intptr_t InspectorSheet::OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) {
  if (message == kMsgInspectorFrame) {
    current_frame_ = static_cast<int>(lparam);
    emit currentFrameShown(current_frame_);
  } else if (message >= kMsgProjectItem && message <= kMsgPrimitiveItem) {
    const auto* record = reinterpret_cast<const ProjectTreeItem*>(lparam);
    shown_item_.message = message;
    shown_item_.wparam = wparam;
    shown_item_.index = record ? record->index : -1;
    shown_item_.label = record ? record->label : std::string("Scene");
    emit explorerItem(message, static_cast<unsigned>(wparam), shown_item_.index,
                      QString::fromStdString(shown_item_.label));
  }
  return 0;
}

}  // namespace tirn

CCommandBar::CCommandBar(CPlayControl* play, const tirn::ResourceSet& resources, QWidget* parent)
    : tirn::DockingBar("Project", kBarId, QRect(0, 0, 200, 200), true, parent) {
  auto* body = new tirn::FramedPane(this);
  tree_ = new CCommandTreeWnd(play, resources, body);
  tree_->setObjectName(QStringLiteral("ProjectTree"));
  tree_->BuildTree();
  tree_->SetBkColor(Qt::white);
  tree_->EnableSolidBackground(true);
  body->SetPane(tree_);
  setWidget(body);
}

CPropertyBar::CPropertyBar(QWidget* parent)
    : tirn::DockingBar("Property", kBarId, QRect(0, 0, 190, 300), true, parent) {
  sheet_ = new tirn::InspectorSheet(this);
  sheet_->setObjectName(QStringLiteral("InspectorSheet"));
  setWidget(sheet_);
}
