// The projective accumulation scheduler and the projective key-frame additions.
#include "bundle/projective_scheduler.h"

#include "bundle/bundle_tunables.h"
#include "bundle/projective_adjustment.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/key_frame_neighbours.h"
#include "pose/resection.h"
#include "pose/triangulation_new_points.h"

namespace tirn {

namespace {

// Brings a new key frame into a projective reconstruction and adjusts the model around it. Both
// additions start with the same placement, which must come first because the adjustments take the
// frame from the key list it extends. The direct addition then runs one global adjustment and
// marks outliers, while the other hands a policy of callbacks, limits and messages to the shared
// accumulation loop.
constexpr double kProjectiveResectionInlierPx = 3.0;
// Multiplies each frame's own RMSE, so the limit is relative: with an RMSE of 0.002 in normalised
// coordinates, tracks beyond 0.008 are marked.
constexpr double kProjectiveKeyOutlierFactor = 4.0;

// Resects the new frame and triangulates its points; returns with it appended to the keys.
void PlaceProjectiveKeyFrame(StructureMotion* model, std::vector<int32_t>& keys, int32_t number) {
  // A value still at -1 after the search means there is no key frame on that side, and that
  // triangulation is skipped.
  int32_t next = -1, previous = -1;
  FindNeighbourKeyFrames(keys, number, next, previous);
  // Must precede the triangulations, which read the pose of the new frame that this estimates.
  ResectFrameRansac(model, number, kProjectiveResectionInlierPx);
  VideoFrame* frame = model->GetFrame(number);
  if (next != -1) TriangulateNewPoints(model, next, number, model->GetFrame(next)->pose, frame->pose);
  if (previous != -1)
    TriangulateNewPoints(model, previous, number, model->GetFrame(previous)->pose, frame->pose);
  // Appended at the end whatever its number, so the list need not be in ascending order.
  keys.push_back(number);
}

}  // namespace

AccumulationPolicy MakeProjectiveAccumulationPolicy(StructureMotion* model,
                                                    const std::vector<int32_t>& keys,
                                                    int32_t iterations) {
  BundleAdjustmentTunables& tunables = BundleTunables();
  AccumulationPolicy policy;
  // The key list is captured by reference, so the policy must not outlive the caller's vector;
  // model and iterations are copied.
  policy.global = [=, &keys] { return ProjectiveGlobalBundleAdjust(model, keys, iterations); };
  // The adjustment rewrites the list it is given, which is how the variable set widens from pass
  // to pass.
  policy.hierarchy = [=, &keys](std::vector<int32_t>& variables) {
    return ProjectiveHierarchyBundleAdjust(model, keys, variables, iterations);
  };
  policy.global_message_before = "";
  policy.global_message_after = "\nProjective GBA\n";

  // A pointer to the shared counter, not a copy, so the count carries over from one scheduler call
  // to the next.
  policy.counter = &tunables.AccumulatedErrorProjective;
  // Copied by value for the lambda. With a unit of 2.0, a result of 9.0 adds 1 and not 4, and a
  // result that is not a number adds 0.
  const double unit = tunables.BundleErrorUnit;
  // At most one unit per call, however large the first pass's error.
  policy.first_pass_increment = [unit](double result) { return result >= unit ? 1 : 0; };
  policy.accumulation_limit = 15;
  policy.accumulation_message = "Accumlated Projective BA!\n";
  policy.small_key_count = 5;
  policy.repeat_above_rmse = 5.0;

  // Read once here, so a later change of the tunable does not reach this policy.
  policy.reference_rmse = tunables.HighRMSEThreshold.load();
  policy.alarm_threshold = tunables.BundleAlarmThreshold;
  // A key frame above the reference adds its own RMSE and is listed; one whose RMSE is not a
  // number (no reconstructed observation) never is.
  policy.alarm_term = [](double rmse, double reference) {
    return rmse > reference ? AlarmContribution{rmse, true} : AlarmContribution{};
  };
  policy.alarm_format = "Alarm: large error occurs!\n";
  policy.print_empty_large_error_list = true;
  policy.newline_without_list = true;

  policy.random_chance = tunables.RandomBundleAdjustChance;
  policy.random_message = "Random Projective BA!\n";
  return policy;
}

}  // namespace tirn

void AccumulationProjectiveBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                                        std::vector<int32_t>& variables, int32_t iterations) {
  tirn::RunAccumulationLoop(*model, keys, variables,
                            tirn::MakeProjectiveAccumulationPolicy(model, keys, iterations));
}

void AddKeyFrameProjectiveDirect(StructureMotion* model, std::vector<int32_t>& keys, int32_t frame,
                                 int32_t iterations) {
  tirn::PlaceProjectiveKeyFrame(model, keys, frame);
  ProjectiveGlobalBundleAdjust(model, keys, iterations);
  // Runs after the adjustment so that distances are measured with the refined cameras and points.
  for (int32_t key : keys)
    RemoveOutlierPointsProjective(model, key, tirn::kProjectiveKeyOutlierFactor);
}

void AddKeyFrameProjective(StructureMotion* model, std::vector<int32_t>& keys, int32_t frame,
                           int32_t iterations) {
  tirn::PlaceProjectiveKeyFrame(model, keys, frame);
  // A local list: the scheduler may widen it, and the caller never sees the result.
  std::vector<int32_t> variables = {frame};
  AccumulationProjectiveBundleAdjust(model, keys, variables, iterations);
}
