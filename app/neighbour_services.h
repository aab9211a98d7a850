// The desktop application's side of the services the core calls: the current frame goes to the
// play control, progress to a progress bar, questions to message boxes and file dialogs. Each
// may be called from the processing worker: the current frame is handed to the user-interface
// thread while the worker waits, progress is posted and the worker goes on at once.
#pragma once

#include <QObject>
#include <QPointer>
#include <QProgressBar>

#include "model/current_frame.h"
#include "model/track_progress.h"

class CPlayControl;

namespace tirn {

class PlayControlFrameSink : public CurrentFrameSink {
 public:
  explicit PlayControlFrameSink(CPlayControl* play) : play_(play) {}
  int32_t SetCurrentFrame(int32_t frame) override;
  void SetFrameCount(int32_t count) override;

 private:
  CPlayControl* play_;
};

// A progress bar widget as the model's progress display. Calls from the user-interface thread
// change the bar at once; calls from any other thread are posted to it with `context` (the
// window holding the bar) as the receiver, so a posted value is dropped once that window or the
// bar is gone, and the caller never waits for the interface.
class WidgetProgressBar : public ProgressBar {
 public:
  WidgetProgressBar(QProgressBar* bar, QObject* context) : bar_(bar), context_(context) {}
  void SetRange(int32_t low, int32_t high) override;
  void SetStep(int32_t step) override { step_ = step; }
  void SetPos(int32_t position) override;
  int32_t step() const { return step_; }

 private:
  template <typename Change>
  void Apply(Change change);

  QPointer<QProgressBar> bar_;
  QPointer<QObject> context_;
  int32_t step_ = 0;
};

}  // namespace tirn
