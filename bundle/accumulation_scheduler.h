// The accumulation scheduler: after the key list has changed, hierarchical adjustments spread
// outward from a few variable key frames until one global adjustment can take over, with
// early stops on long key lists that an error budget, an alarm or a random draw can overrule.
// One loop serves every scheduler; a policy record holds what differs between them.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "bundle/bundle_problem.h"

class StructureMotion;

namespace tirn {

// What one key frame of reprojection RMSE r adds to the alarm sum, and whether it is listed
// as a large-error key frame (and made variable when another pass follows).
struct AlarmContribution {
  double sum = 0.0;
  bool large = false;
};

// Everything a scheduler decides for itself. The loop, per pass:
//  1. if every key frame but one is variable (|keys| == |variables| + 1): print
//     `global_message_before`, run `global`, print `global_message_after`, go to the end steps;
//  2. run `hierarchy`, which rewrites `variables`; after the first pass add
//     `first_pass_increment(result)` to `*counter`;
//  3. with at most `small_key_count` key frames, or a result above `repeat_above_rmse`, pass
//     again;
//  4. with `*counter` at or above `accumulation_limit`: reset it, print `accumulation_message`,
//     pass again;
//  5. alarm check over key-list positions 1 .. n-1 (skipped when the reference RMSE is not
//     positive): `alarm_term` of each key frame's RMSE; the alarm is up once the sum exceeds
//     `alarm_threshold`; print `alarm_format` (with the sum) when it is up; print "Large error
//     frames: " and "%d " per listed frame (when any is listed, or always with
//     `print_empty_large_error_list`), appending each to `variables` unless it is there; then
//     "\n" (after a printed list, or always with `newline_without_list`);
//  6. with the alarm up pass again; otherwise draw from the process's 15-bit generator and pass
//     again, printing `random_message`, when draw / 32767 < `random_chance`;
//  7. end steps: `finish(variables)`; return the last adjustment's result.
// Two bounds keep a solve from hanging: a pass that would go again without having enlarged
// `variables` (key frames that share no adjusted track with the rest) runs the global
// adjustment and the end steps instead, and after |keys| + 10 passes the global adjustment and
// the end steps run once. Each prints a line saying so.
struct AccumulationPolicy {
  std::function<double()> global;
  std::function<double(std::vector<int32_t>& variables)> hierarchy;
  const char* global_message_before = "\nGBA\n";
  const char* global_message_after = nullptr;

  int32_t* counter = nullptr;
  std::function<int32_t(double first_result)> first_pass_increment;
  int32_t accumulation_limit = 60;
  const char* accumulation_message = "Accumulation BA!\n";
  int small_key_count = 10;
  double repeat_above_rmse = 5.0;

  double reference_rmse = 4.0;
  double alarm_threshold = 20.0;
  std::function<AlarmContribution(double rmse, double reference)> alarm_term;
  const char* alarm_format = "Alarm: large error occurs:%f!\n";
  bool print_empty_large_error_list = false;
  bool newline_without_list = true;

  double random_chance = 0.015;
  const char* random_message = "Random BA!\n";

  std::function<void(const std::vector<int32_t>& variables)> finish;
};

// Runs the loop; returns the result of the last adjustment it ran. `variables` ends as the last
// pass left it, extended by the large-error key frames found after it.
// The alarm check reads each key frame's reprojection RMSE from the model.
double RunAccumulationLoop(const StructureMotion& model, const std::vector<int32_t>& keys,
                           std::vector<int32_t>& variables, const AccumulationPolicy& policy);

// The metric schedulers' first-pass increment: a result of at least the error unit adds the
// integer quotient of the truncated result by the truncated unit, at most 3. A unit below 1
// counts as 1; a result that is not a number adds nothing.
int32_t ErrorUnitIncrement(double first_result, double error_unit);

// The metric alarm term: (r / ref)^6 times `band_factor` for 0.8 ref < r < ref; (r / ref)^4 for
// r > ref, the key frame then listed; nothing otherwise (r = ref, r <= 0.8 ref, not a number).
AlarmContribution MetricAlarmTerm(double rmse, double reference, double band_factor);

// min(factor * the mean reprojection RMSE of the key frames, HighRMSEThreshold); a mean that is
// not a number (a key frame without a reconstructed observation) gives the threshold.
double MeanBasedReferenceRmse(const StructureMotion& model, const std::vector<int32_t>& keys,
                              double factor);

// The policy of the metric scheduler of one intrinsic model over the key list, with its
// adjustments, counter, reference RMSE (the focal-constant and focal-variable ones print
// "high_rmse:%f\n" with it), texts and end steps. The schedulers below run it; the rotation
// schedulers start from the focal-known one and replace the adjustments, the counter and the
// end steps.
AccumulationPolicy MakeMetricAccumulationPolicy(StructureMotion* model,
                                                const std::vector<int32_t>* keys,
                                                int32_t iterations, FocalModel focal);

}  // namespace tirn

// The metric schedulers, one per intrinsic model: hierarchical passes, then the global
// adjustment of the model (focal known: restoring outliers only with a non-zero iteration
// count, 20 iterations; the others restoring always, with the iteration count). They end by
// marking the outliers of the final variable key frames at factor 4.0 and restoring outlier
// tracks seen in them with factor 2.0 and cap 3.0.
double AccumulationBundleAdjustFocalKnown(StructureMotion* model, const std::vector<int32_t>* keys,
                                          std::vector<int32_t>* variables, int32_t iterations);
double AccumulationBundleAdjustFocalConstant(StructureMotion* model,
                                             const std::vector<int32_t>* keys,
                                             std::vector<int32_t>* variables, int32_t iterations);
double AccumulationBundleAdjustFocalVariable(StructureMotion* model,
                                             const std::vector<int32_t>* keys,
                                             std::vector<int32_t>* variables, int32_t iterations);
