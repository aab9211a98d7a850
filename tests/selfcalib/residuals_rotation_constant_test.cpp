// The constant-intrinsics rotation costs vanish at the true K K^T, ignore the scale of each
// homography (the linear one weighs it by its fourth power), have exact derivatives, and agree
// with each other where their parameterisations meet.
#include "selfcalib/residuals_rotation_constant.h"

#include <gtest/gtest.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "support/derivative_check.h"

namespace {

using tirn::Mat3;
using tirn::MatX;
using tirn::Vec3;
using tirn::VecX;

Mat3 Intrinsics(double fx, double fy, double cx, double cy, double skew = 0.0) {
  Mat3 K;
  K << fx, skew, cx, 0.0, fy, cy, 0.0, 0.0, 1.0;
  return K;
}

// a K R K^-1 with a different rotation and a different non-zero factor a (negative included) each.
std::vector<Mat3> RotatingCameraHomographies(const Mat3& K) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  const double factors[] = {1.0, -0.5, 3.0, 1e-3, 250.0};
  std::vector<Mat3> list;
  for (double a : factors) {
    const Vec3 axis = Vec3(unit(rng), unit(rng), unit(rng)).normalized();
    const Mat3 R = Eigen::AngleAxisd(0.3 * unit(rng) + 0.35, axis).toRotationMatrix();
    list.push_back(a * K * R * K.inverse());
  }
  return list;
}

VecX ZeroSkewParameters(double fx, double fy, double cx, double cy) {
  VecX x(4);
  x << fx, fy, cx, cy;
  return x;
}

// (w11, w12, w13, w22, w23) of K K^T.
VecX KKTEntries(const Mat3& K) {
  const Mat3 W = K * K.transpose();
  VecX x(5);
  x << W(0, 0), W(0, 1), W(0, 2), W(1, 1), W(1, 2);
  return x;
}

// Value and gradient at x, each against its size 1% away from x, where the cost is clearly
// positive: rounding in W (entries near 1e6) leaves far more than 0 but far less than that.
template <class Cost>
void ExpectStationaryAt(Cost& cost, const VecX& x) {
  const VecX away = x * 1.01;
  VecX g_at, g_away;
  cost.Gradient(x, g_at);
  cost.Gradient(away, g_away);
  EXPECT_GT(cost.Value(away), 1e-3);
  EXPECT_LT(cost.Value(x), 1e-16 * cost.Value(away));
  EXPECT_LT(g_at.norm(), 1e-8 * g_away.norm());
}

TEST(RotationKKTConstant, ValueAndGradientVanishAtTheTrueIntrinsics) {
  const Mat3 K = Intrinsics(820.0, 760.0, 330.0, 250.0);
  ZRotKKTConstant_AspectVar_SkewZero_Express skew_zero;
  skew_zero.homographies = RotatingCameraHomographies(K);
  ZRotKKTConstant_NormExpress norm;
  norm.homographies = skew_zero.homographies;
  ExpectStationaryAt(skew_zero, ZeroSkewParameters(820.0, 760.0, 330.0, 250.0));
  ExpectStationaryAt(norm, KKTEntries(K));
}

TEST(RotationKKTConstant, FreeEntriesFitASkewedCameraThatTheZeroSkewCostCannot) {
  const Mat3 K = Intrinsics(820.0, 760.0, 330.0, 250.0, 40.0);
  ZRotKKTConstant_NormExpress norm;
  norm.homographies = RotatingCameraHomographies(K);
  ZRotKKTConstant_AspectVar_SkewZero_Express skew_zero;
  skew_zero.homographies = norm.homographies;
  ExpectStationaryAt(norm, KKTEntries(K));
  EXPECT_GT(skew_zero.Value(ZeroSkewParameters(820.0, 760.0, 330.0, 250.0)), 1e-3);
}

TEST(RotationKKTConstant, ScalingAHomographyChangesNothing) {
  ZRotKKTConstant_AspectVar_SkewZero_Express a, b;
  a.homographies = RotatingCameraHomographies(Intrinsics(900.0, 700.0, 300.0, 260.0));
  b.homographies = a.homographies;
  b.homographies[1] *= -7.5;
  b.homographies[3] *= 1e-4;
  const VecX x = ZeroSkewParameters(820.0, 760.0, 330.0, 250.0);
  EXPECT_NEAR(a.Value(x), b.Value(x), 1e-10 * a.Value(x));
  VecX ga, gb;
  a.Gradient(x, ga);
  b.Gradient(x, gb);
  EXPECT_LT((ga - gb).norm(), 1e-9 * ga.norm());
  MatX ha = MatX::Zero(4, 4), hb = MatX::Zero(4, 4);
  a.Hessian(x, ha);
  b.Hessian(x, hb);
  EXPECT_LT((ha - hb).norm(), 1e-9 * ha.norm());
}

TEST(RotationKKTConstant, FreeEntriesAtTheMappedPointEqualTheZeroSkewCost) {
  // Away from the solution, with one homography of another camera in the list.
  ZRotKKTConstant_AspectVar_SkewZero_Express skew_zero;
  skew_zero.homographies = RotatingCameraHomographies(Intrinsics(900.0, 700.0, 300.0, 260.0));
  ZRotKKTConstant_NormExpress norm;
  norm.homographies = skew_zero.homographies;
  const double fx = 820.0, fy = 760.0, cx = 330.0, cy = 250.0;
  VecX x5(5);
  x5 << fx * fx + cx * cx, cx * cy, cx, fy * fy + cy * cy, cy;
  const double expected = skew_zero.Value(ZeroSkewParameters(fx, fy, cx, cy));
  EXPECT_GT(expected, 1.0);
  EXPECT_NEAR(norm.Value(x5), expected, 1e-10 * expected);
}

TEST(RotationKKTConstant, FocalLengthsEnterOnlyThroughTheirSquares) {
  ZRotKKTConstant_AspectVar_SkewZero_Express cost;
  cost.homographies = RotatingCameraHomographies(Intrinsics(900.0, 700.0, 300.0, 260.0));
  const VecX x = ZeroSkewParameters(820.0, 760.0, 330.0, 250.0);
  const VecX mirrored = ZeroSkewParameters(-820.0, 760.0, 330.0, 250.0);
  EXPECT_DOUBLE_EQ(cost.Value(x), cost.Value(mirrored));
  VecX g, gm;
  cost.Gradient(x, g);
  cost.Gradient(mirrored, gm);
  EXPECT_DOUBLE_EQ(gm[0], -g[0]);
  EXPECT_DOUBLE_EQ(gm[1], g[1]);
}

TEST(RotationKKTConstant, OneHomographyGivesTheSquaredFrobeniusNormOfTheDifference) {
  ZRotKKTConstant_AspectVar_SkewZero_Express cost;
  Mat3 H;
  H << 1.1, 0.2, 30.0, -0.1, 0.9, 12.0, 1e-4, 2e-4, 1.0;
  cost.homographies = {H};
  const Mat3 K = Intrinsics(820.0, 760.0, 330.0, 250.0);
  const Mat3 W = K * K.transpose();
  const Mat3 M = H * W * H.transpose();
  const double expected = (W - M / M(2, 2)).squaredNorm();
  EXPECT_NEAR(cost.Value(ZeroSkewParameters(820.0, 760.0, 330.0, 250.0)), expected, 1e-9 * expected);
}

TEST(RotationKKTConstant, OutputsAreSizedAndReplacedAndAnEmptyListGivesZeros) {
  ZRotKKTConstant_AspectVar_SkewZero_Express skew_zero;
  ZRotKKTConstant_NormExpress norm;
  const VecX x4 = ZeroSkewParameters(820.0, 760.0, 330.0, 250.0);
  VecX x5(5);
  x5 << 1.0, 0.1, 0.2, 1.0, 0.3;
  for (Eigen::Index length : {0, 4, 7}) {
    VecX g = VecX::Constant(length, 9.0);
    skew_zero.Gradient(x4, g);
    EXPECT_EQ(g, VecX::Zero(4));
    g = VecX::Constant(length, 9.0);
    norm.Gradient(x5, g);
    EXPECT_EQ(g, VecX::Zero(5));
  }
  MatX h = MatX::Constant(6, 6, 9.0);
  norm.Hessian(x5, h);
  EXPECT_EQ(h.topLeftCorner(5, 5), MatX::Zero(5, 5));
  EXPECT_EQ(h(5, 5), 9.0);  // outside the block: untouched
  EXPECT_EQ(skew_zero.Value(x4), 0.0);

  skew_zero.homographies = RotatingCameraHomographies(Intrinsics(900.0, 700.0, 300.0, 260.0));
  MatX stale = MatX::Constant(4, 4, 1e30);
  skew_zero.Hessian(x4, stale);
  MatX fresh = MatX::Zero(4, 4);
  skew_zero.Hessian(x4, fresh);
  EXPECT_EQ(stale, fresh);
  EXPECT_EQ(fresh, fresh.transpose());
}

// The three one-K costs of a list of homographies, each at parameters away from its solution.
struct ConstantCostRow {
  std::string name;
  std::unique_ptr<ZAnyScaleFunction> cost;
  VecX at;
  double step;  // of the central differences, after the size of the parameters
};

std::vector<ConstantCostRow> ConstantIntrinsicsCostRows(const std::vector<Mat3>& homographies) {
  std::vector<ConstantCostRow> rows;
  auto linear = std::make_unique<ZRotKKTConstant_AspectKnown_LinearExpress>();
  linear->SetAspectRatio(1.1);
  linear->homographies = homographies;
  // A quadratic: a wide step loses nothing and keeps the rounding of its large terms small.
  rows.push_back({"AspectKnown_Linear", std::move(linear), VecX::Constant(1, 0.8), 1e-2});
  auto standard = std::make_unique<ZRotKKTConstant_StandardSimple_NonLinearExpress>();
  standard->SetKnownIntrinsics(0.93, 310.0, 240.0);
  standard->homographies = homographies;
  rows.push_back({"StandardSimple_NonLinear", std::move(standard), VecX::Constant(1, 7.1e5), 0.7});
  auto skew_zero = std::make_unique<ZRotKKTConstant_Skewzero_Express>();
  skew_zero->homographies = homographies;
  VecX fuv(3);
  fuv << 870.0, 310.0, 240.0;
  rows.push_back({"Skewzero", std::move(skew_zero), fuv, 1e-3});
  return rows;
}

TEST(ConstantIntrinsicsCosts, DerivativesAreExactAwayFromTheSolution) {
  // Pixel homographies and normalised ones (K0^-1 H K0 of a camera 10% longer than K0) in one
  // list, so that every cost sees terms far from zero.
  const Mat3 K = Intrinsics(820.0, 760.0, 330.0, 250.0);
  std::vector<Mat3> list = RotatingCameraHomographies(K);
  for (const Mat3& H : RotatingCameraHomographies(Intrinsics(1.1, 1.1, 0.0, 0.0)))
    list.push_back(H);
  for (ConstantCostRow& row : ConstantIntrinsicsCostRows(list)) {
    SCOPED_TRACE(row.name);
    EXPECT_GT(row.cost->Value(row.at), 1e-3);
    EXPECT_TRUE(tirn::CheckCostDerivatives(*row.cost, row.at, 1e-5, row.step));
  }
}

TEST(ConstantIntrinsicsCosts, EmptyListGivesZerosAndAnIdentityHomographyCostsNothing) {
  for (ConstantCostRow& row : ConstantIntrinsicsCostRows({})) {
    SCOPED_TRACE(row.name);
    const Eigen::Index n = row.at.size();
    EXPECT_EQ(row.cost->Value(row.at), 0.0);
    VecX g = VecX::Constant(n, 9.0);
    MatX h = MatX::Constant(n, n, 9.0);
    row.cost->Gradient(row.at, g);
    row.cost->Hessian(row.at, h);
    EXPECT_EQ(g, VecX::Zero(n));
    EXPECT_EQ(h, MatX::Zero(n, n));
  }
  for (ConstantCostRow& row : ConstantIntrinsicsCostRows({Mat3::Identity()})) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.cost->Value(row.at), 0.0);
    EXPECT_EQ(row.cost->Value(row.at * 1.7), 0.0);
  }
}

TEST(ConstantIntrinsicsCosts, VanishAtTheGeneratingIntrinsics) {
  // The linear cost: principal point at the origin and the aspect ratio set.
  ZRotKKTConstant_AspectKnown_LinearExpress linear;
  linear.SetAspectRatio(0.9);
  linear.homographies = RotatingCameraHomographies(Intrinsics(1.3, 0.9 * 1.3, 0.0, 0.0));
  const double linear_away = linear.Value(VecX::Constant(1, 1.3 * 1.3 * 1.01));
  EXPECT_GT(linear_away, 1e-9);
  EXPECT_LT(linear.Value(VecX::Constant(1, 1.3 * 1.3)), 1e-12 * linear_away);

  ZRotKKTConstant_StandardSimple_NonLinearExpress standard;
  standard.SetKnownIntrinsics(760.0 / 820.0, 330.0, 250.0);
  standard.homographies = RotatingCameraHomographies(Intrinsics(820.0, 760.0, 330.0, 250.0));
  ExpectStationaryAt(standard, VecX::Constant(1, 820.0 * 820.0));

  ZRotKKTConstant_Skewzero_Express skew_zero;
  skew_zero.homographies = RotatingCameraHomographies(Intrinsics(820.0, 820.0, 330.0, 250.0));
  VecX fuv(3);
  fuv << 820.0, 330.0, 250.0;
  ExpectStationaryAt(skew_zero, fuv);
}

TEST(ConstantIntrinsicsCosts, DoublingAHomographyWeighsALinearTermSixteenTimesAndNoOtherCost) {
  const std::vector<Mat3> list = {RotatingCameraHomographies(Intrinsics(900.0, 870.0, 300.0, 260.0))[2]};
  std::vector<Mat3> doubled = list;
  doubled[0] *= 2.0;
  std::vector<ConstantCostRow> plain = ConstantIntrinsicsCostRows(list);
  std::vector<ConstantCostRow> twice = ConstantIntrinsicsCostRows(doubled);
  const double factors[] = {16.0, 1.0, 1.0};
  for (size_t i = 0; i < plain.size(); ++i) {
    SCOPED_TRACE(plain[i].name);
    const double value = plain[i].cost->Value(plain[i].at);
    EXPECT_GT(value, 0.0);
    EXPECT_NEAR(twice[i].cost->Value(plain[i].at), factors[i] * value, 1e-10 * factors[i] * value);
  }
}

TEST(ConstantIntrinsicsCosts, TheLinearCostIsAParabolaThatOneNewtonStepSolves) {
  // Homographies normalised by a K0 whose focal length is 1/1.2 of the true one: the minimum
  // is the square of the factor, 1.44, from any start.
  const Mat3 K = Intrinsics(1.2, 1.2, 0.0, 0.0);
  ZRotKKTConstant_AspectKnown_LinearExpress linear;
  linear.homographies = RotatingCameraHomographies(K);
  for (double start : {1.0, -3.0, 50.0}) {
    SCOPED_TRACE(start);
    VecX x = VecX::Constant(1, start);
    VecX g;
    MatX h;
    linear.Gradient(x, g);
    linear.Hessian(x, h);
    EXPECT_NEAR(x[0] - g[0] / h(0, 0), 1.44, 1e-9);
  }
}

}  // namespace

