// Global adjustment of a frame list's cameras, points and focal length, for each accepted
// intrinsic model, and the full adjustment over every frame.
#pragma once

#include <cstdint>
#include <vector>

#include "bundle/bundle_problem.h"

class StructureMotion;

// Each refines the cameras of positions 1 .. n-1 of the frame list, the points of the tracks seen
// in two or more listed frames and, in the focal models, the shared focal factor or every listed
// frame's focal scale; the first listed frame's pose stays fixed. Afterwards every listed frame's
// outliers are marked (factor 8.0 for known and constant focal lengths, 4.0 for variable ones)
// and, with `restore`, outlier tracks that fit again are restored. Returns the reprojection RMSE
// after the solve in pixels; when the problem has no term at all the optimizer is skipped, the
// model is left as it was and the result is not a number.
double GlobalBundleAdjustFocalKnown(StructureMotion* model, const std::vector<int32_t>& frames,
                                    bool restore, int32_t iterations);
double GlobalBundleAdjustFocalConstant(StructureMotion* model, const std::vector<int32_t>& frames,
                                       bool restore, int32_t iterations);
double GlobalBundleAdjustFocalVariable(StructureMotion* model, const std::vector<int32_t>& frames,
                                       bool restore, int32_t iterations);

// The global adjustment over frames 0 .. count - 1, without restoring outliers.
double FullBundleAdjustFocalKnown(StructureMotion* model, int32_t iterations);
double FullBundleAdjustFocalConstant(StructureMotion* model, int32_t iterations);
// Always 20 iterations; a non-zero `restore` restores outlier tracks.
double FullBundleAdjustFocalVariable(StructureMotion* model, int32_t restore);

namespace tirn {

// The problem of a global adjustment: the parameter layout of the focal model (the shared
// focal factor, or the first frame's focal scale, as variable 0; camera blocks of positions
// 1 .. n-1 in list order), the fixed first camera and the tracks seen in two or more listed
// frames, with the model's manual-track weight in the known and constant models. Prints what
// each model prints while building (camera lines, manual points).
void BuildGlobalProblem(StructureMotion* model, FocalModel focal, MetricBundleProblem& problem);

// Index of the first variable of list position p >= 1's camera block.
int GlobalCameraBlock(FocalModel focal, size_t position);

}  // namespace tirn
