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
  play_started_ = std::chrono::steady_clock::now();
  ticks_played_ = 0;
  skipped_frames_ = 0;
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

void CPlayControl::OnTimerStep() { Advance(true); }

bool CPlayControl::Advance(bool show) {
  if (frame_count_ <= 0) {
    Stop();
    return false;
  }
  const int next = forward_ ? current_frame_ + step_ : current_frame_ - step_;
  int target = next;
  bool turn = false;
  if (next < 0 || next >= frame_count_) {
    switch (loop_mode_) {
      case kLoop:
        target = (frame_count_ + next) % frame_count_;
        std::printf("%d,%d\n", next, target);
        current_frame_ = target;
        break;
      case kAutoReverse:
        // An end frame is shown once: the frame after it is its neighbour on the way back.
        target = next < 0 ? step_ % frame_count_ : (frame_count_ - step_ - 1) % frame_count_;
        turn = true;
        break;
      default:
        Stop();
        return false;
    }
  }
  if (show) {
    SetCurrentFrame(target);
  } else {
    current_frame_ = target;
  }
  if (turn) forward_ = !forward_;
  return true;
}

void CPlayControl::OnPlayTimer(std::chrono::steady_clock::time_point now) {
  const auto period = std::chrono::milliseconds(tirn::kPlayTimerPeriodMs);
  const int64_t due = now > play_started_ ? (now - play_started_) / period : 0;
  ++ticks_played_;
  for (; ticks_played_ < due && playing_; ++ticks_played_) {
    // Playing once, the skips end a tick before the last frame, which is then shown.
    if (loop_mode_ == kOnce) {
      const int after = forward_ ? current_frame_ + 2 * step_ : current_frame_ - 2 * step_;
      if (after < 0 || after >= frame_count_) break;
    }
    if (!Advance(false)) return;
    ++skipped_frames_;
  }
  if (playing_) Advance(true);
}

void CPlayControl::StepForward(int n) {
  if (frame_count_ > 0) SetCurrentFrame((current_frame_ + n) % frame_count_);
}

void CPlayControl::StepBackward(int n) {
  if (frame_count_ > 0) SetCurrentFrame((current_frame_ + frame_count_ - n) % frame_count_);
}
