// The point costs of triangulation: exact derivatives for every class, weights per view, and the
// minimum at the true point.
#include "pose/residuals_point.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "support/derivative_check.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec2;
using tirn::Vec3;
using tirn::VecX;

// The focal factor scales the first two rows of [R | t], translation included, and leaves the
// third row alone, so row 2 times a homogeneous point is still the depth. The last row stays (0,
// 0, 0, 1).
Mat4 Camera(double yaw, const Vec3& t, double focal) {
  Mat4 p = Mat4::Identity();
  p.topLeftCorner<3, 3>() = tirn::RotationFromEulerZYX(0.1, yaw, -0.05);
  p.block<3, 1>(0, 3) = t;
  p.topRows<3>() = Eigen::Vector3d(focal, focal, 1.0).asDiagonal() * p.topRows<3>();
  return p;
}

// Divides by the depth, so the point must not lie in the plane where the third coordinate is zero.
Vec2 Project(const Mat4& p, const Vec3& x) { return (p.topRows<3>() * x.homogeneous()).hnormalized(); }

// Cameras are replaced but observations are appended, so fill a cost only once or the two lists
// stop matching by index. Weights are left to the caller.
template <class Cost>
void FillTwoViews(Cost& cost, const Vec3& point, const Vec2& offset) {
  cost.cameras = {Camera(0.0, Vec3(0, 0, 5), 1.0), Camera(0.3, Vec3(-1, 0.2, 5), 1.2)};
  for (const Mat4& p : cost.cameras) cost.observations.push_back(Project(p, point) + offset);
}

struct PointCostCase {
  std::string name;
  std::unique_ptr<ZAnyScaleFunction> cost;
};

// The base-class pointers let four unrelated cost classes run through the same checks.
std::vector<PointCostCase> PointCostCases(const Vec3& point, const Vec2& offset) {
  std::vector<PointCostCase> cases;
  auto linear = std::make_unique<ZReprojective_LinearExpress>();
  FillTwoViews(*linear, point, offset);
  linear->weights = {500.0, 900.0};
  auto reprojection = std::make_unique<ZReprojective_NonLinearExpress>();
  FillTwoViews(*reprojection, point, offset);
  reprojection->weights = {500.0, 900.0};
  auto known_p = std::make_unique<Rep_KnownP_Opt3DExpress>();
  FillTwoViews(*known_p, point, offset);
  auto known_h = std::make_unique<Rep_KnownH_Opt3DExpress>();
  const Mat4 a = Camera(0.0, Vec3(0, 0, 5), 1.0), b = Camera(0.3, Vec3(-1, 0.2, 5), 1.2);
  // Keeping only the 3x3 block drops the translation: the first view's depth is about 1.1 instead
  // of about 6.1. Scaling the point then leaves both projections unchanged, so these views fix a
  // ray through the origin, not a single point.
  known_h->cameras = {a.topLeftCorner<3, 3>(), b.topLeftCorner<3, 3>()};
  for (const Mat3& h : known_h->cameras) known_h->observations.push_back((h * point).hnormalized() + offset);
  cases.push_back({"algebraic", std::move(linear)});
  cases.push_back({"weighted reprojection", std::move(reprojection)});
  cases.push_back({"two cameras", std::move(known_p)});
  cases.push_back({"two homographies", std::move(known_h)});
  return cases;
}

TEST(PointCosts, DerivativesMatchCentralDifferences) {
  const Vec3 point(0.4, -0.3, 1.1);
  for (auto& row : PointCostCases(point, Vec2(0.01, -0.02))) {
    SCOPED_TRACE(row.name);
    VecX x(3);
    x << 0.5, -0.2, 0.9;  // away from the minimum, where the residual terms of the Hessian count
    EXPECT_TRUE(tirn::CheckCostDerivatives(*row.cost, x, 1e-6, 1e-6));
    // Outputs of the wrong size are resized or overwritten in their leading block.
    VecX g(9);
    row.cost->Gradient(x, g);
    EXPECT_EQ(g.size(), 3);
    // The 7.0 fill acts as a sentinel: the 3x3 Hessian must leave the extra row and column
    // untouched, so the corner still reads 7 afterwards.
    tirn::MatX h = tirn::MatX::Constant(4, 4, 7.0);
    row.cost->Hessian(x, h);
    EXPECT_EQ(h(3, 3), 7.0);
    // Exact equality, so the two triangles may not differ even by rounding.
    EXPECT_EQ(h(0, 1), h(1, 0));
  }
}

TEST(PointCosts, VanishAtTheTruePointOfExactObservations) {
  const Vec3 point(0.4, -0.3, 1.1);
  for (auto& row : PointCostCases(point, Vec2::Zero())) {
    SCOPED_TRACE(row.name);
    // Rounding leaves residuals near 1e-16, and even weighted by 900 their squares stay far below
    // 1e-20.
    EXPECT_NEAR(row.cost->Value(VecX(point)), 0.0, 1e-20);
  }
}

TEST(PointCosts, EachViewIsWeightedByItsOwnWeightSquared) {
  ZReprojective_NonLinearExpress cost;
  const Vec3 point(0.4, -0.3, 1.1);
  FillTwoViews(cost, point, Vec2(0.01, 0.0));  // both views 0.01 off in x
  cost.weights = {2.0, 3.0};
  // Each view adds (weight x 0.01) squared, giving 13e-4 with no factor of one half; unsquared
  // weights would give 5e-4.
  EXPECT_NEAR(cost.Value(VecX(point)), (4.0 + 9.0) * 1e-4, 1e-15);
  ZReprojective_LinearExpress linear;
  FillTwoViews(linear, point, Vec2(0.01, 0.0));
  linear.weights = {2.0, 3.0};
  // The algebraic residual is the reprojection residual times the depth r2.p of the view.
  double expected = 0.0;
  for (int i = 0; i < 2; ++i) {
    // For the first view the depth is about 6, so its 0.01 offset becomes an algebraic residual of
    // about 0.06.
    const double depth = (linear.cameras[i].row(2) * point.homogeneous())(0);
    expected += linear.weights[i] * linear.weights[i] * (0.01 * depth) * (0.01 * depth);
  }
  EXPECT_NEAR(linear.Value(VecX(point)), expected, 1e-13);
}

}  // namespace
