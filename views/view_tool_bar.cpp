// The play tool bar: play buttons on the play control and the frame slider.
#include "views/view_tool_bar.h"

#include <QMainWindow>
#include <QPainter>
#include <QResizeEvent>

#include "app/controls/bitmap_resources.h"
#include "app/controls/control_painting.h"
#include "app/controls/control_tip.h"
#include "app/controls/slider_ctrl.h"
#include "app/controls/tool_bar_ex.h"
#include "platform/resource_ids.h"
#include "views/play_control.h"

namespace {

// The bar's client area: the slider reports its moves to its parent, which hands them to the
// bar, and every size change lays the bar out again.
class PlayBarClient : public QWidget, public tirn::MessageReceiver {
 public:
  explicit PlayBarClient(CViewToolBar* bar) : QWidget(bar), bar_(bar) {}

  // The slider's parent is this client, not the bar, so without this hand-over its moves would not
  // reach OnSliderMoved.
  intptr_t OnPrivateMessage(uint32_t message, uintptr_t wparam, intptr_t lparam) override {
    return bar_->OnPrivateMessage(message, wparam, lparam);
  }

 protected:
  void resizeEvent(QResizeEvent*) override { bar_->AdjustLayout(); }

 private:
  CViewToolBar* bar_;
};

constexpr int kButtonImageSize = 16;

}  // namespace

CViewToolBar::CViewToolBar(CPlayControl* play, const tirn::ResourceSet& resources, QWidget* parent)
    : tirn::DockingBar("PlayToolBar", kBarId, QRect(0, 0, 150, 23), false, parent),
      play_(play),
      commands_(std::make_unique<tirn::CommandWidgets>(*this, resources)),
      tip_(std::make_unique<CControlTip>()) {
  // The buttons act on the play control only; none of these handlers moves the slider itself.
  OnCommand(tirn::kIdGotoStart, [this] { play_->SetCurrentFrame(0); });
  // Frames count from 0, so with 50 frames the end is frame 49.
  OnCommand(tirn::kIdGotoEnd, [this] { play_->SetCurrentFrame(play_->GetFrameCount() - 1); });
  OnCommand(tirn::kIdStepForward, [this] { play_->StepForward(1); });
  OnCommand(tirn::kIdStepBackward, [this] { play_->StepBackward(1); });
  OnCommand(tirn::kIdStop, [this] { play_->Stop(); });
  OnCommand(tirn::kIdPlayForwards, [this] { play_->PlayForward(); });
  OnCommand(tirn::kIdPlayBackwards, [this] { play_->PlayBackward(); });

  client_ = new PlayBarClient(this);
  buttons_ = new CToolBarEx(client_);
  buttons_->setObjectName(QStringLiteral("PlayButtons"));
  commands_->FillToolBar(buttons_, kButtonsResource);
  buttons_->SetImageLists(kButtonImageSize, QColor(tirn::controls::kPlayButtonsMaskColor),
                          tirn::controls::kBitmapPlayButtons, tirn::controls::kBitmapPlayButtons,
                          tirn::controls::kBitmapPlayButtonsDisabled);
  slider_ = new CSliderCtrlEx(client_);
  slider_->setObjectName(QStringLiteral("FrameSlider"));
  tirn::controls::SetControlId(slider_, kSliderId);
  // A provisional range, replaced by the first SetFrameCount.
  slider_->SetRange(0, 50);
  tip_->Create(this, CControlTip::kAboveCursor);
  // Resizing the client calls AdjustLayout, which uses both the buttons and the slider, so the
  // client is handed over only after both exist.
  setWidget(client_);
  commands_->UpdateToolBars();
}

CViewToolBar::~CViewToolBar() = default;

// The count also bounds SetCurrentFrame: with 100 frames the slider runs from 0 to 99 and frame
// 100 is ignored.
void CViewToolBar::SetFrameCount(int count) {
  frame_count_ = count;
  slider_->SetRange(0, count - 1);
}

// Shows a frame without telling the play control. A frame out of range leaves the slider where it
// was and emits no signal.
void CViewToolBar::SetCurrentFrame(int frame) {
  if (frame < 0 || frame >= frame_count_) return;
  slider_->SetPos(frame);
  emit currentFrameShown(frame);
}

intptr_t CViewToolBar::OnPrivateMessage(uint32_t message, uintptr_t, intptr_t lparam) {
  if (message != tirn::kMsgSliderMoved) return 0;
  // The message carries the new slider position in lparam.
  OnSliderMoved(static_cast<int>(lparam));
  return 0;
}

// The user's move goes to the play control, and the bar is then repainted at once instead of
// waiting for the event loop.
void CViewToolBar::OnSliderMoved(int position) {
  play_->SetCurrentFrame(position);
  repaint();
}

void CViewToolBar::AdjustLayout() {
  // Window rectangles: right and bottom lie one past the last pixel.
  const QRect client = client_->rect();
  const int right = client.left() + client.width();
  const int bottom = client.top() + client.height();
  const QSize buttons = buttons_->sizeHint();
  // The buttons are aligned to the bottom edge and reach four pixels below it, where the client
  // clips them: in a client 23 high, a hint of 22 gives a top of 3 and a height of 24.
  buttons_->setGeometry(client.left(), bottom - buttons.height() + 2, buttons.width(),
                        buttons.height() + 2);
  // The slider takes the width the buttons leave: 400 less 160 gives 240. In a client 23 high it
  // covers rows 1 to 20.
  slider_->setGeometry(buttons.width(), bottom - 22, (right - client.left()) - buttons.width(), 20);
}

void CViewToolBar::resizeEvent(QResizeEvent* event) {
  tirn::DockingBar::resizeEvent(event);
  // Makes the next paint inside a main window skip the base class's painting once.
  paint_flag_ = true;
  update();
}

void CViewToolBar::paintEvent(QPaintEvent* event) {
  // Docked, the bar's window is the main window; a bar on its own has none.
  const bool has_main_window = qobject_cast<QMainWindow*>(window()) != nullptr;
  // The flag is cleared only in this branch, so a resize of a bar outside a main window leaves it
  // set until the bar is painted inside one.
  if (paint_flag_ && has_main_window) {
    paint_flag_ = false;
  } else {
    tirn::DockingBar::paintEvent(event);
  }
  QPainter painter(this);
  // Runs after either branch, so the button colour covers whatever the base class painted across
  // the bar's own area.
  painter.fillRect(rect().adjusted(-1, -1, 1, 1), palette().color(QPalette::Button));
}

bool CViewToolBar::ExecuteButton(int id) { return tirn::ExecuteCommand(*this, id); }
