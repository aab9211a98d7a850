// Linear least squares over sparse residuals: one Gauss-Newton step solved by sparse Cholesky.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

// For residuals that are linear in their parameters the one step from any start reaches the
// least-squares solution, so no damping or iteration is needed.
class EquationSolver_Sparse {
 public:
  virtual ~EquationSolver_Sparse() = default;

  // x += dx with J^T J dx = -J^T r at x; *final_cost receives the sum of squared residuals at the
  // new x. When the normal equations cannot be factored (a parameter no term constrains, a
  // non-finite value) it prints "No Solution!", leaves x as it was and returns false.
  bool Solve(const std::vector<CSparseFunction*>& terms, tirn::VecX& x, double* final_cost);
};
