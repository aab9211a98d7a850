// The current-frame service and its headless recording sink.
#include "model/current_frame.h"

#include "base/service_slot.h"
#include "model/camera_motion.h"
#include "model/global_model.h"

namespace tirn {

// Keeps the shown frame and its accepted history behind one mutex, and passes callers to whichever
// sink the process-wide slot holds. A frame is checked against the count last set, so the recorder
// refuses every frame until SetFrameCount has given it a count above 0.
int32_t RecordingFrameSink::SetCurrentFrame(int32_t frame) {
  std::lock_guard lock(mutex_);
  if (frame < 0 || frame >= count_) return 0;
  current_ = frame;
  history_.push_back(frame);
  return 1;
}

void RecordingFrameSink::SetFrameCount(int32_t count) {
  std::lock_guard lock(mutex_);
  count_ = count;
}

int32_t RecordingFrameSink::CurrentFrame() const {
  std::lock_guard lock(mutex_);
  return current_;
}

int32_t RecordingFrameSink::FrameCount() const {
  std::lock_guard lock(mutex_);
  return count_;
}

std::vector<int32_t> RecordingFrameSink::History() const {
  // The copy is made under the lock, so a caller can walk it while a worker keeps appending.
  std::lock_guard lock(mutex_);
  return history_;
}

CurrentFrameSink& CurrentFrameService() {
  return ProcessServiceSlot<CurrentFrameSink, RecordingFrameSink>().Get();
}

void SetCurrentFrameService(CurrentFrameSink* sink) {
  ProcessServiceSlot<CurrentFrameSink, RecordingFrameSink>().Install(sink);
}

void SyncPlayControlFrameCount() {
  const CameraMotion* model = GlobalModel();
  CurrentFrameService().SetFrameCount(model ? model->GetFrameCount() : 0);
}

}  // namespace tirn
