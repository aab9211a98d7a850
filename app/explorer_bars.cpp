// The project and property bars.
#include "app/explorer_bars.h"

#include <QApplication>
#include <QLayout>
#include <QMouseEvent>
#include <QResizeEvent>
#include <QWheelEvent>
#include <algorithm>

#include "app/controls/scroll_helper.h"
#include "app/inspector_sheet.h"
#include "platform/private_messages.h"
#include "views/command_tree_wnd.h"

namespace {

// The sheet stands this far left of the bar's client area, so its own left edge hides.
constexpr int kSheetLeftOverhang = 5;

// The property bar's client: the sheet at its minimum size or larger, scrolled by the bars.
class InspectorBarBody : public QWidget, public tirn::MessageReceiver {
 public:
  explicit InspectorBarBody(QWidget* parent) : QWidget(parent) {}

  void Attach(CPropertySheetXPWnd* sheet, CScrollHelper* helper) {
    if (sheet_ == nullptr && sheet != nullptr) sheet->installEventFilter(this);
    sheet_ = sheet;
    helper_ = helper;
  }

  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t) override {
    if (helper_ == nullptr) return 0;
    const unsigned code = static_cast<unsigned>(wparam & 0xFFFF);
    const auto track = static_cast<unsigned>(wparam >> 16);
    if (message == CScrollHelper::kMsgHScroll) {
      ScrollBy(helper_->OnHScroll(code, track, nullptr), 0);
    } else if (message == CScrollHelper::kMsgVScroll) {
      ScrollBy(0, helper_->OnVScroll(code, track, nullptr));
    }
    return 0;
  }

  // Room for the widest page the sheet may show.
  QSize sizeHint() const override {
    if (sheet_ == nullptr) return QWidget::sizeHint();
    return CPropertySheetXP::kMinTrackSize.expandedTo(sheet_->MinimumSizeForEveryPage());
  }

  void Layout() {
    if (sheet_ == nullptr || helper_ == nullptr) return;
    const QRect client = rect();
    // The sheet's minimum, or more where its pages need more.
    const QSize minimum = CPropertySheetXP::kMinTrackSize.expandedTo(sheet_->minimumSizeHint());
    helper_->Layout(QRect(QPoint(0, 0), minimum), client);
    const int width = std::max(client.width(), minimum.width()) + kSheetLeftOverhang -
                      helper_->GetBarExtent(CScrollHelper::kBarVertical);
    const int height = std::max(client.height(), minimum.height()) -
                       helper_->GetBarExtent(CScrollHelper::kBarHorizontal);
    const QPoint scrolled(helper_->GetScrollPos(CScrollHelper::kBarHorizontal),
                          helper_->GetScrollPos(CScrollHelper::kBarVertical));
    sheet_->setGeometry(QRect(QPoint(client.left() - kSheetLeftOverhang, client.top()) - scrolled,
                              QSize(width, height)));
    // The bars stay above the sheet.
    sheet_->lower();
  }

 protected:
  // A page that joins the sheet may need more room than the sheet had.
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (watched == sheet_ && event->type() == QEvent::LayoutRequest) Layout();
    return QWidget::eventFilter(watched, event);
  }
  void resizeEvent(QResizeEvent* event) override {
    QWidget::resizeEvent(event);
    Layout();
  }
  void wheelEvent(QWheelEvent* event) override {
    if (helper_ == nullptr) return;
    unsigned flags = 0;
    if (event->buttons() & Qt::LeftButton) flags |= CScrollHelper::kWheelLeftButton;
    if (event->modifiers() & Qt::ControlModifier) flags |= CScrollHelper::kWheelControl;
    const int offset = helper_->OnMouseWheel(
        flags, static_cast<short>(event->angleDelta().y()), event->position().toPoint());
    if (flags != 0) {
      ScrollBy(offset, 0);
    } else {
      ScrollBy(0, offset);
    }
    event->accept();
  }
  void mousePressEvent(QMouseEvent* event) override {
    setFocus(Qt::MouseFocusReason);
    QWidget::mousePressEvent(event);
  }

 private:
  void ScrollBy(int dx, int dy) {
    if (sheet_ != nullptr && (dx != 0 || dy != 0)) sheet_->move(sheet_->pos() + QPoint(dx, dy));
  }

  CPropertySheetXPWnd* sheet_ = nullptr;
  CScrollHelper* helper_ = nullptr;
};

}  // namespace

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
  auto* body = new InspectorBarBody(this);
  body->setFocusPolicy(Qt::ClickFocus);
  body_ = body;
  sheet_ = new CPropertySheetXPWnd(body);
  sheet_->setObjectName(QStringLiteral("InspectorSheet"));
  // The part of the sheet that stands left of the bar is a margin of its own, not its pages.
  if (QLayout* sheet_layout = sheet_->layout()) {
    sheet_layout->setContentsMargins(kSheetLeftOverhang, 0, CPropertySheetXP::kRightMargin,
                                     CPropertySheetXP::kBottomMargin);
  }
  sheet_->CreatePages();
  sheet_->InitOnce();
  sheet_->show();
  scroll_ = new CScrollHelper(1, 1);
  scroll_->CreateScrollBar(CScrollHelper::kStyleVertical, QRect(), body, kIdVerticalBar);
  scroll_->CreateScrollBar(0, QRect(), body, kIdHorizontalBar);
  body->Attach(sheet_, scroll_);
  setWidget(body);
  body->Layout();
}

QSize CPropertyBar::sizeHint() const {
  // At least the bar's designed size, and wide enough to show every page of the sheet whole.
  const QSize designed = tirn::DockingBar::sizeHint();
  return QSize(std::max(designed.width(), QDockWidget::sizeHint().width()), designed.height());
}

CPropertyBar::~CPropertyBar() {
  // The body stops asking the helper before the helper and its bars go.
  static_cast<InspectorBarBody*>(body_)->Attach(sheet_, nullptr);
  delete scroll_;
}
