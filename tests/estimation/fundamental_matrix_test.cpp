// Fundamental matrix: symmetric epipolar cost and its derivatives, refinement, and the robust fit.
#include "estimation/fundamental_matrix.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Geometry>

#include "estimation/fundamental_ransac.h"
#include "estimation/residuals_epipolar.h"
#include "support/derivative_check.h"
#include "support/geometry_fixtures.h"

namespace {

using tirn::Mat3;
using tirn::Vec2;
using tirn::Vec3;
using tirn::VecX;
using tirn::testing::FeatureStore;

Mat3 Skew(const Vec3& t) {
  Mat3 S;
  S << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
  return S;
}

// Two calibrated views (normalised coordinates): the second camera is [R | t] relative to the
// first, so F = E = [t]x R.
struct TwoViews {
  Mat3 R;
  Vec3 t;
  Mat3 F;

  TwoViews() {
    R = Eigen::AngleAxisd(0.1, Vec3(0.2, 1.0, 0.1).normalized()).toRotationMatrix();
    t = Vec3(1.0, 0.1, 0.2);
    F = Skew(t) * R;
  }

  // Pairs of normalised points of world points in front of both cameras (a field of view of
  // about 60 degrees); a flagged outlier's second point is pushed 0.02 to 0.05 off its epipolar
  // line, ten times the distance the robust fits accept.
  void MakePairs(int n, double noise, const std::vector<bool>& inlier, uint32_t seed,
                 std::vector<Vec2>& p1, std::vector<Vec2>& p2) const {
    std::mt19937 rng(seed);
    for (int i = 0; i < n; ++i) {
      const Vec3 X(tirn::testing::Uniform(rng, -2.5, 2.5), tirn::testing::Uniform(rng, -2.5, 2.5),
                   tirn::testing::Uniform(rng, 3, 6));
      const Vec3 Y = R * X + t;
      p1.emplace_back(X.x() / X.z() + tirn::testing::Gaussian(rng, noise),
                      X.y() / X.z() + tirn::testing::Gaussian(rng, noise));
      Vec2 q(Y.x() / Y.z() + tirn::testing::Gaussian(rng, noise),
             Y.y() / Y.z() + tirn::testing::Gaussian(rng, noise));
      if (!inlier.empty() && !inlier[i]) {
        const Vec3 line = F * Vec3(X.x() / X.z(), X.y() / X.z(), 1.0);
        const double away = tirn::testing::Uniform(rng, 0.02, 0.05);
        q += away * line.head<2>().normalized() * (i % 2 ? 1.0 : -1.0);
      }
      p2.push_back(q);
    }
  }
};

VecX Entries(const Mat3& F) {
  VecX f(9);
  for (int k = 0; k < 9; ++k) f[k] = F(k / 3, k % 3);
  return f;
}

void Fill(ZEpipolarGeoFullExpress& cost, const std::vector<Vec2>& p1, const std::vector<Vec2>& p2) {
  for (size_t i = 0; i < p1.size(); ++i) cost.AddPair(p1[i].x(), p1[i].y(), p2[i].x(), p2[i].y());
}

// Symmetric epipolar distance written out independently of the cost class.
double SymmetricDistance(const Mat3& F, const std::vector<Vec2>& p1, const std::vector<Vec2>& p2) {
  double sum = 0.0;
  for (size_t i = 0; i < p1.size(); ++i) {
    const Vec3 a(p1[i].x(), p1[i].y(), 1.0), b(p2[i].x(), p2[i].y(), 1.0);
    const Vec3 l = F * a, m = F.transpose() * b;
    const double e = b.dot(l);
    sum += e * e / l.head<2>().squaredNorm() + e * e / m.head<2>().squaredNorm();
  }
  return sum;
}

TEST(EpipolarCost, ValueIsTheSymmetricDistanceAndIgnoresTheScaleOfF) {
  TwoViews views;
  std::vector<Vec2> p1, p2;
  views.MakePairs(30, 0.002, {}, 5, p1, p2);
  ZEpipolarGeoFullExpress cost;
  Fill(cost, p1, p2);
  const VecX f = Entries(views.F);
  const double c = cost.Value(f);
  EXPECT_NEAR(c, SymmetricDistance(views.F, p1, p2), 1e-15);
  EXPECT_GT(c, 0.0);
  EXPECT_NEAR(cost.Value(3.0 * f), c, 1e-12 * c);
  VecX g, g3;
  cost.Gradient(f, g);
  cost.Gradient(3.0 * f, g3);
  EXPECT_LT((g3 - g / 3.0).norm(), 1e-10 * g.norm());
}

TEST(EpipolarCost, GradientAndHessianMatchCentralDifferences) {
  TwoViews views;
  std::vector<Vec2> p1, p2;
  views.MakePairs(15, 0.003, {}, 6, p1, p2);
  ZEpipolarGeoFullExpress cost;
  Fill(cost, p1, p2);
  // Unit-norm F slightly away from the truth, so the terms that carry e matter.
  Mat3 F = views.F;
  F(0, 1) += 0.05;
  F(2, 0) -= 0.04;
  F /= F.norm();
  EXPECT_TRUE(tirn::CheckCostDerivatives(cost, Entries(F), 1e-5));
}

TEST(EpipolarCost, EntryF22HasTheClosedFormGradientAndHessian) {
  TwoViews views;
  std::vector<Vec2> p1, p2;
  views.MakePairs(10, 0.01, {}, 7, p1, p2);
  ZEpipolarGeoFullExpress cost;
  Fill(cost, p1, p2);
  const VecX f = Entries(views.F);
  double g22 = 0.0, h22 = 0.0;
  for (size_t i = 0; i < p1.size(); ++i) {
    const Vec3 a(p1[i].x(), p1[i].y(), 1.0), b(p2[i].x(), p2[i].y(), 1.0);
    const Vec3 l = views.F * a, m = views.F.transpose() * b;
    const double B = 1.0 / l.head<2>().squaredNorm() + 1.0 / m.head<2>().squaredNorm();
    g22 += 2.0 * b.dot(l) * B;
    h22 += 2.0 * B;
  }
  VecX g;
  tirn::MatX H;
  cost.Gradient(f, g);
  cost.Hessian(f, H);
  EXPECT_NEAR(g[8], g22, 1e-12 * std::abs(g22) + 1e-14);
  EXPECT_NEAR(H(8, 8), h22, 1e-12 * h22);
  EXPECT_TRUE(H.isApprox(H.transpose(), 0.0));
}

TEST(EpipolarRefinement, ExactMatrixHasZeroCostAndStays) {
  TwoViews views;
  std::vector<Vec2> p1, p2;
  views.MakePairs(20, 0.0, {}, 8, p1, p2);
  FeatureStore store;
  std::vector<FeatureCorrespondence> matches;
  for (size_t i = 0; i < p1.size(); ++i) matches.push_back(store.AddMatch(p1[i], p2[i]));
  EXPECT_LT(SymmetricDistance(views.F, p1, p2), 1e-25);
  FundmentalMatrix F(views.F);
  RefineFundamentalMatrix(matches, F);
  EXPECT_LT((F - views.F).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(EpipolarRefinement, LowersTheCostFromARoughStartOnNoisyData) {
  TwoViews views;
  std::vector<Vec2> p1, p2;
  views.MakePairs(100, 0.001, {}, 9, p1, p2);
  FeatureStore store;
  std::vector<FeatureCorrespondence> matches;
  for (size_t i = 0; i < p1.size(); ++i) matches.push_back(store.AddMatch(p1[i], p2[i]));
  Mat3 rough = views.F;
  rough(0, 2) += 0.05;
  rough(1, 1) -= 0.05;
  FundmentalMatrix F(rough);
  RefineFundamentalMatrix(matches, F);
  // The start is far off; the result fits the noisy pairs at least as well as the true matrix.
  const double truth = SymmetricDistance(views.F, p1, p2);
  EXPECT_GT(SymmetricDistance(rough, p1, p2), 10.0 * truth);
  EXPECT_LT(SymmetricDistance(F, p1, p2), truth);
}

TEST(FundamentalRansac, PointCountsBelowEightGiveNoEstimate) {
  TwoViews views;
  for (int n : {0, 5, 7}) {
    SCOPED_TRACE(n);
    std::vector<Vec2> p1, p2;
    views.MakePairs(n, 0.0, {}, 10, p1, p2);
    const tirn::FundamentalRansacResult fit = tirn::FitFundamentalRansac(p1, p2, 0.002, 0.95);
    EXPECT_FALSE(fit.found);
    EXPECT_TRUE(fit.inliers.empty());
    EXPECT_TRUE(fit.F.isZero(0.0));
  }
}

TEST(FundamentalRansac, FlagsThePlantedOutliersAtEveryPointCountFromEight) {
  // 8 to 14 pairs go through the library's least-median fit with the inlier test done here; 15 and
  // more through its RANSAC. Threshold 2 px at a focal length of 1000.
  TwoViews views;
  struct Case {
    int n;
    int outliers;
  };
  for (const Case c : {Case{9, 0}, Case{10, 1}, Case{12, 2}, Case{14, 2}, Case{15, 3}, Case{60, 18},
                       Case{300, 90}}) {
    SCOPED_TRACE(c.n);
    std::mt19937 rng(40 + c.n);
    std::vector<bool> inlier(c.n, true);
    for (int k = 0; k < c.outliers; ++k) inlier[(k * 7 + 3) % c.n] = false;
    std::vector<Vec2> p1, p2;
    views.MakePairs(c.n, 0.0002, inlier, 50 + c.n, p1, p2);
    const tirn::FundamentalRansacResult fit = tirn::FitFundamentalRansac(p1, p2, 0.002, 0.99);
    ASSERT_TRUE(fit.found);
    ASSERT_EQ(fit.inliers.size(), size_t(c.n));
    for (int i = 0; i < c.n; ++i) EXPECT_EQ(fit.inliers[i] != 0, inlier[i]) << "pair " << i;
    // With few pairs F is poorly determined away from them; with many it settles on the truth.
    if (c.n >= 60) {
      const Mat3 a = fit.F / fit.F.norm(), b = views.F / views.F.norm();
      EXPECT_LT(std::min((a - b).norm(), (a + b).norm()), 0.02);
    }
  }
}

TEST(FundamentalRansac, BuilderFromMatchesReturnsZeroWithoutAnEstimate) {
  TwoViews views;
  std::vector<Vec2> p1, p2;
  views.MakePairs(20, 0.0, {}, 12, p1, p2);
  FeatureStore store;
  std::vector<FeatureCorrespondence> matches;
  for (size_t i = 0; i < p1.size(); ++i) matches.push_back(store.AddMatch(p1[i], p2[i]));
  const FundmentalMatrix F = EstimateFundamentalMatrixFromMatches(matches);
  EXPECT_LT(SymmetricDistance(F, p1, p2), 1e-8);
  matches.resize(7);
  EXPECT_TRUE(EstimateFundamentalMatrixFromMatches(matches).isZero(0.0));
}

}  // namespace
