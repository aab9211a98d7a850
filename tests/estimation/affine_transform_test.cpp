// Least-squares 2D affine estimate from matches, against exact maps and an Eigen solve.
#include "estimation/affine_transform.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include <Eigen/Dense>

#include "support/geometry_fixtures.h"

namespace {

using tirn::Mat3;
using tirn::Vec2;
using tirn::testing::FeatureStore;

// Tests the affine estimate in two ways: matches made with a known matrix must give that matrix
// back, and noisy matches must give the same answer as a separate QR solve of the same equations.
// In both, a FeatureStore turns point pairs into correspondences and stays alive until the
// estimate is done.
TEST(AffineEstimate, ExactMapsAreRecovered) {
  struct Case {
    const char* name;
    Mat3 A;
    int matches;
  };
  Mat3 scale_shift, general;
  scale_shift << 2, 0, 1, 0, 2, -3, 0, 0, 1;
  general << 1.2, -0.3, 15.0, 0.25, 0.8, -4.0, 0, 0, 1;
  // An affine map has six unknowns and a match gives two equations, so three matches are the
  // fewest that determine it.
  const Case cases[] = {{"x' = 2x + 1, y' = 2y - 3", scale_shift, 5},
                        {"three matches in general position", general, 3},
                        {"many matches", general, 300}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::mt19937 rng(2);
    FeatureStore store;
    std::vector<FeatureCorrespondence> matches;
    for (int i = 0; i < c.matches; ++i) {
      const Vec2 p = tirn::testing::UniformPoint(rng, 0.0, 640.0);
      matches.push_back(store.AddMatch(p, tirn::testing::MapPoint(c.A, p)));
    }
    const AffineTransform2D estimate = EstimateAffineFromMatches(matches);
    EXPECT_LT((estimate - c.A).cwiseAbs().maxCoeff(), 1e-9);
    // Compared exactly, since the last row is fixed by the kind of map and not estimated.
    EXPECT_EQ(estimate.row(2), Eigen::RowVector3d(0, 0, 1));
  }
}

TEST(AffineEstimate, NoisyMatchesGiveTheLeastSquaresSolution) {
  std::mt19937 rng(8);
  FeatureStore store;
  std::vector<FeatureCorrespondence> matches;
  Eigen::MatrixXd J = Eigen::MatrixXd::Zero(2 * 50, 6);
  Eigen::VectorXd b(2 * 50);
  for (int i = 0; i < 50; ++i) {
    const Vec2 p = tirn::testing::UniformPoint(rng, 0.0, 640.0);
    const Vec2 q(0.9 * p.x() + 0.1 * p.y() + 3.0 + tirn::testing::Gaussian(rng, 1.0),
                 -0.2 * p.x() + 1.1 * p.y() - 7.0 + tirn::testing::Gaussian(rng, 1.0));
    matches.push_back(store.AddMatch(p, q));
    // The unknowns are ordered a, b, c, d, tx, ty. The first row of a match gives x' = a x + b y +
    // tx, the second y' = c x + d y + ty.
    J.row(2 * i) << p.x(), p.y(), 0, 0, 1, 0;
    J.row(2 * i + 1) << 0, 0, p.x(), p.y(), 0, 1;
    b[2 * i] = q.x();
    b[2 * i + 1] = q.y();
  }
  const Eigen::VectorXd ref = J.colPivHouseholderQr().solve(b);  // (a, b, c, d, tx, ty)
  const AffineTransform2D A = EstimateAffineFromMatches(matches);
  Mat3 expected;
  // Reorders the solution into matrix form: tx is ref[4] and ends the first row, ty is ref[5] and
  // ends the second.
  expected << ref[0], ref[1], ref[4], ref[2], ref[3], ref[5], 0, 0, 1;
  EXPECT_LT((A - expected).cwiseAbs().maxCoeff(), 1e-8);
}

}  // namespace
