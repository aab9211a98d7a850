// Costs of the absolute dual quadric of a projective reconstruction: how far each camera's image
// of the quadric, w = P Q P^T, is from K K^T of a camera with zero skew, its principal point at
// the origin and a known aspect ratio.
#pragma once

#include <array>
#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

// The five parameters (x0, x1, x2, x3, x4) and the squared aspect ratio v make up
//   Q = [x0 0 0 x1; 0 v*x0 0 x2; 0 0 1 x3; x1 x2 x3 x4],
// whose upper-left block diag(x0, v x0, 1) is K K^T of a camera with focal length sqrt(x0) in the
// units of the projective cameras; (x1, x2, x3) carries the plane at infinity. Q(2,2) = 1 fixes
// the scale. Each entry of w is affine in the parameters, so the two linear costs are quadratic
// and one undamped Newton step reaches their minimum.
//
// Cameras are 4x4 matrices whose first three rows are P; the fourth row is never read. Weight
// list k holds the weight w(k+1) of every camera: entry i belongs to camera i. The lists are read
// with checked access, so a list shorter than the camera list makes the evaluation throw
// std::out_of_range; longer lists are read only as far as there are cameras. Gradient and Hessian
// clear the first five entries (the leading 5x5 block) of their output and add to it; they do not
// resize it. Nothing guards a zero denominator of the ratio form: the cost is then not finite.

// Aspect, skew and principal point, four weights each used squared:
//   sum of w1^2 (v w00 - w11)^2 + w2^2 w01^2 + w3^2 w02^2 + w4^2 w12^2.
class ZFreeKKT_LinearExpress : public ZAnyScaleFunction {
 public:
  void SetSquaredAspect(double v) { squared_aspect_ = v; }
  double squared_aspect() const { return squared_aspect_; }
  // Appends a camera and one entry to every weight list.
  void AddCamera(const tirn::Mat4& camera, const std::array<double, 4>& camera_weights);

  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  std::vector<tirn::Mat4> cameras;
  std::array<std::vector<double>, 4> weights;

 private:
  double squared_aspect_ = 1.0;
};

// The linear terms plus two that hold the focal length near 1, five weights each used squared:
//   sum of w1^2 ((w00 - w22)^2 + (w11 - v w22)^2) + w2^2 (v w00 - w11)^2
//          + w3^2 w01^2 + w4^2 w02^2 + w5^2 w12^2.
// Scaling one camera by s scales its part by s^4.
class ZFreeKKT_Limit_LinearExpress : public ZAnyScaleFunction {
 public:
  void SetSquaredAspect(double v) { squared_aspect_ = v; }
  double squared_aspect() const { return squared_aspect_; }
  void AddCamera(const tirn::Mat4& camera, const std::array<double, 5>& camera_weights);

  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  std::vector<tirn::Mat4> cameras;
  std::array<std::vector<double>, 5> weights;

 private:
  double squared_aspect_ = 1.0;
};

// The same five conditions as ratios of entries of w, so a camera's scale drops out; the weights
// are used as given (a weight c here plays the part of sqrt(c) in the linear forms). With
// rho(a, b) = (a/b - 1)^2 + (b/a - 1)^2:
//   sum of w1 (rho(w00, w22) + rho(w11, w22)) + w2 rho(v w00, w11)
//          + (w3 w01^2 + w4 w02^2 + w5 w12^2) / w22^2.
// The Hessian is the full second derivative, not its Gauss-Newton part.
class ZFreeKKT_Limit_NonLinearExpress : public ZAnyScaleFunction {
 public:
  void SetSquaredAspect(double v) { squared_aspect_ = v; }
  double squared_aspect() const { return squared_aspect_; }
  void AddCamera(const tirn::Mat4& camera, const std::array<double, 5>& camera_weights);

  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  std::vector<tirn::Mat4> cameras;
  std::array<std::vector<double>, 5> weights;

 private:
  double squared_aspect_ = 1.0;
};

namespace tirn {

// Q of the parameters x[0..4] with the squared aspect ratio v.
Mat4 AbsoluteQuadric(const VecX& x, double squared_aspect = 1.0);

}  // namespace tirn
