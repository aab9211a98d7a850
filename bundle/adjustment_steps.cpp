// Solving, error figures, focal write-back and outlier marking shared by the metric drivers.
#include "bundle/adjustment_steps.h"

#include <cmath>
#include <cstdio>

#include "base/printed_text.h"
#include "bundle/bundle_problem.h"
#include "estimation/robust_sparse_lm.h"
#include "estimation/sparse_lm.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/reprojection_outliers.h"

namespace tirn {

// The solution comes back through x alone: each optimizer fills the local cost, which is then
// dropped, so a caller that wants an error figure evaluates the terms again at x, as
// PrintAdjustmentError does.
void SolveAdjustment(const std::vector<CSparseFunction*>& terms, VecX& x, int32_t iterations,
                     SolvePlan plan, DampingUpdate damping) {
  double cost = 0.0;
  // The gain-ratio solves run until their steps settle: from a warm start the built-in rule
  // stops after two steps whose cost changed by a hair while the focal length was still moving.
  SettledStepTerminator settled;
  // With the tenfold rule the pointer stays null. Both optimizers get the address of the local
  // settled, so it has to outlive both blocks.
  ZOptimizerTerminator* stop_rule = damping == DampingUpdate::kGainRatio ? &settled : nullptr;
  // Each test excludes the single plan that skips its optimizer, so kPlainThenRobust enters both
  // blocks.
  if (plan != SolvePlan::kRobust) {
    EquationOptimizer_LMSparse optimizer;
    optimizer.max_iterations = iterations;
    optimizer.damping_update = damping;
    optimizer.terminator = stop_rule;
    optimizer.Solve(terms, x, &cost);
  }
  if (plan != SolvePlan::kPlain) {
    EquationRobustOptimizer_LMSparse optimizer;
    optimizer.max_iterations = iterations;
    optimizer.damping_update = damping;
    optimizer.terminator = stop_rule;
    optimizer.Solve(terms, x, &cost);
  }
}

// With a cost of 0.0008, a count of 200 and a unit of 1000 the figure is sqrt(0.000004) * 1000 =
// 2.
double PrintAdjustmentError(const char* label, const std::vector<CSparseFunction*>& terms,
                            const VecX& x, int count, double unit) {
  const double rmse =
      ScaledRmse(EquationOptimizer_LMSparse::ComputeCost(terms, x), count, unit);
  tirn::PrintText("%s:%.7lf\n", label, rmse);
  return rmse;
}

double SolveWithErrorFigures(const std::vector<CSparseFunction*>& terms, VecX& x, int count,
                             double unit, int32_t iterations, bool* solved) {
  tirn::PrintText("pointNumber:%d\n", count);
  PrintAdjustmentError("before", terms, x, count, unit);
  *solved = count > 0;
  // Tenfold damping is named here because the default is the gain ratio; it also means that no
  // settled-step terminator is used. With a count of 0, x stays as it came in.
  if (*solved) SolveAdjustment(terms, x, iterations, SolvePlan::kPlain, DampingUpdate::kTenfold);
  return PrintAdjustmentError("after", terms, x, count, unit);
}

// Sixteen decimals show such a value as zero, and nothing separates the values, so the output
// tells how many variables vanished but not which.
void PrintVanishedVariables(const VecX& x) {
  for (Eigen::Index i = 0; i < x.size(); ++i)
    if (std::fabs(x[i]) < 1e-20) tirn::PrintText("%.16lf", x[i]);
}

void ApplySharedFocalFactor(StructureMotion* model, const std::vector<int32_t>& frames,
                            double factor) {
  tirn::PrintText("bef:f=%f\n", model->fx);
  // The product has to be formed before the call below, which multiplies fx itself; afterwards the
  // factor would count twice.
  tirn::PrintText("aft:f=%f\n", model->fx * factor);
  model->ApplyIntrinsicsToFrames(frames, factor);
}

// The MetricBundleProblem constructor uses the result of GetFrame without a null test, so a list
// should pass here before a problem is built from it. An empty list passes.
bool AdjustmentFramesExist(const StructureMotion& model, const std::vector<int32_t>& frames,
                           const char* what) {
  for (int32_t frame : frames) {
    if (model.GetFrame(frame) == nullptr) {
      tirn::PrintText("%s: frame %d does not exist; nothing is changed.\n", what, frame);
      return false;
    }
  }
  return true;
}

// A frame listed twice is marked twice and returned twice, which keeps entry i of the result
// matched to frames[i].
std::vector<VideoFrame*> MarkListedFrameOutliers(StructureMotion* model,
                                                 const std::vector<int32_t>& frames,
                                                 double factor) {
  std::vector<VideoFrame*> marked;
  for (int32_t number : frames) {
    VideoFrame* frame = model->GetFrame(number);
    ReportAndMarkFrameOutliers(frame, 1, 2, factor);
    marked.push_back(frame);
  }
  return marked;
}

}  // namespace tirn
