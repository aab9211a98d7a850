// Least-squares solve of residuals that are linear in their unknowns, as the estimators pose it.
#pragma once

#include <memory>
#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

namespace tirn {

// One undamped Gauss-Newton step from zero over the residual objects, which for linear residuals
// is the least-squares solution; the step is kept only when it lowers the sum of squares, so a
// problem whose sum is already 0 at zero (or whose normal matrix is singular) returns zeros.
// The terms are released when the solve is done; *final_cost, when asked, receives the sum of
// squares at the result.
VecX SolveLinearResiduals(std::vector<std::unique_ptr<ZAnyScaleFunction>> terms, int unknowns,
                          double* final_cost = nullptr);

}  // namespace tirn
