// Costs of one 3D point seen by cameras held fixed: the algebraic and the reprojection forms
// used to triangulate tracks, over 3x4 cameras or over 3x3 homographies.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/quotient_derivatives.h"
#include "estimation/residual_interfaces.h"

namespace tirn {

enum class PointResidualForm {
  // (r0.p - x r2.p, r1.p - y r2.p): linear in the point, so one undamped step solves it.
  kAlgebraic,
  // (r0.p / r2.p - x, r1.p / r2.p - y): the reprojection error in the cameras' image units.
  kReprojection,
};

// A whole cost for ZOptimizerLM over the point's three unknowns. With a 3x4 camera (held in the
// top rows of a 4x4) p = (X, Y, Z, 1); with a 3x3 homography p = (X, Y, Z) is a homogeneous
// point of the reference plane. View i adds weights[i]^2 times its two squared residuals; an
// empty weight list weighs every view 1. Gradient and Hessian are exact (the Hessian of the
// reprojection form includes each residual times the second derivative of its quotient).
// The caller sizes and fills the per-view lists, in one order.
template <class CameraMatrix, PointResidualForm kForm>
class FixedCameraPointCost : public ZAnyScaleFunction {
 public:
  std::vector<CameraMatrix> cameras;
  std::vector<Vec2> observations;
  std::vector<double> weights;

  double Value(const VecX& x) override;
  // Resized to 3 when its length differs, then overwritten.
  void Gradient(const VecX& x, VecX& out) override;
  // The leading 3 x 3 block of the caller's matrix is overwritten, symmetric.
  void Hessian(const VecX& x, MatX& out) override;

 private:
  ScalarDerivatives<3> Evaluate(const VecX& x) const;
  double WeightSquared(size_t view) const {
    return weights.empty() ? 1.0 : weights[view] * weights[view];
  }
};

extern template class FixedCameraPointCost<Mat4, PointResidualForm::kAlgebraic>;
extern template class FixedCameraPointCost<Mat4, PointResidualForm::kReprojection>;
extern template class FixedCameraPointCost<Mat3, PointResidualForm::kReprojection>;

}  // namespace tirn

// Weighted algebraic cost of a track's point over its observing frames' cameras; its minimum is
// the linear triangulation that starts the reprojection fit.
class ZReprojective_LinearExpress
    : public tirn::FixedCameraPointCost<tirn::Mat4, tirn::PointResidualForm::kAlgebraic> {};

// Weighted reprojection cost of a track's point over its observing frames' cameras.
class ZReprojective_NonLinearExpress
    : public tirn::FixedCameraPointCost<tirn::Mat4, tirn::PointResidualForm::kReprojection> {};

// Unweighted reprojection cost of a point seen by two projective or Euclidean cameras.
class Rep_KnownP_Opt3DExpress
    : public tirn::FixedCameraPointCost<tirn::Mat4, tirn::PointResidualForm::kReprojection> {};

// Unweighted reprojection cost of a homogeneous plane point seen through two homographies.
class Rep_KnownH_Opt3DExpress
    : public tirn::FixedCameraPointCost<tirn::Mat3, tirn::PointResidualForm::kReprojection> {};
