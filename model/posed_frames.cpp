// The unposed marks of frames and the posed-frame queries.
#include "model/posed_frames.h"

#include "model/structure_motion.h"
#include "model/video_frame.h"

namespace tirn {

// Treats a frame as posed unless its left_unposed flag is set, and lists or rewrites those flags
// for a whole model.
bool IsFramePosed(const VideoFrame& frame) {
  return !frame.left_unposed;
}

std::vector<int32_t> PosedFrames(const StructureMotion& model) {
  std::vector<int32_t> posed;
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    if (IsFramePosed(*model.GetFrame(i))) posed.push_back(i);
  }
  return posed;
}

void MarkFramesUnposed(StructureMotion* model, const std::vector<int32_t>& frames) {
  // Clearing every mark first makes the list replace earlier marks, so an empty list leaves all
  // frames posed.
  for (VideoFrame* frame : model->frames) frame->left_unposed = false;
  for (int32_t f : frames) {
    if (VideoFrame* frame = model->GetFrame(f)) frame->left_unposed = true;
  }
}

}  // namespace tirn
