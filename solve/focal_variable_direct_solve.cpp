// The focal-variable solve that adds key frames directly.
#include "solve/focal_variable_direct_solve.h"

#include <algorithm>
#include <cstdio>
#include <vector>

#include "base/timing.h"
#include "bundle/global_adjustment.h"
#include "bundle/key_frame_addition.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/resection_focal.h"
#include "pose/triangulation_new_points.h"
#include "solve/camera_tracker.h"
#include "solve/freemove_solve.h"
#include "solve/two_view_init.h"

namespace {

constexpr int32_t kDirectTripleIterations = 100;
constexpr int32_t kDirectKeyFrameIterations = 20;
constexpr double kDirectResectionPx = 3.0;
// An added key frame whose adjustment ends above this error, in pixels, is followed by a global
// adjustment; so are the first two additions, while the reconstruction is still small.
constexpr double kDirectGlobalAdjustAbovePx = 0.6;
constexpr size_t kDirectAlwaysAdjustBelow = 5;

void AddDirectKeyFrames(StructureMotion* model, const std::vector<int32_t>& entry,
                        std::vector<int32_t>& solved) {
  for (size_t j = 3; j < entry.size(); ++j) {
    const double error = AddKeyFrameFocalVariableDirect(model, &solved, entry[j],
                                                        kDirectKeyFrameIterations, 1);
    if (error > kDirectGlobalAdjustAbovePx || j < kDirectAlwaysAdjustBelow)
      GlobalBundleAdjustFocalVariable(model, solved, true, kDirectKeyFrameIterations);
    NormalizeSceneScale(model, solved);
  }
}

// Every frame that is not a key frame, in increasing order, resected from the pose of the frame
// before it; frame 0 has none before it and starts from its own pose.
void ResectOtherFramesFocalVariable(StructureMotion* model, const std::vector<int32_t>& entry) {
  for (int32_t f = 0; f < model->GetFrameCount(); ++f) {
    if (std::find(entry.begin(), entry.end(), f) != entry.end()) continue;
    const tirn::Mat4 guess = model->GetFrame(f > 0 ? f - 1 : 0)->pose;
    ResectFrameWithFocal(model, f, guess, kDirectResectionPx);
  }
}

}  // namespace

bool TrackFocalVariableDirect(StructureMotion* model) {
  const double start = tirn::WallClockSeconds();
  const std::vector<int32_t> entry = KeyFrameEntryOrder(model);
  if (entry.empty()) return false;
  std::printf("\nkey frame count:%d\n", static_cast<int>(entry.size()));
  const bool solved_all = RunSolveSteps(model, [&] {
    model->UpdateFrameIntrinsics();
    InitFromKeyTripleFocalVariable(model, entry[0], entry[1], entry[2], kDirectTripleIterations);
    std::vector<int32_t> solved = {entry[0], entry[1], entry[2]};
    AddDirectKeyFrames(model, entry, solved);
    // The verdict reads how well the tracks fix the key frames' focal lengths.
    tirn::ReportFrameFocalSpread(model, solved);
    ResectOtherFramesFocalVariable(model, entry);
    std::printf("\ntrack time:%f\n", tirn::WallClockSeconds() - start);
    if (model->full_adjustment) FullBundleAdjustFocalVariable(model, 1);
    return true;
  });
  if (!solved_all) return false;
  std::printf("\ntrack time:%f", tirn::WallClockSeconds() - start);
  return true;
}

void InitFromKeyTripleFocalVariable(StructureMotion* model, int32_t a, int32_t b, int32_t c,
                                    int32_t iterations) {
  InitTwoViewPoseFocalVariable(model, a, c);
  ResectFrameWithFocal(model, b, model->GetFrame(a)->pose, kDirectResectionPx);
  TriangulateNewPoints(model, a, b, model->GetFrame(a)->pose, model->GetFrame(b)->pose);
  TriangulateNewPoints(model, b, c, model->GetFrame(b)->pose, model->GetFrame(c)->pose);
  GlobalBundleAdjustFocalVariable(model, {a, b, c}, true, iterations);
}
