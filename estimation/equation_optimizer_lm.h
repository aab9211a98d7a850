// Dense Levenberg-Marquardt over a vector of residual terms (sum of squared residuals).
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/optimizer_terminator.h"
#include "estimation/residual_interfaces.h"

// Minimises sum r_i(x)^2 over a vector of ZAnyScaleFunction residuals with dense normal equations
// J^T J, damped by scaling the diagonal by (1 + lambda). A step is accepted only when the cost
// drops strictly. With lambda 0 and one iteration this is one Gauss-Newton step, which is how
// the linear fits use it. Prints nothing.
class ZEquationOptimizer_LMApproach : public tirn::LMOptimizerFields {
 public:
  virtual ~ZEquationOptimizer_LMApproach() = default;

  // x is read as the start and overwritten by the result; *final_cost receives the cost there.
  // True when the terminator stopped the loop or its cost stalled (a final undamped step then
  // follows), false when the iterations ran out. The terms stay the caller's.
  bool Solve(const std::vector<ZAnyScaleFunction*>& terms, tirn::VecX& x, double* final_cost);

  static double ComputeCost(const std::vector<ZAnyScaleFunction*>& terms, const tirn::VecX& x);
  static void ComputeResiduals(tirn::VecX& r, const std::vector<ZAnyScaleFunction*>& terms,
                               const tirn::VecX& x);
  // J becomes m x n, row i the gradient of term i.
  static void ComputeJacobian(tirn::MatX& jacobian, const std::vector<ZAnyScaleFunction*>& terms,
                              const tirn::VecX& x);

 private:
  // The undamped step taken after the loop was stopped; kept only if it lowers f.
  static void TakeFinalStep(const std::vector<ZAnyScaleFunction*>& terms, tirn::VecX& x, double& f);
};
