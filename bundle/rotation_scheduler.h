// Growth of a rotating camera's reconstruction by one key frame, and the scheduler that decides
// how much of it to adjust afterwards: the new key frame, the rings of key frames it shares
// tracks with, or all key frames.
#pragma once

#include <cstdint>
#include <vector>

#include "bundle/accumulation_scheduler.h"
#include "bundle/bundle_problem.h"

class StructureMotion;

namespace tirn {

// The accumulation loop of the known-focal metric scheduler (reference RMSE HighRMSEThreshold,
// limit BundleAccumulationLimit, its texts and alarm terms) with the rotation adjustments of the
// intrinsic model: hierarchical passes, the global adjustment with the scheduler's own iteration
// count once every key frame but the first is variable, the model's own rotation counter, and at
// the end the outliers of the final variable frames marked at SchedulerOutlierFactor (no outlier
// track is restored).
AccumulationPolicy MakeRotationAccumulationPolicy(StructureMotion* model,
                                                  const std::vector<int32_t>* keys,
                                                  int32_t iterations, FocalModel focal);

}  // namespace tirn

// The schedulers, one per intrinsic model; each returns the result of the last adjustment it ran.
double RotationAccumulationBundleAdjustFocalKnown(StructureMotion* model,
                                                  const std::vector<int32_t>* keys,
                                                  std::vector<int32_t>* variables,
                                                  int32_t iterations);
double RotationAccumulationBundleAdjustFocalConstant(StructureMotion* model,
                                                     const std::vector<int32_t>* keys,
                                                     std::vector<int32_t>* variables,
                                                     int32_t iterations);
double RotationAccumulationBundleAdjustFocalVariable(StructureMotion* model,
                                                     const std::vector<int32_t>* keys,
                                                     std::vector<int32_t>* variables,
                                                     int32_t iterations);

// Adding a key frame: the new frame takes the model's intrinsic matrix and its rotation from its
// features' directions (the variable-focal one takes the effective intrinsic matrix of the
// nearest key frame after it, else before it, and fits its focal length too; with no key frame
// at all it keeps its own and a line says so); the tracks it shares with the nearest key frame
// after it, then before it, get directions; it is appended to the key list and the scheduler
// runs with it as the only variable frame and 20 iterations, whatever `iterations` is. Returns
// the scheduler's result.
double RotationAddKeyFrameFocalKnown(StructureMotion* model, std::vector<int32_t>* keys,
                                     int32_t frame_number, int32_t iterations);
double RotationAddKeyFrameFocalConstant(StructureMotion* model, std::vector<int32_t>* keys,
                                        int32_t frame_number, int32_t iterations);
double RotationAddKeyFrameFocalVariable(StructureMotion* model, std::vector<int32_t>* keys,
                                        int32_t frame_number, int32_t iterations);

// The same first steps, then one adjustment with `iterations` instead of the scheduler: the
// global one of the model, or with `use_local` the local one (the known-focal local one for a
// constant focal length). Returns its result.
double RotationAddKeyFrameFocalKnownDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                           int32_t frame_number, int32_t iterations,
                                           bool use_local);
double RotationAddKeyFrameFocalConstantDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                              int32_t frame_number, int32_t iterations,
                                              bool use_local);
double RotationAddKeyFrameFocalVariableDirect(StructureMotion* model, std::vector<int32_t>* keys,
                                              int32_t frame_number, int32_t iterations,
                                              bool use_local);
