// Homography estimators, transfer error, the match filter and the refinement with exact derivatives.
#include "estimation/homography.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "estimation/residuals_homography.h"
#include "pose/track_point_fits.h"
#include "support/derivative_check.h"
#include "support/geometry_fixtures.h"

namespace {

using tirn::Mat3;
using tirn::Vec2;
using tirn::Vec3;
using tirn::VecX;
using tirn::testing::ExampleHomography;
using tirn::testing::FeatureStore;
using tirn::testing::MapPoint;

// Only the second point of a pair gets noise; the first stays the exact source. The fixed seed
// makes a call repeatable, and the braces evaluate left to right, so the x noise is drawn before
// the y noise.
std::vector<PointPair> PairsThrough(const Mat3& H, int n, double noise, uint32_t seed) {
  std::mt19937 rng(seed);
  std::vector<PointPair> pairs;
  for (int i = 0; i < n; ++i) {
    const Vec2 p = tirn::testing::UniformPoint(rng, 0.0, 480.0);
    const Vec2 q = MapPoint(H, p);
    pairs.push_back({p.x(), p.y(), q.x() + tirn::testing::Gaussian(rng, noise),
                     q.y() + tirn::testing::Gaussian(rng, noise)});
  }
  return pairs;
}

// Projective distance of two homographies, both normalised to h8 = 1.
double EntryError(const Mat3& a, const Mat3& b) {
  // The result is the largest absolute difference of a single entry, so a bound on it holds for
  // all nine. Dividing by the last entry removes the free scale and needs that entry to be
  // non-zero.
  return (a / a(2, 2) - b / b(2, 2)).cwiseAbs().maxCoeff();
}

// Lists the entries row by row. H(2, 2) is dropped without dividing by it, so H must already have
// 1 there, or the vector describes another transform.
VecX Unknowns(const Mat3& H) {
  VecX h(8);
  h << H(0, 0), H(0, 1), H(0, 2), H(1, 0), H(1, 1), H(1, 2), H(2, 0), H(2, 1);
  return h;
}

TEST(HomographyLinear, RecoversTheGeneratingHomographyExactlyFromFourToManyPairs) {
  const Mat3 H = ExampleHomography();
  // Each pair gives two equations, so 4 pairs just determine the 8 unknowns. The larger sets are
  // overdetermined but consistent, because the noise is 0.
  for (int n : {4, 8, 64, 1024}) {
    SCOPED_TRACE(n);
    const std::vector<PointPair> pairs = PairsThrough(H, n, 0.0, 7);
    const HomoTransform estimate = EstimateHomographyFromPointPairs(pairs);
    EXPECT_EQ(estimate(2, 2), 1.0);
    EXPECT_LT(EntryError(estimate, H), 1e-9);
    for (const PointPair& p : pairs) {
      // This bound is in pixels and looser than the one on the entries, since coordinates of up to
      // 480 multiply an entry's error.
      EXPECT_LT(tirn::TransferDistance(estimate, p.x, p.y, p.x2, p.y2), 1e-7);
    }
  }
}

TEST(HomographyLinear, PureTranslationGivesTheTranslationMatrix) {
  // T sends (x, y) to (x + 5, y - 2). Its last entry is already 1, so the estimate is compared
  // without rescaling.
  Mat3 T;
  T << 1, 0, 5, 0, 1, -2, 0, 0, 1;
  const HomoTransform estimate = EstimateHomographyFromPointPairs(PairsThrough(T, 6, 0.0, 3));
  EXPECT_LT((estimate - T).cwiseAbs().maxCoeff(), 1e-10);
}

TEST(HomographyLinear, MatchesAndFeaturesFeedTheSameFit) {
  // Matches map first pixel -> second pixel; features map their track's X, Y -> pixel, and the
  // track's Z is not read by the linear fit.
  const Mat3 H = ExampleHomography();
  // The noise makes the ten pairs inconsistent, so the three fits agree only if they solve the
  // same least-squares problem. With exact data, differently weighted fits would agree as well.
  const std::vector<PointPair> pairs = PairsThrough(H, 10, 0.5, 11);
  FeatureStore store;
  std::vector<FeatureCorrespondence> matches;
  std::vector<FeaturePoint*> features;
  for (const PointPair& p : pairs) {
    matches.push_back(store.AddMatch(Vec2(p.x, p.y), Vec2(p.x2, p.y2)));
    features.push_back(store.AddTrackedFeature(p.x2, p.y2, Vec3(p.x, p.y, 123.0)));
  }
  const HomoTransform from_pairs = EstimateHomographyFromPointPairs(pairs);
  EXPECT_LT(EntryError(EstimateHomographyFromMatches(matches), from_pairs), 1e-12);
  EXPECT_LT(EntryError(EstimateHomographyFromFeatures(features), from_pairs), 1e-12);
}

TEST(HomographyLinear, ResidualGradientsMatchCentralDifferences) {
  HomoExpressX rx;
  HomoExpressY ry;
  rx.SetData(120.0, -40.0, 130.5, -35.0);
  ry.SetData(120.0, -40.0, 130.5, -35.0);
  const VecX h = Unknowns(ExampleHomography());
  EXPECT_TRUE(tirn::CheckResidualDerivatives(rx, h, 1e-6));
  EXPECT_TRUE(tirn::CheckResidualDerivatives(ry, h, 1e-6));
}

TEST(HomographyCost, GradientAndHessianMatchCentralDifferences) {
  // Points near unit scale, homogeneous weights other than 1, and a transform away from the one
  // that generated the targets, so the residual terms of the Hessian matter.
  struct Case {
    const char* name;
    double weight;
    double perturbation;
  };
  const Case cases[] = {{"exact, unit weight", 1.0, 0.0},
                        {"off by 5 percent, unit weight", 1.0, 0.05},
                        {"off by 5 percent, weights 0.7", 0.7, 0.05}};
  Mat3 H;
  H << 1.1, 0.1, 0.2, -0.05, 0.9, -0.1, 0.15, -0.2, 1.0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reseeding inside the loop gives each case the same source points and the same noise.
    std::mt19937 rng(5);
    HomoNonLinearExpress cost;
    for (int i = 0; i < 12; ++i) {
      const Vec2 p = tirn::testing::UniformPoint(rng, -1.0, 1.0);
      // The divisor is 0.15 x - 0.2 y + weight. For coordinates within [-1, 1] it is at least 0.7
      // - 0.35 = 0.35, so no target comes from a division near zero.
      const Vec3 q = H * Vec3(p.x(), p.y(), c.weight);
      cost.AddPoint(q.x() / q.z() + tirn::testing::Gaussian(rng, 0.01),
                    q.y() / q.z() + tirn::testing::Gaussian(rng, 0.01), p.x(), p.y(), c.weight);
    }
    VecX h = Unknowns(H);
    // Signs alternate and sizes grow with k: at 0.05 the first unknown moves by -0.025 and the
    // last by +0.06.
    for (int k = 0; k < 8; ++k) h[k] += c.perturbation * (k % 2 ? 1.0 : -1.0) * (0.5 + 0.1 * k);
    EXPECT_TRUE(tirn::CheckCostDerivatives(cost, h, 1e-5));
  }
}

TEST(HomographyFilter, RemoveOutlierMatchesKeepsPairsBelowThreeAndAHalfRootMedian) {
  struct Case {
    const char* name;
    std::vector<double> distances;  // offsets along x of the second point
    // The square root of the median distance, which the filter returns; pairs are cut at 3.5 times
    // this value.
    double expected_s;
    std::vector<int> kept;
  };
  // A lone pair is its own median d and stays when d < 3.5 sqrt(d), that is below 12.25: 9 is
  // under 10.5, but 16 is over 14. With an even count the upper middle value is the median: 1, 2,
  // 13, 16, 16.5, 20 gives 16 rather than 14.5, so s = 4 and the cut at 14 keeps 1, 2 and 13.
  const Case cases[] = {
      {"one pair below 12.25 px", {9.0}, 3.0, {0}},
      {"one pair above 12.25 px", {16.0}, 4.0, {}},
      {"one far pair of six", {1, 1, 1, 1, 1, 100}, 1.0, {0, 1, 2, 3, 4}},
      {"median 16 cuts at 14", {1, 2, 16, 16.5, 20, 13}, 4.0, {0, 1, 5}},
      // More than half exact: s = 0; the exact pairs stay, every other pair goes.
      {"mostly exact pairs", {0, 0, 0, 0.5, 0, 3}, 0.0, {0, 1, 2, 4}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FeatureStore store;
    std::vector<FeatureCorrespondence> matches;
    for (size_t i = 0; i < c.distances.size(); ++i) {
      const Vec2 p(10.0 * i, 5.0 * i);
      // Under the identity a point maps to itself, so the transfer distance is exactly the offset
      // given in the case.
      matches.push_back(store.AddMatch(p, p + Vec2(c.distances[i], 0.0)));
    }
    // The filter shrinks its argument in place, so a copy is needed to look up the survivors by
    // their original index. The comparison also requires them to keep their order.
    const std::vector<FeatureCorrespondence> input = matches;
    const HomoTransform identity(Mat3::Identity());
    EXPECT_DOUBLE_EQ(identity.RemoveOutlierMatches(matches), c.expected_s);
    ASSERT_EQ(matches.size(), c.kept.size());
    for (size_t k = 0; k < c.kept.size(); ++k) EXPECT_EQ(matches[k].first, input[c.kept[k]].first);
  }
}

TEST(HomographyFilter, TransferRmsIsTheRootMeanSquareDistance) {
  FeatureStore store;
  // The distances are 5 and 0, so the mean square is taken over the two matches, not over their
  // four coordinates: sqrt((25 + 0) / 2).
  std::vector<FeatureCorrespondence> matches = {
      store.AddMatch(Vec2(0, 0), Vec2(3, 4)), store.AddMatch(Vec2(10, 10), Vec2(10, 10))};
  const HomoTransform identity(Mat3::Identity());
  EXPECT_DOUBLE_EQ(identity.TransferRMS(matches), std::sqrt(25.0 / 2.0));
}

TEST(HomographyRefinement, ExactStartOnNoiseFreeDataStaysAndPrintsZeroCosts) {
  const Mat3 H = ExampleHomography();
  const std::vector<PointPair> pairs = PairsThrough(H, 20, 0.0, 9);
  HomoTransform refined(H * 4.0);  // normalised to h8 = 1 before the start
  ::testing::internal::CaptureStdout();
  RefineHomographyFromPointPairs(pairs, refined);
  const std::string out = ::testing::internal::GetCapturedStdout();
  EXPECT_EQ(refined(2, 2), 1.0);
  EXPECT_LT(EntryError(refined, H), 1e-10);
  // The identity start is far off; before and after are both 0 to six decimals.
  EXPECT_EQ(out.rfind("I:", 0), 0u) << out;
  // The leading line break and the joined text require the two costs to stand on lines of their
  // own, one directly after the other.
  EXPECT_NE(out.find("\nbefore:0.000000\nafter:0.000000\n"), std::string::npos) << out;
}

TEST(HomographyRefinement, NoisyDataFromARoughStartApproachTheTruth) {
  const Mat3 H = ExampleHomography();
  const std::vector<PointPair> pairs = PairsThrough(H, 200, 0.3, 21);
  Mat3 rough = H;
  // Three kinds of error: a shift of 6 in x, up to 0.02 * 480 = 9.6 in the numerator of y, and up
  // to 1e-4 * 480 = 0.048 in the common divisor.
  rough(0, 2) += 6.0;
  rough(1, 0) += 0.02;
  rough(2, 1) += 1e-4;
  HomoTransform refined(rough);
  ::testing::internal::CaptureStdout();
  RefineHomographyFromPointPairs(pairs, refined);
  ::testing::internal::GetCapturedStdout();
  // The refined transfer error reaches the noise level and beats the linear estimate's, which
  // minimises an algebraic error instead.
  auto rms = [&](const Mat3& M) {
    double s = 0.0;
    for (const PointPair& p : pairs) s += std::pow(tirn::TransferDistance(M, p.x, p.y, p.x2, p.y2), 2);
    return std::sqrt(s / pairs.size());
  };
  // Noise of 0.3 in each of two coordinates gives an RMS distance of about 0.3 * sqrt(2) = 0.424;
  // the factor 1.05 leaves room for the random sample.
  EXPECT_LT(rms(refined), 0.3 * std::sqrt(2.0) * 1.05);
  EXPECT_LE(rms(refined), rms(EstimateHomographyFromPointPairs(pairs)) + 1e-12);
  // Nine positions over the square of the sources are compared in pixels, because the entries of a
  // homography differ too much in scale for one common bound.
  for (double x : {0.0, 320.0, 480.0}) {
    for (double y : {0.0, 240.0, 480.0}) {
      EXPECT_LT((MapPoint(refined, Vec2(x, y)) - MapPoint(H, Vec2(x, y))).norm(), 0.2);
    }
  }
}

TEST(HomographyRefinement, FeaturesUseTheirTrackPointAsAHomogeneousSource) {
  // Track points (X, Y, Z) are rays: any scale of them maps to the same pixel.
  const Mat3 H = ExampleHomography();
  std::mt19937 rng(4);
  FeatureStore store;
  std::vector<FeaturePoint*> features;
  for (int i = 0; i < 15; ++i) {
    const Vec2 p = tirn::testing::UniformPoint(rng, 0.0, 480.0);
    const Vec2 q = MapPoint(H, p);
    const double scale = tirn::testing::Uniform(rng, 0.5, 3.0);
    // The pixel comes from the unscaled point while the track point carries a random scale, so H
    // is recovered only if the refinement divides by the mapped third coordinate with Z included.
    features.push_back(store.AddTrackedFeature(q.x(), q.y(), Vec3(p.x(), p.y(), 1.0) * scale));
  }
  Mat3 start = H;
  start(0, 0) += 0.01;
  HomoTransform refined(start);
  ::testing::internal::CaptureStdout();
  RefineHomographyFromFeatures(features, refined);
  const std::string out = ::testing::internal::GetCapturedStdout();
  // Unlike the refinement from pairs, this one must not print an "I:" entry.
  EXPECT_EQ(out.find("I:"), std::string::npos);
  EXPECT_LT(EntryError(refined, H), 1e-8);
}

}  // namespace
