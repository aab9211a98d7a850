// The current frame, its fan-out to the displays, and timer playback.
#include "views/play_control.h"

#include <cstdio>

#include "platform/private_messages.h"
#include "platform/window_timer.h"
#include "views/time_line_ctrl.h"
#include "views/view_tool_bar.h"

int CPlayControl::SetCurrentFrame(int frame) {
  if (!tirn::IsGuiThread()) {
    // A tracker on the processing worker: the displays are painted on their own thread, and
    // the worker waits until they show the frame.
    int accepted = 0;
    tirn::CallOnGuiThread([&] { accepted = SetCurrentFrame(frame); });
    return accepted;
  }
  if (frame >= frame_count_ || frame < 0) return 0;
  if (host_ != nullptr) {
    // The displays are told before the frame is stored: while they handle it, GetCurrentFrame
    // still gives the previous frame.
    if (CTimeLineCtrl* time_line = host_->GetTimeLineCtrl()) time_line->SetCurrentFrame(frame);
    if (CGraphCtrl* ruler = host_->GetGraphRuler()) ruler->SetCurrentFrame(frame);
    tirn::SendPrivateMessage(host_->GetInspectorSheet(), tirn::kMsgInspectorFrame, 0, frame);
    if (CViewToolBar* bar = host_->GetViewToolBar()) bar->SetCurrentFrame(frame);
  } else {
    std::printf("NULL main windows\n");
  }
  current_frame_ = frame;
  NotifyActiveView();
  return 1;
}

int CPlayControl::NotifyActiveView() {
  if (active_view_ != nullptr) {
    tirn::SendPrivateMessage(active_view_, tirn::kMsgViewFrame,
                             static_cast<uintptr_t>(current_frame_), 0);
  } else {
    std::printf("NULL active view\n");
  }
  return 1;
}

void CPlayControl::SetFrameCount(int count) {
  if (!tirn::IsGuiThread()) {
    tirn::CallOnGuiThread([&] { SetFrameCount(count); });
    return;
  }
  frame_count_ = count;
  if (host_ == nullptr) return;
  const int shown = count == 0 ? 50 : count;
  if (CTimeLineCtrl* time_line = host_->GetTimeLineCtrl()) time_line->SetFrameCount(shown);
  if (CGraphCtrl* ruler = host_->GetGraphRuler()) ruler->SetFrameCount(shown);
  if (CViewToolBar* bar = host_->GetViewToolBar()) bar->SetFrameCount(shown);
}

void CPlayControl::Play(bool forward) {
  forward_ = forward;
  playing_ = 1;
  if (host_ == nullptr) return;
  if (tirn::TimerWindow* view = host_->GetActiveTimerView()) {
    view->SetTimer(tirn::kPlayTimerId, tirn::kPlayTimerPeriodMs);
  }
}

void CPlayControl::PlayForward() { Play(true); }
void CPlayControl::PlayBackward() { Play(false); }

void CPlayControl::Stop() {
  playing_ = 0;
  if (host_ != nullptr) {
    if (tirn::TimerWindow* view = host_->GetActiveTimerView()) view->KillTimer(tirn::kPlayTimerId);
  }
  step_ = 1;
}

void CPlayControl::OnTimerStep() {
  if (frame_count_ <= 0) {
    Stop();
    return;
  }
  const int next = forward_ ? current_frame_ + step_ : current_frame_ - step_;
  if (next >= 0 && next < frame_count_) {
    SetCurrentFrame(next);
    return;
  }
  switch (loop_mode_) {
    case kLoop: {
      const int wrapped = (frame_count_ + next) % frame_count_;
      std::printf("%d,%d\n", next, wrapped);
      current_frame_ = wrapped;
      SetCurrentFrame(wrapped);
      break;
    }
    case kAutoReverse:
      // An end frame is shown once: the frame after it is its neighbour on the way back.
      if (next < 0) {
        SetCurrentFrame(step_ % frame_count_);
      } else {
        SetCurrentFrame((frame_count_ - step_ - 1) % frame_count_);
      }
      forward_ = !forward_;
      break;
    default:
      Stop();
      break;
  }
}

void CPlayControl::StepForward(int n) {
  if (frame_count_ > 0) SetCurrentFrame((current_frame_ + n) % frame_count_);
}

void CPlayControl::StepBackward(int n) {
  if (frame_count_ > 0) SetCurrentFrame((current_frame_ + frame_count_ - n) % frame_count_);
}
