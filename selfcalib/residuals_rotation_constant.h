// Costs of a rotating camera with constant intrinsics: how far W = K K^T is from W ~ H W H^T over
// a list of inter-frame homographies, with exact gradient and Hessian, for several
// parameterisations of K.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

// The normalised costs: for each homography H (used as given, not normalised), M = H W H^T, c = M33 and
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

// One parameter x0 = fx^2, the squared focal length in the units of the homographies, with the
// squared aspect ratio a2 = (fy / fx)^2 (1.0 until SetAspectRatio), the principal point at the
// origin and zero skew: W = diag(x0, a2 x0, 1). Per homography (used as given) M = H W H^T and
// the four residuals M01, M02, M12 and a2 M00 - M11, which vanish at the true x0 whatever the
// scale of H; they are affine in x0, so the cost is a quadratic polynomial whose minimum one
// undamped Newton step reaches, and a homography scaled by s weighs s^4 times as much.
class ZRotKKTConstant_AspectKnown_LinearExpress : public ZAnyScaleFunction {
 public:
  void SetAspectRatio(double a) { a2_ = a * a; }
  double Value(const tirn::VecX& x) override;
  // Resized to 1 when its length differs, then replaced.
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  // Entry (0, 0) is replaced (an empty matrix is enlarged first).
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  std::vector<tirn::Mat3> homographies;

 private:
  double a2_ = 1.0;
};

// One parameter x0 = fx^2 with K = [f 0 u; 0 a f v; 0 0 1], the aspect ratio a and the principal
// point (u, v) set before use: the normalised cost of W = [x0 + u^2, u v, u; u v, a2 x0 + v^2, v;
// u, v, 1].
class ZRotKKTConstant_StandardSimple_NonLinearExpress : public ZAnyScaleFunction {
 public:
  // Stores a * a as the squared aspect ratio and the principal point.
  void SetKnownIntrinsics(double a, double u, double v);
  double Value(const tirn::VecX& x) override;
  // Resized to 1 when its length differs, then replaced.
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  // Entry (0, 0) is replaced (an empty matrix is enlarged first).
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  std::vector<tirn::Mat3> homographies;

 private:
  double a2_ = 1.0;
  double u_ = 0.0;
  double v_ = 0.0;
};

// Parameters (f, u, v) of K = [f 0 u; 0 f v; 0 0 1]: unit aspect ratio and zero skew, the
// normalised cost.
class ZRotKKTConstant_Skewzero_Express : public ZAnyScaleFunction {
 public:
  double Value(const tirn::VecX& x) override;
  // Resized to 3 when its length differs, then replaced.
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  // The leading 3 x 3 block is replaced (a smaller matrix is enlarged first).
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  std::vector<tirn::Mat3> homographies;
};

namespace tirn {

// The linear cost over `homographies` at x0 with the squared aspect ratio a2 (see
// ZRotKKTConstant_AspectKnown_LinearExpress); with a2 = 1 it is also the common squared focal
// factor of the varying-focal calibration. Adds the derivative and the (exact) second derivative
// in x0 to *gradient and *hessian when they are given; returns the value.
double LinearKKTCost(const std::vector<Mat3>& homographies, double x0, double a2,
                     double* gradient, double* hessian);

}  // namespace tirn
