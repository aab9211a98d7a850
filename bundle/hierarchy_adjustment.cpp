// Hierarchical metric bundle adjustment.
#include "bundle/hierarchy_adjustment.h"

#include <algorithm>
#include <cstdio>

#include "base/timing.h"
#include "bundle/adjustment_steps.h"
#include "bundle/bundle_problem.h"
#include "bundle/bundle_tunables.h"
#include "bundle/residuals_smoothness.h"
#include "model/match_set.h"
#include "model/structure_motion.h"

namespace tirn {

namespace {

// Adjusts a chosen subset of the key frames while the remaining keys act as still cameras, then
// widens the subset for the next call. The public functions fix the focal model and share
// HierarchyBundleAdjust, which reads `variables` as the frames to move and overwrites it at the
// end with the next ring. A caller can therefore pass the same list again to grow outward from a
// few frames. Roles are set by position in the key list, whereas camera blocks follow the order of
// `variables`.
void PrintHierarchyFrames(const char* title, const std::vector<int32_t>& frames) {
  std::printf("%s", title);
  for (int32_t frame : frames) std::printf("%d\t", frame);
  std::printf("\n");
}

double HierarchyBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                             std::vector<int32_t>& variables, int32_t iterations,
                             FocalModel focal) {
  MetricBundleProblem problem(model, keys);
  // Must precede the camera blocks: the roles below and the write-back both take the shared factor
  // to be variable 0.
  if (focal == FocalModel::kConstant) problem.AddSharedFocal(model->focal_scale);
  std::vector<int> blocks;
  std::vector<SmoothedCamera> smoothed;
  for (int32_t frame : variables) {
    blocks.push_back(problem.AddCameraBlock(frame, focal == FocalModel::kVariable));
    smoothed.push_back({frame, blocks.back()});
  }
  for (size_t p = 0; p < keys.size(); ++p) {
    const auto found = std::find(variables.begin(), variables.end(), keys[p]);
    const int shared_focal = focal == FocalModel::kConstant ? 0 : -1;
    if (found == variables.end()) {
      // A key that does not move still takes the shared focal variable in the constant model,
      // since the one factor scales its focal length too.
      problem.SetRole(p, {-1, shared_focal, false});
      continue;
    }
    // With keys {10, 20, 30}, variables {30, 10} and a known focal length, the blocks start at 0
    // and 6: key 10 gets 6, key 30 gets 0 and key 20 stays fixed.
    const int block = blocks[static_cast<size_t>(found - variables.begin())];
    if (focal == FocalModel::kVariable) {
      problem.SetRole(p, {block + 1, block, true});
    } else {
      problem.SetRole(p, {block, shared_focal, false});
    }
  }
  TrackEntry entry;
  entry.enters = [&](const MatchSet& track) {
    // A track seen only by still cameras would not help move a variable one, and a track in a
    // single key cannot fix its own point.
    return track.CountObservedFrames(variables) >= 1 && track.CountObservedFrames(keys) >= 2;
  };
  entry.manual_weight = focal == FocalModel::kKnown ? model->manual_track_weight : 1.0;
  problem.AddTracks(entry);
  VecX x = problem.Parameters();
  if (focal == FocalModel::kVariable && model->smoothness_constraint && variables.size() >= 3)
    AddHierarchySmoothnessTerms(*model, smoothed, x, problem.terms);

  const int count = problem.ObservationCount();
  const auto print_view = [&](size_t frame_count) {
    std::printf("view:%d\tpoint:%d\tvariable:%d\tprojection:%d\n", static_cast<int>(frame_count),
                problem.entered_tracks, static_cast<int>(x.size()), count);
  };
  if (focal == FocalModel::kKnown) {
    std::printf("LBA_focal known!\n");
    print_view(variables.size());
    PrintHierarchyFrames("var frames:", variables);
  } else {
    std::printf(focal == FocalModel::kConstant ? "Hierarchy Bundle Adjust:focal constant!\n"
                                               : "Hierarchy Bundle Adjust:focal variable!\n");
    PrintHierarchyFrames("Variable Key Frames:\t", variables);
    print_view(keys.size());
  }
  PrintAdjustmentError("before", problem.terms, x, count, model->fx);
  std::printf("iterCount:%d\n", iterations);

  double result = 0.0;
  if (count == 0) {
    result = PrintAdjustmentError("after", problem.terms, x, count, model->fx);
  } else {
    if (focal == FocalModel::kConstant) {
      const double start = WallClockSeconds();
      SolveAdjustment(problem.terms, x, iterations, SolvePlan::kPlain);
      std::printf("time=%fs\n", WallClockSeconds() - start);
    } else {
      SolveAdjustment(problem.terms, x, iterations,
                      focal == FocalModel::kKnown ? SolvePlan::kPlain : SolvePlan::kRobust);
    }
    // Printed before the write-back, while model->fx still holds the value used for the before
    // figure.
    result = PrintAdjustmentError("after", problem.terms, x, count, model->fx);
    WriteBackTrackPoints(model, x, problem.variables);
    if (focal == FocalModel::kConstant) {
      PrintVanishedVariables(x);
      ApplySharedFocalFactor(model, keys, x[0]);
    }
    problem.WriteBackCameras(x);
    problem.ReleaseTerms();
    MarkListedFrameOutliers(model, variables, BundleTunables().BundleOutlierFactor);
  }

  // The next ring: every key frame but the first that an entered track reached, in key order.
  variables.clear();
  // `variables` is cleared only now because the marking above still needed the old list. With keys
  // {0, 10, 20, 30} and positions 0, 1 and 3 reached, the next ring is {10, 30}; key 0 is passed
  // over even when reached.
  for (size_t p = 1; p < keys.size(); ++p) {
    if (!problem.reached[p]) continue;
    if (std::find(variables.begin(), variables.end(), keys[p]) == variables.end())
      variables.push_back(keys[p]);
  }
  if (focal == FocalModel::kKnown) PrintHierarchyFrames("next round:", variables);
  return result;
}

}  // namespace

}  // namespace tirn

double HierarchyBundleAdjustFocalKnown(StructureMotion* model, const std::vector<int32_t>* keys,
                                       std::vector<int32_t>* variables, int32_t iterations) {
  return tirn::HierarchyBundleAdjust(model, *keys, *variables, iterations,
                                     tirn::FocalModel::kKnown);
}

// A key list that is not const would also compile in the `variables` slot, where it would be
// overwritten.
double HierarchyBundleAdjustFocalConstant(StructureMotion* model, std::vector<int32_t>* variables,
                                          const std::vector<int32_t>* keys, int32_t iterations) {
  return tirn::HierarchyBundleAdjust(model, *keys, *variables, iterations,
                                     tirn::FocalModel::kConstant);
}

double HierarchyBundleAdjustFocalVariable(StructureMotion* model, std::vector<int32_t>* variables,
                                          const std::vector<int32_t>* keys, int32_t iterations) {
  return tirn::HierarchyBundleAdjust(model, *keys, *variables, iterations,
                                     tirn::FocalModel::kVariable);
}
