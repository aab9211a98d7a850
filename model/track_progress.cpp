// The model's progress sink and the headless progress displays.
#include "model/track_progress.h"

#include <cstdio>

namespace tirn {

void RecordingProgressBar::SetRange(int32_t low, int32_t high) {
  std::lock_guard lock(mutex_);
  low_ = low;
  high_ = high;
}

void RecordingProgressBar::SetStep(int32_t step) {
  std::lock_guard lock(mutex_);
  step_ = step;
}

void RecordingProgressBar::SetPos(int32_t position) {
  std::lock_guard lock(mutex_);
  positions_.push_back(position);
}

std::vector<int32_t> RecordingProgressBar::Positions() const {
  std::lock_guard lock(mutex_);
  return positions_;
}

int32_t RecordingProgressBar::Low() const {
  std::lock_guard lock(mutex_);
  return low_;
}

int32_t RecordingProgressBar::High() const {
  std::lock_guard lock(mutex_);
  return high_;
}

int32_t RecordingProgressBar::StepSize() const {
  std::lock_guard lock(mutex_);
  return step_;
}

void PrintingProgressBar::SetRange(int32_t low, int32_t high) {
  low_ = low;
  high_ = high;
  last_ = -1;
}

void PrintingProgressBar::SetPos(int32_t position) {
  const int32_t span = high_ - low_;
  const int32_t percent = span > 0 ? (position - low_) * 100 / span : 0;
  if (percent == last_) return;
  last_ = percent;
  std::fprintf(stderr, "progress: %d%%\n", percent);
}

}  // namespace tirn

void CTrackProgress::Attach(tirn::ProgressBar* bar) {
  std::lock_guard lock(mutex_);
  bar_ = bar;
  if (bar_) {
    bar_->SetRange(0, 100);
    bar_->SetStep(static_cast<int32_t>(step_ * 100.0));
  }
}

void CTrackProgress::SetPos(double position) {
  TaskProgress::SetPos(position);
  Show();
}

void CTrackProgress::Step() {
  TaskProgress::Step();
  Show();
}

void CTrackProgress::Show() {
  std::lock_guard lock(mutex_);
  // A run that steps once per frame of a range, with a step of one over the frame gaps, ends one
  // step past the end; the bar stops at its end. NaN shows as the start.
  const double shown = position_ > 1.0 ? 1.0 : (position_ >= 0.0 ? position_ : 0.0);
  if (bar_) bar_->SetPos(static_cast<int32_t>(shown * 100.0));
}
