// The rule for frames a solve leaves unposed and the step that marks them.
#include "solve/unposed_frames.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/text_numbers.h"
#include "model/posed_frames.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "solve/motion_checks.h"

namespace tirn {

// Applies the end-of-solve rule in two stages: one function picks the frames without changing the
// model, the other turns that pick into marks. The pick tests for non-finite values before it
// looks a frame up in the far-off list, so an unplaced frame gets an empty reason. FinishSolve
// reads that empty string as "mark, but say nothing".
std::vector<UnposedFrame> FramesToLeaveUnposed(const StructureMotion& model) {
  const std::vector<int32_t> far_off = FramesPosedFarWorseThanKeys(model);
  const double limit = PosedFrameRmseLimitPx(model);
  std::vector<UnposedFrame> unposed;
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) {
    const VideoFrame& frame = *model.GetFrame(f);
    const double rmse = frame.ComputeReprojectionRMSE();
    if (!frame.pose.allFinite() || !std::isfinite(rmse)) {
      unposed.push_back({f, ""});
    } else if (std::binary_search(far_off.begin(), far_off.end(), f)) {
      unposed.push_back({f, FormatC("Frame %d reprojects its tracks with an RMSE of %.2f px, far "
                                    "above the %.2f px the key frames allow: it is left unposed.",
                                    f, rmse, limit)});
    }
  }
  return unposed;
}

bool FinishSolve(StructureMotion* model, bool solved) {
  std::vector<int32_t> frames;
  if (!solved) {
    for (int32_t f = 0; f < model->GetFrameCount(); ++f) frames.push_back(f);
    MarkFramesUnposed(model, frames);
    return false;
  }
  const std::vector<UnposedFrame> unposed = FramesToLeaveUnposed(*model);
  size_t explained = 0;
  for (const UnposedFrame& u : unposed) {
    frames.push_back(u.frame);
    // An unplaced frame is already queued for marking here; it is just neither printed nor
    // counted. Three unplaced and two far-off frames give five marks and a count of 2.
    if (u.reason.empty()) continue;
    std::printf("%s\n", u.reason.c_str());
    ++explained;
  }
  if (explained > 0) {
    std::printf("%zu of %d frames are left unposed.\n", explained, model->GetFrameCount());
  }
  MarkFramesUnposed(model, frames);
  return true;
}

}  // namespace tirn
