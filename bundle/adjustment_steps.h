// Steps the metric adjustment drivers share: solving, the error figures they print, the shared
// focal write-back and the outlier marking of their frames.
#pragma once

#include <cstdint>
#include <vector>

#include "estimation/math_types.h"
#include "estimation/residual_interfaces.h"

class StructureMotion;
class VideoFrame;

namespace tirn {

// Which optimizers a driver runs, in order, from the start vector.
enum class SolvePlan {
  kPlain,             // the sparse Levenberg-Marquardt optimizer
  kRobust,            // the Huber-weighted one
  kPlainThenRobust,   // the plain one, then the robust one from its result
};

// Runs the plan with the iteration limit; x is updated in place.
void SolveAdjustment(const std::vector<CSparseFunction*>& terms, VecX& x, int32_t iterations,
                     SolvePlan plan);

// The sum of squared residuals and its printed figure "before:%.7lf\n" or "after:%.7lf\n",
// sqrt(cost / count) * unit (not a number when count is 0). Returns the figure.
double PrintAdjustmentError(const char* label, const std::vector<CSparseFunction*>& terms,
                            const VecX& x, int count, double unit);

// Prints every variable whose magnitude is below 1e-20 with "%.16lf" (a vanished variable is a
// sign of a degenerate problem).
void PrintVanishedVariables(const VecX& x);

// The solved shared focal factor: prints "bef:f=%f\n" and "aft:f=%f\n" with the model's fx
// before and after, multiplies the model's focal lengths by it and gives every listed frame the
// new intrinsic matrix.
void ApplySharedFocalFactor(StructureMotion* model, const std::vector<int32_t>& frames,
                            double factor);

// Marks the outliers of each listed frame (tracks with status 1 or 2) at factor times its RMSE;
// returns the frames in list order.
std::vector<VideoFrame*> MarkListedFrameOutliers(StructureMotion* model,
                                                 const std::vector<int32_t>& frames,
                                                 double factor);

}  // namespace tirn
