// The desktop application's side of the services the core calls: the current frame goes to the
// play control, progress to a progress bar, questions to message boxes and file dialogs. Each
// may be called from the processing worker; the work is then done on the user-interface thread
// while the worker waits.
#pragma once

#include <QPointer>

#include "model/current_frame.h"
#include "model/track_progress.h"

class CPlayControl;
#include <QProgressBar>

namespace tirn {

class PlayControlFrameSink : public CurrentFrameSink {
 public:
  explicit PlayControlFrameSink(CPlayControl* play) : play_(play) {}
  int32_t SetCurrentFrame(int32_t frame) override;
  void SetFrameCount(int32_t count) override;

 private:
  CPlayControl* play_;
};

class WidgetProgressBar : public ProgressBar {
 public:
  explicit WidgetProgressBar(QProgressBar* bar) : bar_(bar) {}
  void SetRange(int32_t low, int32_t high) override;
  void SetStep(int32_t step) override { step_ = step; }
  void SetPos(int32_t position) override;
  int32_t step() const { return step_; }

 private:
  QPointer<QProgressBar> bar_;  // the dialog holding it may close first
  int32_t step_ = 0;
};

}  // namespace tirn
