// The model's progress sink and the headless progress displays.
#include "model/track_progress.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>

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

namespace {

// A fraction as a whole percentage 0..100. A run over one frame steps by 1/0, and a run that
// steps once per frame ends one step past its end: the bar stops at its ends, and a value that
// is no number is not shown at all (nothing when the result is empty).
std::optional<int32_t> ProgressPercent(double fraction) {
  if (!std::isfinite(fraction)) return std::nullopt;
  return static_cast<int32_t>(std::clamp(fraction, 0.0, 1.0) * 100.0);
}

}  // namespace

void CTrackProgress::Attach(tirn::ProgressBar* bar) {
  std::lock_guard lock(mutex_);
  bar_ = bar;
  if (bar_) {
    bar_->SetRange(0, 100);
    bar_->SetStep(ProgressPercent(step_).value_or(0));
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
  if (bar_ == nullptr) return;
  if (const std::optional<int32_t> percent = ProgressPercent(position_)) bar_->SetPos(*percent);
}
