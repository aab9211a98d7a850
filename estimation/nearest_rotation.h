// The nearest rotation to a 3x3 matrix, fitted as an unnormalised quaternion.
#pragma once

#include <array>
#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

// Cost of the quaternion fit over the parameters (w, x, y, z):
//   E(q) = sum over rows 0, 1 of (R_rc(q) - M_rc)^2 + weight * sum over c of (R_2c(q) - M_2c)^2,
// where R(q) is the rotation formula without normalisation (R00 = w^2 + x^2 - y^2 - z^2, ...), so
// every entry is a quadratic form q^T A q and |q|^2 is the scale of R(q). Gradient and Hessian are
// exact, the Hessian including the residual-weighted second derivatives.
class ZRotOrthogonalWeightExpress : public ZAnyScaleFunction {
 public:
  ZRotOrthogonalWeightExpress();

  // Copies the target matrix and the weight of its third row.
  void SetTarget(const tirn::Mat3& target, double weight);

  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

 private:
  void GatherVariables(const tirn::VecX& x);
  // Row weight of entry (r, c).
  double EntryWeight(int r) const { return r == 2 ? weight_ : 1.0; }

  tirn::Mat3 target_ = tirn::Mat3::Zero();
  tirn::Vec4 q_ = tirn::Vec4::Zero();  // w, x, y, z
  double weight_ = 1.0;
  std::vector<int> indices_;
};

// Replaces `m` by the nearest rotation: a quaternion is started from `m` (Shoemake's conversion),
// fitted to the nine entries by ZOptimizerLM (10 iterations, stopped once the gradient norm is
// below 1e-20) with `weight` on the third row, normalised and turned back into a matrix. Returns
// the squared norm of the fitted quaternion before normalisation: the scale separating `m` from
// the rotation. A quaternion whose length is 2^-52 or less (or not a number) becomes zero, and
// the identity is written.
double NearestRotation(tirn::Mat3& m, double weight);
