// Least-squares solves of small dense systems through their normal equations.
#pragma once

#include "base/math_types.h"

namespace tirn {

// Solves (A^T A) x = A^T b by a fully pivoted LU factorisation. A rank-deficient A^T A (the
// unknowns are not determined, for instance two identical rays) gives false and leaves x as it
// was. x is resized to the column count of A on success.
bool SolveNormalEquations(const MatX& a, const VecX& b, VecX& x);

}  // namespace tirn
