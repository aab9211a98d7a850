// The pose of one frame fitted to the tracks it sees that have points, points and intrinsics held.
#pragma once

#include <cstdint>

#include "base/math_types.h"

class StructureMotion;

// Fits the rotation and translation of frame `frame` with ZOptimizerLM (`iterations`, damping
// 0.001) on ZRTSolution_Known3DExpress over its automatic, then manual, features whose track has
// status 1 or 2, starting from `pose` (its Z-Y-X Euler angles and translation). With
// `remove_outliers` set, at most two passes drop the observations above 3 times the current RMSE
// and refit (iterations / 3 each), and afterwards the frame's tracks above outlier_factor times
// the final RMSE are marked outliers. The frame's pose (not its inverse pose) and `pose` receive
// the result; the focal scale and intrinsics are not changed. Prints "no:%d bef:%.7lf ",
// "count:%d ", "aft:%.7lf ", per refit "count:%d again:%.7lf " and, with outlier removal, "\n"
// before the marking's counts. Returns the final RMSE in pixels (not a number when the frame sees
// no point).
double OptimizeFramePose(StructureMotion* model, int32_t frame, tirn::Mat4& pose,
                         bool remove_outliers, double outlier_factor, int32_t iterations);
