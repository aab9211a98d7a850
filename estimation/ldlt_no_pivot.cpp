// Dense symmetric solve by an L D L^T factorisation without pivoting.
#include "estimation/ldlt_no_pivot.h"

namespace tirn {

bool SolveSymmetricNoPivot(const MatX& a, const VecX& b, VecX& x) { return ldlt_detail::Solve(a, b, x); }

}  // namespace tirn
