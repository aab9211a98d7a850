// The damped iteration shared by the four sparse Levenberg-Marquardt optimizers.
#pragma once

#include <functional>

#include "base/math_types.h"
#include "estimation/optimizer_terminator.h"
#include "estimation/sparse_matrix.h"
#include "estimation/sparse_normal_equations.h"

namespace tirn {

// How small diagonals of the normal matrix are damped and how the fallback step treats them.
enum class SmallDiagonalRule {
  // |d| < 1e-20: d + lambda, else d (1 + lambda); fallback g / lambda where |d| < 1e-20.
  kPlain,
  // |d| <= 1e-15: d + lambda, and 1e-15 more if still |d| <= 1e-15, else d (1 + lambda);
  // fallback g / lambda where |d| < 1e-15.
  kRobust,
};

// What one optimizer supplies to the shared iteration.
struct SparseLMSteps {
  // The cost at a point.
  std::function<double(const VecX& x)> cost;
  // Called when the point of the last cost evaluation becomes the current point: the start, then
  // every accepted trial. May be empty.
  std::function<void()> on_accept;
  // The damped iterations' normal matrix and right-hand side g at x, where the current cost is
  // f. The loop damps the matrix's diagonal in place.
  std::function<NormalEquationMatrix&(const VecX& x, double f, VecX& g)> rebuild;
  // The same for the final undamped step; it may release working storage it no longer needs.
  std::function<NormalEquationMatrix&(const VecX& x, VecX& g)> rebuild_final;
  SmallDiagonalRule rule = SmallDiagonalRule::kPlain;
  // The normal equations' model of a sum of squares lowers it by 2 dx.g - dx.A.dx; a cost given by
  // its own gradient and Hessian (g its negative gradient, A its Hessian) by half that.
  double model_fall_scale = 1.0;
  // printf formats taking f and f2, printed after every trial and after the final step; null
  // prints nothing.
  const char* iteration_format = nullptr;
  const char* final_format = nullptr;
};

// Counters of one run, for tests and benchmarks.
struct SparseLMStats {
  int iterations = 0;
  int accepted = 0;
  int failed_solves = 0;
  // 1 when the loop ended on a trial that changed the cost by nothing that matters.
  int converged = 0;
  // 1 when the loop ended because its cost stalled (LMOptimizerFields::stalled_cost_fall).
  int stalled = 0;
  int analyses = 0;
  int factorizations = 0;
  size_t solver_peak_bytes = 0;
};

// Makes both rebuilds of `steps` call `build`, which refills `jacobian`, `normal` and g at a point
// (the damped iterations do not need f); the final rebuild then releases the Jacobian, which
// lowers the peak memory of the last factorisation. `jacobian` and `normal` must outlive the
// run.
void SetJacobianRebuilds(SparseLMSteps& steps, std::function<void(const VecX& x, VecX& g)> build,
                         CompressedRowJacobian& jacobian, NormalMatrix& normal);

// Runs the damped iteration from x (overwritten by the best point seen) and returns its cost.
// The loop ends after the maximum of iterations, when the stop rule says so after an accepted
// step, when the cost stalls (StalledCostWatch), or after a trial whose cost differs from the
// current one by at most 1e-12 of it or 1e-16 of the starting cost, accepted or not; the final
// undamped step follows in every case.
// Every diagonal entry of the normal matrix is stored, so a parameter that no term touches is
// damped like any other instead of making every factorisation fail. A rebuild that runs out of
// memory counts as a failed solve.
double RunSparseLM(LMOptimizerFields& fields, const SparseLMSteps& steps, VecX& x,
                   SparseLMStats* stats = nullptr);

}  // namespace tirn
