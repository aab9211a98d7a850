// The nearest rotation: exact rotations, scaled rotations, the row weight, the collapse rule and
// the cost's derivatives.
#include "estimation/nearest_rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/derivative_check.h"

namespace {

using tirn::Mat3;
using tirn::VecX;

Mat3 ExampleRotation() { return tirn::RotationFromEulerZYX(0.4, -1.1, 2.3); }

TEST(NearestRotation, AnExactRotationComesBackWithScaleOne) {
  // Rotations with a positive trace and with each of the three largest-diagonal branches.
  const Mat3 rotations[] = {ExampleRotation(), tirn::RotationFromEulerZYX(3.0, 0.1, 0.0),
                            tirn::RotationFromEulerZYX(0.0, 3.0, 0.1),
                            tirn::RotationFromEulerZYX(0.1, 0.0, 3.0)};
  for (const Mat3& r : rotations) {
    Mat3 m = r;
    const double scale = NearestRotation(m, 0.1);
    EXPECT_NEAR(scale, 1.0, 1e-14);
    EXPECT_LT((m - r).cwiseAbs().maxCoeff(), 1e-14);
  }
}

TEST(NearestRotation, AScaledRotationGivesTheRotationAndRoughlyTheScale) {
  for (double k : {0.2, 0.9, 3.0, 50.0}) {
    SCOPED_TRACE(k);
    Mat3 m = k * ExampleRotation();
    const double scale = NearestRotation(m, 1.0);
    EXPECT_LT((m - ExampleRotation()).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_NEAR(scale, k, 1e-9 * k);
    EXPECT_NEAR(m.determinant(), 1.0, 1e-14);
  }
}

TEST(NearestRotation, TheWeightActsOnTheThirdRowOnly) {
  // A rotation whose third row is replaced by zeros. R(q) = s Rot with s = |q|^2, so the cost is
  // (2 + weight) s^2 - 4 s + 2: the rotation is found whatever the weight, and the scale
  // 2 / (2 + weight) shows how much the zero row counted.
  for (double weight : {0.0, 0.1, 1.0}) {
    SCOPED_TRACE(weight);
    Mat3 m = ExampleRotation();
    m.row(2).setZero();
    const double scale = NearestRotation(m, weight);
    EXPECT_LT((m - ExampleRotation()).cwiseAbs().maxCoeff(), 1e-9);
    EXPECT_NEAR(scale, 2.0 / (2.0 + weight), 1e-9);
  }
}

TEST(NearestRotation, ACollapsedFitGivesTheIdentity) {
  Mat3 m = Mat3::Constant(std::numeric_limits<double>::quiet_NaN());
  const double scale = NearestRotation(m, 0.1);
  EXPECT_TRUE(std::isnan(scale));
  EXPECT_EQ(m, Mat3::Identity());
}

TEST(ZRotOrthogonalWeightExpress, ExactDerivativesIncludingTheResidualTerms) {
  ZRotOrthogonalWeightExpress cost;
  Mat3 target = 1.7 * ExampleRotation();
  target(0, 1) += 0.3;
  for (double weight : {0.0, 0.1, 1.0}) {
    cost.SetTarget(target, weight);
    VecX q(4);
    q << 0.3, -0.8, 0.5, 0.2;
    EXPECT_TRUE(tirn::CheckCostDerivatives(cost, q, 1e-7)) << weight;
  }
  // The (w, w) entry written out: 24w^2 + 8x^2 + 8y^2 + 8z^2 - 4M00 - 4M11
  // + weight (8w^2 + 8x^2 + 8y^2 + 4(w^2 - x^2 - y^2 + z^2 - M22)).
  const double weight = 0.1, w = 0.3, x = -0.8, y = 0.5, z = 0.2;
  cost.SetTarget(target, weight);
  VecX q(4);
  q << w, x, y, z;
  tirn::MatX h = tirn::MatX::Constant(4, 4, 99.0);
  cost.Hessian(q, h);
  const double expected = 24 * w * w + 8 * x * x + 8 * y * y + 8 * z * z - 4 * target(0, 0) -
                          4 * target(1, 1) +
                          weight * (8 * w * w + 8 * x * x + 8 * y * y +
                                    4 * (w * w - x * x - y * y + z * z - target(2, 2)));
  EXPECT_NEAR(h(0, 0), expected, 1e-12);
  VecX g(9);
  cost.Gradient(q, g);
  EXPECT_EQ(g.size(), 4);
}

}  // namespace
