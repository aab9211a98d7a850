// Dense symmetric solve by an L D L^T factorisation without pivoting.
#pragma once

#include "base/math_types.h"

namespace tirn {

// Solves A x = b for a symmetric A by factoring a copy of A as L D L^T without pivoting, then
// solving with L, D and L^T. Only the diagonal and the entries below it are read. Fails (false,
// x untouched) as soon as a pivot's magnitude is at most 2^-52: the optimizers treat that as a
// singular system. A and b are never changed.
bool SolveSymmetricNoPivot(const MatX& a, const VecX& b, VecX& x);

}  // namespace tirn
