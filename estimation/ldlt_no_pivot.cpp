// Dense symmetric solve by an L D L^T factorisation without pivoting.
#include "estimation/ldlt_no_pivot.h"

#include <cmath>

namespace tirn {

bool SolveSymmetricNoPivot(const MatX& a, const VecX& b, VecX& x) {
  const Eigen::Index n = a.rows();
  // Unit lower triangle L below the diagonal, D on the diagonal.
  MatX ld = a.triangularView<Eigen::Lower>();
  for (Eigen::Index j = 0; j < n; ++j) {
    double pivot = ld(j, j);
    for (Eigen::Index k = 0; k < j; ++k) {
      pivot -= ld(j, k) * ld(j, k) * ld(k, k);
    }
    if (std::fabs(pivot) <= kEpsilon) {
      return false;
    }
    ld(j, j) = pivot;
    for (Eigen::Index i = j + 1; i < n; ++i) {
      double sum = ld(i, j);
      for (Eigen::Index k = 0; k < j; ++k) {
        sum -= ld(i, k) * ld(j, k) * ld(k, k);
      }
      ld(i, j) = sum / pivot;
    }
  }
  VecX y = b;
  for (Eigen::Index i = 0; i < n; ++i) {
    for (Eigen::Index k = 0; k < i; ++k) {
      y[i] -= ld(i, k) * y[k];
    }
  }
  for (Eigen::Index i = 0; i < n; ++i) {
    y[i] /= ld(i, i);
  }
  for (Eigen::Index i = n - 1; i >= 0; --i) {
    for (Eigen::Index k = i + 1; k < n; ++k) {
      y[i] -= ld(k, i) * y[k];
    }
  }
  x = y;
  return true;
}

}  // namespace tirn
