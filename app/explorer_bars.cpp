// The project and property bars.
#include "app/explorer_bars.h"

#include <QTreeWidget>
#include <QVBoxLayout>

#include "platform/win_app.h"

namespace tirn {

InspectorSheet::InspectorSheet(QWidget* parent) : QWidget(parent) {
  RegisterNamedWindow("PropertySheet", this);
}

intptr_t InspectorSheet::OnPrivateMessage(uint32_t message, uintptr_t, intptr_t lparam) {
  if (message == kMsgInspectorFrame) {
    current_frame_ = static_cast<int>(lparam);
    emit currentFrameShown(current_frame_);
  }
  return 0;
}

}  // namespace tirn

CCommandBar::CCommandBar(QWidget* parent)
    : tirn::DockingBar("Project", kBarId, QRect(0, 0, 200, 200), true, parent) {
  tree_ = new QTreeWidget(this);
  tree_->setObjectName(QStringLiteral("ProjectTree"));
  tree_->setHeaderHidden(true);
  setWidget(tree_);
}

CPropertyBar::CPropertyBar(QWidget* parent)
    : tirn::DockingBar("Property", kBarId, QRect(0, 0, 190, 300), true, parent) {
  sheet_ = new tirn::InspectorSheet(this);
  sheet_->setObjectName(QStringLiteral("InspectorSheet"));
  setWidget(sheet_);
}
