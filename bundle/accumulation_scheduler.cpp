// The accumulation loop and the three metric schedulers built on it.
#include "bundle/accumulation_scheduler.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include "base/numeric_helpers.h"
#include "bundle/bundle_tunables.h"
#include "bundle/global_adjustment.h"
#include "bundle/hierarchy_adjustment.h"
#include "estimation/random15.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/reprojection_outliers.h"

namespace tirn {

namespace {

// Verdict on one hierarchical pass. kFinish ends the loop with that pass's result; kRepeat asks
// for more work, which the loop turns into a global adjustment when the variable key frames have
// not grown.
enum class PassEnd { kRepeat, kFinish };

// Steps 3 to 6 of a pass after the hierarchical adjustment: whether another pass follows.
PassEnd DecideAfterPass(const StructureMotion& model, const std::vector<int32_t>& keys,
                        std::vector<int32_t>& variables, const AccumulationPolicy& policy,
                        double result) {
  // The checks run in a fixed order and the first hit decides. Small key sets and high errors
  // return before the counter is read, so an accumulated count stays in place until a later pass
  // gets this far.
  if (static_cast<int>(keys.size()) <= policy.small_key_count) return PassEnd::kRepeat;
  if (result > policy.repeat_above_rmse) return PassEnd::kRepeat;
  if (*policy.counter >= policy.accumulation_limit) {
    *policy.counter = 0;
    std::printf("%s", policy.accumulation_message);
    return PassEnd::kRepeat;
  }
  bool alarm = false;
  const double reference = policy.reference_rmse;
  // A reference that is not positive would flag every key frame on every pass.
  if (reference > 0.0) {
    double sum = 0.0;
    std::vector<int32_t> large;
    // Starts at 1, so keys[0] is neither judged nor added to the variable frames here. This fits
    // the loop's test for all key frames but one being variable.
    for (size_t i = 1; i < keys.size(); ++i) {
      const double rmse = model.GetFrame(keys[i])->ComputeReprojectionRMSE();
      const AlarmContribution term = policy.alarm_term(rmse, reference);
      sum += term.sum;
      if (term.large) large.push_back(keys[i]);
      // One very bad frame or many moderate ones can raise the alarm, as the terms add up over the
      // frames.
      if (sum > policy.alarm_threshold) alarm = true;
    }
    // The format comes from the policy and receives one double, so any replacement string must
    // hold exactly one matching conversion such as %f.
    if (alarm) std::printf(policy.alarm_format, sum);
    const bool list = !large.empty() || policy.print_empty_large_error_list;
    if (list) std::printf("Large error frames: ");
    for (int32_t frame : large) {
      // Duplicates must stay out because the loop compares the sizes of the two lists. Frames are
      // added even without an alarm, so a finishing pass can still enlarge the list that
      // policy.finish and the caller see.
      if (std::find(variables.begin(), variables.end(), frame) == variables.end())
        variables.push_back(frame);
      std::printf("%d ", frame);
    }
    if (list || policy.newline_without_list) std::printf("\n");
  }
  if (alarm) return PassEnd::kRepeat;
  if (Rand15() / 32767.0 < policy.random_chance) {
    std::printf("%s", policy.random_message);
    return PassEnd::kRepeat;
  }
  return PassEnd::kFinish;
}

}  // namespace

// Alternates hierarchical passes with growth of the variable key frames until a pass is accepted
// or a global adjustment closes the run. Returns the result of the last adjustment, of whichever
// kind, and leaves the grown list in the caller's vector.
double RunAccumulationLoop(const StructureMotion& model, const std::vector<int32_t>& keys,
                           std::vector<int32_t>& variables, const AccumulationPolicy& policy) {
  const int pass_limit = static_cast<int>(keys.size()) + 10;
  double result = 0.0;
  bool run_global = false;
  for (int pass = 0;; ++pass) {
    // Bounds the run: with 5 key frames, passes 0 to 14 may be hierarchical and pass 15 goes
    // global.
    if (!run_global && pass == pass_limit) {
      std::printf("Pass limit %d reached, global adjustment!\n", pass_limit);
      run_global = true;
    }
    // With 5 key frames and 4 variable ones nothing but a single key frame is left out, so the
    // global adjustment takes over. A single key frame with no variable ones gets here on pass 0,
    // without touching the counter.
    if (run_global || keys.size() == variables.size() + 1) {
      std::printf("%s", policy.global_message_before);
      result = policy.global();
      if (policy.global_message_after) std::printf("%s", policy.global_message_after);
      break;
    }
    // Taken before the hierarchical adjustment, which receives the list by mutable reference, so
    // growth there counts as well as growth in DecideAfterPass.
    const size_t variable_count = variables.size();
    result = policy.hierarchy(variables);
    // Only the first pass feeds the counter, so a call counts once however many passes it needs.
    // The counter lives outside the loop and carries over to later calls.
    if (pass == 0) *policy.counter += policy.first_pass_increment(result);
    if (DecideAfterPass(model, keys, variables, policy, result) == PassEnd::kFinish) break;
    if (variables.size() <= variable_count) {
      // Another hierarchical pass would solve the same problem again.
      std::printf("Variable key frames stopped growing, global adjustment!\n");
      run_global = true;
    }
  }
  if (policy.finish) policy.finish(variables);
  return result;
}

int32_t ErrorUnitIncrement(double first_result, double error_unit) {
  // Written as a negated comparison so that a NaN result also returns 0 and never reaches the
  // integer cast.
  if (!(first_result >= error_unit)) return 0;
  const double unit = std::max(1.0, std::trunc(error_unit));
  // The integer quotient of the truncated values, computed in doubles so that no value can
  // overflow an integer.
  return static_cast<int32_t>(std::min(3.0, std::floor(std::trunc(first_result) / unit)));
}

// Weighs a frame's error by its ratio to the reference. A ratio of 0.9 gives 0.9^6, about 0.53,
// times the band factor and is not large; 1.2 gives 1.2^4, about 2.07, and marks the frame large.
AlarmContribution MetricAlarmTerm(double rmse, double reference, double band_factor) {
  const double ratio = rmse / reference;
  if (0.8 * reference < rmse && rmse < reference)
    return {band_factor * IntegerPower(ratio, 6), false};
  if (rmse > reference) return {IntegerPower(ratio, 4), true};
  return {};
}

double MeanBasedReferenceRmse(const StructureMotion& model, const std::vector<int32_t>& keys,
                              double factor) {
  double sum = 0.0;
  for (int32_t key : keys) sum += model.GetFrame(key)->ComputeReprojectionRMSE();
  const double mean = sum / static_cast<double>(keys.size());
  const double threshold = BundleTunables().HighRMSEThreshold.load();
  // An empty key list gives 0 / 0, hence NaN. std::min would return that NaN as its first
  // argument, and the alarm check would then be skipped for want of a positive reference.
  if (std::isnan(mean)) return threshold;
  return std::min(factor * mean, threshold);
}

// The reference error and tunables copied here are fixed before the first pass, so later passes
// are judged against the starting state. The callbacks keep the model and keys pointers, which
// must outlive the policy.
AccumulationPolicy MakeMetricAccumulationPolicy(StructureMotion* model,
                                                const std::vector<int32_t>* keys,
                                                int32_t iterations, FocalModel focal) {
  BundleAdjustmentTunables& tunables = BundleTunables();
  AccumulationPolicy policy;
  policy.accumulation_limit = tunables.BundleAccumulationLimit;
  policy.alarm_threshold = tunables.BundleAlarmThreshold;
  policy.random_chance = tunables.RandomBundleAdjustChance;
  const double unit = tunables.BundleErrorUnit;
  policy.first_pass_increment = [unit](double result) { return ErrorUnitIncrement(result, unit); };
  double band = 1.0;
  switch (focal) {
    case FocalModel::kKnown:
      policy.reference_rmse = tunables.HighRMSEThreshold.load();
      // Here the global adjustment learns only whether iterations is nonzero; the count itself
      // reaches just the hierarchical one.
      policy.global = [=] { return GlobalBundleAdjustFocalKnown(model, *keys, iterations != 0, 20); };
      policy.hierarchy = [=](std::vector<int32_t>& v) {
        return HierarchyBundleAdjustFocalKnown(model, keys, &v, iterations);
      };
      policy.counter = &tunables.AccumulatedErrorFocalKnown;
      break;
    case FocalModel::kConstant:
      policy.reference_rmse = MeanBasedReferenceRmse(*model, *keys, 2.0);
      std::printf("high_rmse:%f\n", policy.reference_rmse);
      policy.global = [=] { return GlobalBundleAdjustFocalConstant(model, *keys, true, iterations); };
      policy.hierarchy = [=](std::vector<int32_t>& v) {
        return HierarchyBundleAdjustFocalConstant(model, &v, keys, iterations);
      };
      policy.counter = &tunables.AccumulatedErrorFocalConstant;
      policy.alarm_format = "Alarm: large error occurs:%f\n";
      policy.newline_without_list = false;
      break;
    case FocalModel::kVariable:
      policy.reference_rmse = MeanBasedReferenceRmse(*model, *keys, 2.2);
      std::printf("high_rmse:%f\n", policy.reference_rmse);
      policy.global = [=] { return GlobalBundleAdjustFocalVariable(model, *keys, true, iterations); };
      policy.hierarchy = [=](std::vector<int32_t>& v) {
        return HierarchyBundleAdjustFocalVariable(model, &v, keys, iterations);
      };
      policy.counter = &tunables.AccumulatedErrorFocalVariable;
      // Replaces the limit read from the tunables above, so BundleAccumulationLimit has no effect
      // for this focal model. At no more than 3 per call, a counter starting at 0 needs at least
      // five calls to reach 15.
      policy.accumulation_limit = 15;
      policy.accumulation_message = "Accumlated BA!\n";
      policy.alarm_format = "Alarm: large error occurs: %f!\n";
      band = 0.5;
      break;
  }
  policy.alarm_term = [band](double rmse, double reference) {
    return MetricAlarmTerm(rmse, reference, band);
  };
  const double factor = tunables.SchedulerOutlierFactor;
  // Outliers are marked in every variable frame first, and only then are tracks restored over the
  // whole group. Frames that never became variable are not marked here.
  policy.finish = [model, keys, factor](const std::vector<int32_t>& variables) {
    std::vector<VideoFrame*> frames;
    for (int32_t number : variables) {
      VideoFrame* frame = model->GetFrame(number);
      ReportAndMarkFrameOutliers(frame, 1, 2, factor);
      frames.push_back(frame);
    }
    RestoreOutlierTracks(frames, *keys, 2.0, 3.0);
  };
  return policy;
}

}  // namespace tirn

// The pointers are dereferenced at once and must not be null; variables is both input and output.
double AccumulationBundleAdjustFocalKnown(StructureMotion* model, const std::vector<int32_t>* keys,
                                          std::vector<int32_t>* variables, int32_t iterations) {
  return tirn::RunAccumulationLoop(
      *model, *keys, *variables,
      tirn::MakeMetricAccumulationPolicy(model, keys, iterations, tirn::FocalModel::kKnown));
}

double AccumulationBundleAdjustFocalConstant(StructureMotion* model,
                                             const std::vector<int32_t>* keys,
                                             std::vector<int32_t>* variables, int32_t iterations) {
  return tirn::RunAccumulationLoop(
      *model, *keys, *variables,
      tirn::MakeMetricAccumulationPolicy(model, keys, iterations, tirn::FocalModel::kConstant));
}

double AccumulationBundleAdjustFocalVariable(StructureMotion* model,
                                             const std::vector<int32_t>* keys,
                                             std::vector<int32_t>* variables, int32_t iterations) {
  return tirn::RunAccumulationLoop(
      *model, *keys, *variables,
      tirn::MakeMetricAccumulationPolicy(model, keys, iterations, tirn::FocalModel::kVariable));
}
