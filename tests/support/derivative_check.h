// Central-difference checks of the derivatives that residual and cost terms report.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

namespace tirn {

// Each check compares analytic derivatives at x with central differences of step `step` and
// passes when every entry agrees to tolerance * max(1, |numeric|). The message names the worst
// entry. Terms are evaluated through their non-const operations, as the optimizers do.

// A residual of ZEquationOptimizer_LMApproach: its Gradient row against differences of Value.
::testing::AssertionResult CheckResidualDerivatives(ZAnyScaleFunction& residual, const VecX& x,
                                                    double tolerance, double step = 1e-6);

// A whole cost of ZOptimizerLM: Gradient against differences of Value and Hessian against
// differences of Gradient. With gauss_newton set, the Hessian is not compared (an approximation).
::testing::AssertionResult CheckCostDerivatives(ZAnyScaleFunction& cost, const VecX& x,
                                                double tolerance, double step = 1e-6,
                                                bool gauss_newton = false);

// A sparse residual: the reported (column, value) pairs, a repeated column keeping its later
// value as the Jacobian assembly does, against differences of Value over all of x.
::testing::AssertionResult CheckDerivatives(CSparseFunction& residual, const VecX& x,
                                            double tolerance, double step = 1e-6);

// A sparse cost term: the gradient it adds against differences of Value, and the lower triangle
// of what AddSparseHessian adds against differences of that gradient.
::testing::AssertionResult CheckDerivatives(ZSparseAnyScaleFunction& term, const VecX& x,
                                            double tolerance, double step = 1e-6);

// A sparse cost term whose Hessian is on purpose that of a smooth surrogate rather than of its
// own value (a cost with a kink): the gradient against differences of Value, and the lower
// triangle of AddSparseHessian against second differences of `surrogate`.
::testing::AssertionResult CheckDerivatives(ZSparseAnyScaleFunction& term, const VecX& x,
                                            double tolerance,
                                            const std::function<double(const VecX&)>& surrogate);

}  // namespace tirn
