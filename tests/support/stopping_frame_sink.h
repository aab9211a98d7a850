// A frame sink that stops the model's run when a tracker shows a given frame.
#pragma once

#include <cstdint>

#include "model/current_frame.h"
#include "model/structure_motion.h"

namespace tirn::test {

// Calls Stop on the model when the tracker reports frame `at`, as the user's "Stop" does, and
// records every frame like the headless sink.
class StoppingFrameSink : public tirn::RecordingFrameSink {
 public:
  StoppingFrameSink(StructureMotion* model, int32_t at) : model_(model), at_(at) {}
  int32_t SetCurrentFrame(int32_t frame) override {
    if (frame == at_) model_->Stop();
    return RecordingFrameSink::SetCurrentFrame(frame);
  }

 private:
  StructureMotion* model_;
  int32_t at_;
};

}  // namespace tirn::test
