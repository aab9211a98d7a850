// Steps the metric adjustment drivers share: solving, the error figures they print, the shared
// focal write-back and the outlier marking of their frames.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"
#include "estimation/optimizer_terminator.h"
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

// Runs the plan with the iteration limit; x is updated in place. The metric adjustments damp by
// the gain ratio: their focal lengths and depths share long curved valleys in which the tenfold
// rule stalls.
void SolveAdjustment(const std::vector<CSparseFunction*>& terms, VecX& x, int32_t iterations,
                     SolvePlan plan, DampingUpdate damping = DampingUpdate::kGainRatio);

// The sum of squared residuals and its printed figure "before:%.7lf\n" or "after:%.7lf\n",
// sqrt(cost / count) * unit (not a number when count is 0). Returns the figure.
double PrintAdjustmentError(const char* label, const std::vector<CSparseFunction*>& terms,
                            const VecX& x, int count, double unit);

// Prints "pointNumber:%d\n" with the count and the before figure, solves with the plain optimizer
// and prints the after figure, which is returned. With a count of 0 nothing is solved, the after
// figure (not a number) is printed and `solved` is false.
double SolveWithErrorFigures(const std::vector<CSparseFunction*>& terms, VecX& x, int count,
                             double unit, int32_t iterations, bool* solved);

// Prints every variable whose magnitude is below 1e-20 with "%.16lf" (a vanished variable is a
// sign of a degenerate problem).
void PrintVanishedVariables(const VecX& x);

// The solved shared focal factor: prints "bef:f=%f\n" and "aft:f=%f\n" with the model's fx
// before and after, multiplies the model's focal lengths by it and gives every listed frame the
// new intrinsic matrix.
void ApplySharedFocalFactor(StructureMotion* model, const std::vector<int32_t>& frames,
                            double factor);

// True when every listed frame number names a frame of the model; otherwise prints
// "<what>: frame %d does not exist; nothing is changed." for the first that does not.
bool AdjustmentFramesExist(const StructureMotion& model, const std::vector<int32_t>& frames,
                           const char* what);

// Marks the outliers of each listed frame (tracks with status 1 or 2) at factor times its RMSE;
// returns the frames in list order.
std::vector<VideoFrame*> MarkListedFrameOutliers(StructureMotion* model,
                                                 const std::vector<int32_t>& frames,
                                                 double factor);

}  // namespace tirn
