// Dense symmetric solve by an L D L^T factorisation without pivoting.
#pragma once

#include <cmath>

#include "base/math_types.h"

namespace tirn {

// Solves A x = b for a symmetric A by factoring a copy of A as L D L^T without pivoting, then
// solving with L, D and L^T. Only the diagonal and the entries below it are read. Fails (false,
// x untouched) as soon as a pivot's magnitude is at most 2^-52: the optimizers treat that as a
// singular system. A and b are never changed.
bool SolveSymmetricNoPivot(const MatX& a, const VecX& b, VecX& x);

// The same solve on fixed-size matrices, which keeps small systems (a minimal fit solved many
// times over) off the heap; both sizes run the same arithmetic in the same order.
template <int N>
bool SolveSymmetricNoPivot(const Eigen::Matrix<double, N, N>& a, const Eigen::Matrix<double, N, 1>& b,
                           Eigen::Matrix<double, N, 1>& x);

namespace ldlt_detail {

template <class Matrix, class Vector>
bool Solve(const Matrix& a, const Vector& b, Vector& x) {
  const Eigen::Index n = a.rows();
  // Unit lower triangle L below the diagonal, D on the diagonal.
  Matrix ld = a.template triangularView<Eigen::Lower>();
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
  Vector y = b;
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

}  // namespace ldlt_detail

template <int N>
bool SolveSymmetricNoPivot(const Eigen::Matrix<double, N, N>& a, const Eigen::Matrix<double, N, 1>& b,
                           Eigen::Matrix<double, N, 1>& x) {
  return ldlt_detail::Solve(a, b, x);
}

}  // namespace tirn
