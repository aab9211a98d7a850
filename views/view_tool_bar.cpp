// The play tool bar: play buttons on the play control and the frame slider.
#include "views/view_tool_bar.h"

#include <QHBoxLayout>
#include <QSignalBlocker>
#include <QSlider>
#include <QStyle>
#include <QToolBar>

#include "platform/resource_ids.h"
#include "views/play_control.h"

namespace {

// Standard media glyphs for the play buttons.
QIcon ButtonIcon(QStyle* style, int id, bool& mirrored) {
  mirrored = false;
  switch (id) {
    case tirn::kIdGotoStart:
      return style->standardIcon(QStyle::SP_MediaSkipBackward);
    case tirn::kIdGotoEnd:
      return style->standardIcon(QStyle::SP_MediaSkipForward);
    case tirn::kIdStepForward:
      return style->standardIcon(QStyle::SP_MediaSeekForward);
    case tirn::kIdStepBackward:
      return style->standardIcon(QStyle::SP_MediaSeekBackward);
    case tirn::kIdStop:
      return style->standardIcon(QStyle::SP_MediaStop);
    case tirn::kIdPlayForwards:
      return style->standardIcon(QStyle::SP_MediaPlay);
    case tirn::kIdPlayBackwards:
      mirrored = true;
      return style->standardIcon(QStyle::SP_MediaPlay);
    default:
      return {};
  }
}

QIcon Mirrored(const QIcon& icon) {
  const QPixmap pixmap = icon.pixmap(16, 16);
  return QIcon(QPixmap::fromImage(pixmap.toImage().mirrored(true, false)));
}

}  // namespace

CViewToolBar::CViewToolBar(CPlayControl* play, const tirn::ResourceSet& resources, QWidget* parent)
    : tirn::DockingBar("PlayToolBar", kBarId, QRect(0, 0, 150, 23), false, parent),
      play_(play),
      commands_(std::make_unique<tirn::CommandWidgets>(*this, resources)) {
  OnCommand(tirn::kIdGotoStart, [this] { play_->SetCurrentFrame(0); });
  OnCommand(tirn::kIdGotoEnd, [this] { play_->SetCurrentFrame(play_->GetFrameCount() - 1); });
  OnCommand(tirn::kIdStepForward, [this] { play_->StepForward(1); });
  OnCommand(tirn::kIdStepBackward, [this] { play_->StepBackward(1); });
  OnCommand(tirn::kIdStop, [this] { play_->Stop(); });
  OnCommand(tirn::kIdPlayForwards, [this] { play_->PlayForward(); });
  OnCommand(tirn::kIdPlayBackwards, [this] { play_->PlayBackward(); });

  auto* body = new QWidget(this);
  auto* layout = new QHBoxLayout(body);
  layout->setContentsMargins(1, 1, 1, 1);
  layout->setSpacing(0);
  buttons_ = new QToolBar(body);
  buttons_->setIconSize(QSize(16, 16));
  commands_->FillToolBar(buttons_, kButtonsResource);
  for (QAction* action : buttons_->actions()) {
    bool mirrored = false;
    const QIcon icon = ButtonIcon(style(), tirn::CommandWidgets::CommandId(action), mirrored);
    if (!icon.isNull()) action->setIcon(mirrored ? Mirrored(icon) : icon);
  }
  slider_ = new QSlider(Qt::Horizontal, body);
  slider_->setObjectName(QStringLiteral("FrameSlider"));
  slider_->setRange(0, 50);
  layout->addWidget(buttons_);
  layout->addWidget(slider_, 1);
  setWidget(body);
  // Only the user's moves report back; the play control's own moves are set with signals blocked.
  connect(slider_, &QSlider::valueChanged, this, [this](int position) {
    tirn::SendPrivateMessage(this, tirn::kMsgSliderMoved, kSliderId, position);
  });
  commands_->UpdateToolBars();
}

CViewToolBar::~CViewToolBar() = default;

void CViewToolBar::SetFrameCount(int count) {
  frame_count_ = count;
  const QSignalBlocker block(slider_);
  slider_->setRange(0, count - 1);
}

void CViewToolBar::SetCurrentFrame(int frame) {
  if (frame < 0 || frame >= frame_count_) return;
  {
    const QSignalBlocker block(slider_);
    slider_->setValue(frame);
  }
  emit currentFrameShown(frame);
}

intptr_t CViewToolBar::OnPrivateMessage(uint32_t message, uintptr_t, intptr_t lparam) {
  if (message != tirn::kMsgSliderMoved) return 0;
  OnSliderMoved(static_cast<int>(lparam));
  return 0;
}

void CViewToolBar::OnSliderMoved(int position) {
  play_->SetCurrentFrame(position);
  repaint();
}

bool CViewToolBar::ExecuteButton(int id) { return tirn::ExecuteCommand(*this, id); }
