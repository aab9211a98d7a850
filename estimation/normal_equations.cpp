// Least-squares solves of small dense systems through their normal equations.
#include "estimation/normal_equations.h"

#include <Eigen/LU>

namespace tirn {

bool SolveNormalEquations(const MatX& a, const VecX& b, VecX& x) {
  const MatX normal = a.transpose() * a;
  const VecX right = a.transpose() * b;
  if (!normal.allFinite() || !right.allFinite()) return false;
  const Eigen::FullPivLU<MatX> lu(normal);
  if (!lu.isInvertible()) return false;
  x = lu.solve(right);
  return true;
}

}  // namespace tirn
