// Exact first and second derivatives of a quotient a / c of two differentiable values (a projected
// coordinate) and of the weighted squared residual built on it.
#pragma once

#include "base/math_types.h"

namespace tirn {

// A scalar function of N unknowns with its gradient and Hessian.
template <int N>
struct ScalarDerivatives {
  double value = 0.0;
  Eigen::Matrix<double, N, 1> gradient = Eigen::Matrix<double, N, 1>::Zero();
  Eigen::Matrix<double, N, N> hessian = Eigen::Matrix<double, N, N>::Zero();
};

// q = a / c: dq = (da - q dc) / c and d2q = (d2a - q d2c - dq dc^T - dc dq^T) / c, which follow
// from differentiating q c = a twice.
template <int N>
ScalarDerivatives<N> QuotientDerivatives(const ScalarDerivatives<N>& a,
                                         const ScalarDerivatives<N>& c) {
  ScalarDerivatives<N> q;
  q.value = a.value / c.value;
  q.gradient = (a.gradient - q.value * c.gradient) / c.value;
  q.hessian = (a.hessian - q.value * c.hessian - q.gradient * c.gradient.transpose() -
               c.gradient * q.gradient.transpose()) /
              c.value;
  return q;
}

// Adds weight^2 (q - observed)^2 to a cost together with its exact gradient and Hessian: the
// Hessian includes the residual times d2q, not only the Gauss-Newton product.
template <int N>
void AddSquaredResidual(const ScalarDerivatives<N>& q, double observed, double weight_squared,
                        ScalarDerivatives<N>& cost) {
  const double e = q.value - observed;
  cost.value += weight_squared * e * e;
  cost.gradient += 2.0 * weight_squared * e * q.gradient;
  cost.hessian += 2.0 * weight_squared * (q.gradient * q.gradient.transpose() + e * q.hessian);
}

}  // namespace tirn
