// The relative-pose cost of two views: exact derivatives, the closed forms of pure translations,
// the scale of t and the empty cost.
#include "solve/residuals_epipolar.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "support/derivative_check.h"
#include "support/geometry_fixtures.h"

namespace {

using tirn::Mat3;
using tirn::MatX;
using tirn::Vec3;
using tirn::VecX;

// The layout is the one EpipolarPairs reads back: three angles for RotationFromEulerZYX in that
// argument order, then the translation in the last three entries.
VecX RelativePose(double ax, double ay, double az, double tx, double ty, double tz) {
  VecX x(6);
  x << ax, ay, az, tx, ty, tz;
  return x;
}

// Pairs of normalised points: the images of random points in front of both cameras of `truth`,
// with `noise` added in normalised units.
struct EpipolarPairs {
  // Declared before the cost, so it is destroyed after it and the points handed to AddPair outlive
  // the cost.
  tirn::testing::FeatureStore store;
  ZRTSolution_EpipolarExpress cost;

  EpipolarPairs(const VecX& truth, int count, double noise, unsigned seed = 7) {
    std::mt19937 rng(seed);
    const Mat3 R = tirn::RotationFromEulerZYX(truth[0], truth[1], truth[2]);
    for (int i = 0; i < count; ++i) {
      // Depths of 5 to 9 put the point in front of the first camera. Nothing tests q.z(), so a
      // caller's truth must keep it positive in the second.
      const Vec3 p(tirn::testing::Uniform(rng, -2.0, 2.0), tirn::testing::Uniform(rng, -1.5, 1.5),
                   tirn::testing::Uniform(rng, 5.0, 9.0));
      const Vec3 q = R * p + truth.tail<3>();
      const FeaturePoint* a = store.AddFeature(0, 0, p.x() / p.z() + tirn::testing::Gaussian(rng, noise),
                                               p.y() / p.z() + tirn::testing::Gaussian(rng, noise));
      const FeaturePoint* b = store.AddFeature(0, 0, q.x() / q.z() + tirn::testing::Gaussian(rng, noise),
                                               q.y() / q.z() + tirn::testing::Gaussian(rng, noise));
      cost.AddPair(a, b);
    }
  }
};

TEST(ZRTSolutionEpipolar, DerivativesMatchCentralDifferences) {
  const VecX truth = RelativePose(0.05, -0.2, 0.03, -1.0, 0.1, 0.2);
  struct Case {
    const char* name;
    VecX at;
  };
  const Case cases[] = {
      {"at the true pose", truth},
      {"away from it", RelativePose(0.2, 0.1, -0.3, 0.4, -0.7, 0.5)},
      {"large angles", RelativePose(1.2, -0.9, 2.5, -0.3, 0.2, 1.1)},
      {"pure translation", RelativePose(0.0, 0.0, 0.0, 0.0, 0.0, 1.0)},
  };
  // With noise the residuals stay nonzero even at the true pose, so derivative terms multiplied by
  // a residual are exercised there too.
  EpipolarPairs pairs(truth, 12, 0.002);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_TRUE(tirn::CheckCostDerivatives(pairs.cost, c.at, 1e-5));
  }
}

TEST(ZRTSolutionEpipolar, VanishesAtTheTruePoseAndIgnoresTheLengthOfT) {
  const VecX truth = RelativePose(0.05, -0.2, 0.03, -1.0, 0.1, 0.2);
  EpipolarPairs pairs(truth, 20, 0.0);
  EXPECT_NEAR(pairs.cost.Value(truth), 0.0, 1e-24);
  const VecX off = RelativePose(0.1, -0.1, 0.0, -0.8, 0.3, 0.1);
  VecX scaled = off;
  // The negative factor checks that the sign of t drops out along with its length.
  scaled.tail<3>() *= -3.7;
  // Without a cost clearly above zero here, the next comparison could pass on two vanishing
  // values.
  EXPECT_GT(pairs.cost.Value(off), 1e-4);
  EXPECT_NEAR(pairs.cost.Value(scaled), pairs.cost.Value(off), 1e-12 * pairs.cost.Value(off));
}

TEST(ZRTSolutionEpipolar, APureTranslationGivesTheClosedForms) {
  tirn::testing::FeatureStore store;
  ZRTSolution_EpipolarExpress cost;
  const double points[][4] = {{0.1, 0.2, 0.3, -0.4}, {-0.5, 0.05, 0.25, 0.6}, {0.0, 0.0, 0.7, 0.1}};
  double sum_y = 0.0, sum_x = 0.0;
  for (const auto& p : points) {
    cost.AddPair(store.AddFeature(0, 0, p[0], p[1]), store.AddFeature(0, 0, p[2], p[3]));
    // With no rotation and t along x, epipolar lines are horizontal, so a point's distance to its
    // line is the difference in y. Both views count it, hence the factor 2: the first pair gives 2
    // * 0.6^2 = 0.72, and all three give 1.345.
    sum_y += 2.0 * (p[1] - p[3]) * (p[1] - p[3]);
    // Likewise t along y makes the lines vertical and leaves the difference in x, 2.185 in total.
    sum_x += 2.0 * (p[0] - p[2]) * (p[0] - p[2]);
  }
  EXPECT_NEAR(cost.Value(RelativePose(0, 0, 0, 1, 0, 0)), sum_y, 1e-14);
  EXPECT_NEAR(cost.Value(RelativePose(0, 0, 0, 0, 1, 0)), sum_x, 1e-14);
  // At t = 0 no pair has an epipolar line.
  EXPECT_FALSE(std::isfinite(cost.Value(RelativePose(0.1, 0, 0, 0, 0, 0))));
}

TEST(ZRTSolutionEpipolar, WithoutPairsEverythingIsZero) {
  ZRTSolution_EpipolarExpress cost;
  const VecX x = RelativePose(0.3, 0.2, 0.1, 1, 2, 3);
  EXPECT_EQ(cost.Value(x), 0.0);
  // Deliberately the wrong size: Gradient has to resize it to six entries.
  VecX g(2);
  cost.Gradient(x, g);
  ASSERT_EQ(g.size(), 6);
  EXPECT_TRUE(g.isZero(0.0));
  // Filled with fives so that entries left unwritten, or merely added to, would show up.
  MatX h = MatX::Constant(6, 6, 5.0);
  cost.Hessian(x, h);
  EXPECT_TRUE(h.isZero(0.0));
}

}  // namespace
