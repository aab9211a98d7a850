// Costs of a rotating camera with constant intrinsics: how far W = K K^T is from W ~ H W H^T over
// a list of inter-frame homographies, with exact gradient and Hessian.
#pragma once

#include <vector>

#include "estimation/math_types.h"
#include "estimation/residual_interfaces.h"

// Both costs: for each homography H (used as given, not normalised), M = H W H^T, c = M33 and
// R = W - M / c; the value is the sum of R_ij^2 over the eight entries other than (3, 3), so each
// off-diagonal difference counts twice. Dividing by c removes the scale of H. Nothing guards
// c = 0. The Hessian is the exact second-derivative matrix, not 2 J^T J, and need not be positive
// definite away from the solution. Callers append to `homographies` directly.

// Parameters (fx, fy, cx, cy) of K = [fx 0 cx; 0 fy cy; 0 0 1]: zero skew, free aspect.
class ZRotKKTConstant_AspectVar_SkewZero_Express : public ZAnyScaleFunction {
 public:
  double Value(const tirn::VecX& x) override;
  // Resized to 4 when its length differs, then replaced.
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  // The leading 4 x 4 block is replaced (a smaller matrix is enlarged first).
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  std::vector<tirn::Mat3> homographies;
};

// Parameters (w11, w12, w13, w22, w23) of the symmetric W with W33 = 1: any skew, and W is not
// kept positive definite.
class ZRotKKTConstant_NormExpress : public ZAnyScaleFunction {
 public:
  double Value(const tirn::VecX& x) override;
  // Resized to 5 when its length differs, then replaced.
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  // The leading 5 x 5 block is replaced (a smaller matrix is enlarged first).
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  std::vector<tirn::Mat3> homographies;
};
