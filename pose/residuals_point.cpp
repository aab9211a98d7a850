// Costs of one 3D point seen by cameras held fixed.
#include "pose/residuals_point.h"

#include "estimation/quotient_derivatives.h"

namespace tirn {

namespace {

// Row k of the camera applied to the point: a 3x4 camera adds its fourth column (the point's
// homogeneous 1), a homography has none.
template <class CameraMatrix>
double CameraRowValue(const CameraMatrix& camera, int k, const Vec3& p) {
  double value = camera(k, 0) * p[0] + camera(k, 1) * p[1] + camera(k, 2) * p[2];
  // Decided at compile time, so the 3x3 instantiation contains no access to a fourth column it
  // does not have.
  if constexpr (CameraMatrix::ColsAtCompileTime == 4) value += camera(k, 3);
  return value;
}

// The same row with its (constant) gradient; its Hessian is zero.
template <class CameraMatrix>
ScalarDerivatives<3> CameraRow(const CameraMatrix& camera, int k, const Vec3& p) {
  ScalarDerivatives<3> row;
  row.value = CameraRowValue(camera, k, p);
  // A camera row is linear in the point, so its first three entries are the gradient wherever the
  // point lies; the fourth entry is constant and drops out.
  row.gradient << camera(k, 0), camera(k, 1), camera(k, 2);
  return row;
}

}  // namespace

template <class CameraMatrix, PointResidualForm kForm>
double FixedCameraPointCost<CameraMatrix, kForm>::Value(const VecX& x) {
  const Vec3 p(x[0], x[1], x[2]);
  double value = 0.0;
  for (size_t i = 0; i < cameras.size(); ++i) {
    const double r2 = CameraRowValue(cameras[i], 2, p);
    double sum = 0.0;
    for (int k = 0; k < 2; ++k) {
      const double rk = CameraRowValue(cameras[i], k, p);
      const double o = observations[i][k];
      // The algebraic residual is the reprojection residual times r2. With rk = 2, r2 = 4 and o =
      // 0.4 they are 2 - 1.6 = 0.4 and 0.5 - 0.4 = 0.1. Evaluate must use the same two forms as
      // this line.
      const double e = kForm == PointResidualForm::kAlgebraic ? rk - o * r2 : rk / r2 - o;
      sum += e * e;
    }
    // The weight enters squared: a view of weight 0.5 counts a quarter as much as one of weight 1.
    value += WeightSquared(i) * sum;
  }
  return value;
}

template <class CameraMatrix, PointResidualForm kForm>
ScalarDerivatives<3> FixedCameraPointCost<CameraMatrix, kForm>::Evaluate(const VecX& x) const {
  const Vec3 p(x[0], x[1], x[2]);
  ScalarDerivatives<3> cost;
  for (size_t i = 0; i < cameras.size(); ++i) {
    const ScalarDerivatives<3> r2 = CameraRow(cameras[i], 2, p);
    for (int k = 0; k < 2; ++k) {
      const ScalarDerivatives<3> rk = CameraRow(cameras[i], k, p);
      const double o = observations[i][k];
      if constexpr (kForm == PointResidualForm::kAlgebraic) {
        // Only value and gradient are filled in, because a difference of two linear rows has no
        // second derivative.
        ScalarDerivatives<3> e;
        e.value = rk.value - o * r2.value;
        e.gradient = rk.gradient - o * r2.gradient;
        // The observation is already subtracted inside e, hence the target 0.
        AddSquaredResidual(e, 0.0, WeightSquared(i), cost);
      } else {
        // The observation is a constant, so it can be passed as the target and leaves the
        // quotient's derivatives unchanged.
        AddSquaredResidual(QuotientDerivatives(rk, r2), o, WeightSquared(i), cost);
      }
    }
  }
  return cost;
}

template <class CameraMatrix, PointResidualForm kForm>
void FixedCameraPointCost<CameraMatrix, kForm>::Gradient(const VecX& x, VecX& out) {
  if (out.size() != 3) out.resize(3);
  out = Evaluate(x).gradient;
}

template <class CameraMatrix, PointResidualForm kForm>
void FixedCameraPointCost<CameraMatrix, kForm>::Hessian(const VecX& x, MatX& out) {
  // Unlike the gradient, the matrix is not resized, so it must arrive with at least three rows and
  // columns.
  out.topLeftCorner<3, 3>() = Evaluate(x).hessian;
}

// The member definitions live in this source file, so a further combination of camera and form
// needs a line here and a matching extern declaration in the header; otherwise its users do not
// link.
template class FixedCameraPointCost<Mat4, PointResidualForm::kAlgebraic>;
template class FixedCameraPointCost<Mat4, PointResidualForm::kReprojection>;
template class FixedCameraPointCost<Mat3, PointResidualForm::kReprojection>;

}  // namespace tirn
