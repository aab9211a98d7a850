// The model's progress sink and the progress displays it can drive.
#pragma once

#include <cstdint>
#include <mutex>
#include <vector>

#include "estimation/task_progress.h"

namespace tirn {

// A progress display with an integer range, as the processing dialog's bar. The application
// implements it on its widgets; headless runs use the two below.
class ProgressBar {
 public:
  virtual ~ProgressBar() = default;
  virtual void SetRange(int32_t low, int32_t high) = 0;
  virtual void SetStep(int32_t step) = 0;
  virtual void SetPos(int32_t position) = 0;
};

// Keeps every call; safe to read from another thread through Positions().
class RecordingProgressBar : public ProgressBar {
 public:
  void SetRange(int32_t low, int32_t high) override;
  void SetStep(int32_t step) override;
  void SetPos(int32_t position) override;

  std::vector<int32_t> Positions() const;
  int32_t Low() const;
  int32_t High() const;
  int32_t StepSize() const;

 private:
  mutable std::mutex mutex_;
  int32_t low_ = 0;
  int32_t high_ = 0;
  int32_t step_ = 0;
  std::vector<int32_t> positions_;
};

// Prints "progress: N%" on standard error whenever the whole percentage changes, so the
// standard output keeps only the pipeline's own diagnostic lines.
class PrintingProgressBar : public ProgressBar {
 public:
  void SetRange(int32_t low, int32_t high) override;
  void SetStep(int32_t) override {}
  void SetPos(int32_t position) override;

 private:
  int32_t low_ = 0;
  int32_t high_ = 100;
  int32_t last_ = -1;
};

}  // namespace tirn

// The model's progress sink: keeps the fraction like any TaskProgress and, while a display is
// attached, shows every new position on it as a percentage, held to 0..100; a position that is
// not a finite number is not shown.
class CTrackProgress : public TaskProgress {
 public:
  // Sets the display's range to 0..100 and its step to the progress step times 100 (held to
  // 0..100, 0 when the step is not finite). Null detaches.
  void Attach(tirn::ProgressBar* bar);
  void Detach() { Attach(nullptr); }

  void SetPos(double position) override;
  void Step() override;

 private:
  void Show();

  std::mutex mutex_;  // the worker steps while the interface thread may attach or detach
  tirn::ProgressBar* bar_ = nullptr;
};
