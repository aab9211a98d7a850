// SIFT scale space: octave rule, extremum candidates, refinement, distance filter and ordering.
#include "tracking/sift/sift_scale_space.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <random>
#include <string>

#include "sift_test_images.h"
#include "tracking/sift/sift_detector.h"

namespace {

using sift_test::SettingsGuard;

// Halving goes on only while the new size still has 64 pixels on both sides. 640 x 480 stops after
// 160 x 120, since 80 x 60 is too low, and 130 x 300 stops after 65 x 150, since 32 x 75 is too
// narrow. A first image below the limit gives no octave at all.
TEST(SiftScaleSpace, OctavesHalveWhileBothSidesReach64) {
  struct Case {
    int width, height;
    std::vector<std::pair<int, int>> sizes;
  };
  const Case cases[] = {
      {64, 64, {{64, 64}}},
      {63, 64, {}},
      {64, 63, {}},
      {640, 480, {{640, 480}, {320, 240}, {160, 120}}},
      {130, 300, {{130, 300}, {65, 150}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
    std::vector<SiftOctave> octaves;
    std::vector<SiftDetectedPoint> points;
    DetectScaleSpaceKeypoints(octaves, points, sift_test::Uniform(c.width, c.height, 0.5f), 1);
    ASSERT_EQ(octaves.size(), c.sizes.size());
    for (size_t o = 0; o < octaves.size(); ++o) {
      EXPECT_EQ(octaves[o].base.width, c.sizes[o].first);
      EXPECT_EQ(octaves[o].base.height, c.sizes[o].second);
      // Six blurred levels give five differences of neighbours. An extremum needs a difference
      // image above and below it, which leaves the middle three levels to search.
      EXPECT_EQ(octaves[o].gaussians.size(), 6u);
      EXPECT_EQ(octaves[o].dogs.size(), 5u);
    }
    EXPECT_TRUE(points.empty());  // a uniform image has no extremum above the threshold
  }
}

TEST(SiftScaleSpace, LevelsGrowByTheCubeRootOfTwoAndDifferencesSubtract) {
  SettingsGuard guard;
  CSimpleImage<float> impulse = sift_test::Uniform(64, 64, 0.0f);
  // The taps of the six filters reach 3 + 2 + 3 + 4 + 5 + 7 = 24 pixels at most, so the spread
  // impulse never touches the border 31 pixels away and the border rule cannot disturb the
  // variance.
  impulse.PixelAt(32, 32)[0] = 1.0f;
  std::vector<SiftOctave> octaves;
  std::vector<SiftDetectedPoint> points;
  DetectScaleSpaceKeypoints(octaves, points, impulse, 1);
  ASSERT_EQ(octaves.size(), 1u);
  // The variance of a filtered impulse is the sum of the variances of the filters applied, so
  // level i must show the start blur followed by the increments 1.3 k^(j-1) sqrt(k^2 - 1).
  auto tap_variance = [](float sigma) {
    // The variance is measured on the real taps instead of taken as sigma squared, because cutting
    // them at three sigmas makes it smaller. Dividing by the tap sum is needed since the taps do
    // not add up to 1.
    const std::vector<float> t = SimpleImage::GaussianTaps(sigma);
    const int h = static_cast<int>(t.size()) / 2;
    double m = 0, v = 0;
    for (int d = 0; d < static_cast<int>(t.size()); ++d) {
      m += t[d];
      v += t[d] * (d - h) * (d - h);
    }
    return v / m;
  };
  const double k = std::pow(2.0, 1.0 / 3.0), f = std::sqrt(k * k - 1.0);
  double expected_variance = tap_variance(1.3f);
  for (int i = 0; i < 6; ++i) {
    if (i > 0) expected_variance += tap_variance(static_cast<float>(1.3 * std::pow(k, i - 1) * f));
    const CSimpleImage<float>& g = octaves[0].gaussians[i];
    double mass = 0, var = 0;
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x) {
        mass += g.rowTable[y][x];
        // Only the column spread is measured. Dividing by the mass below removes the brightness
        // lost through the unnormalised taps.
        var += g.rowTable[y][x] * (x - 32.0) * (x - 32.0);
      }
    EXPECT_NEAR(var / mass, expected_variance, 1e-3) << "level " << i;
    // Close to 1.3 x 2^(i/3): the taps stop at three sigmas.
    EXPECT_NEAR(std::sqrt(var / mass) / (1.3 * std::pow(k, i)), 1.0, 0.04) << "level " << i;
  }
  const SiftOctave& o = octaves[0];
  // Difference i is level i + 1 minus level i. Exact equality is fair, because both sides are the
  // same single float subtraction.
  EXPECT_EQ(o.dogs[2].PixelAt(30, 33)[0], o.gaussians[3].PixelAt(30, 33)[0] - o.gaussians[2].PixelAt(30, 33)[0]);

  SiftOctave bad;
  testing::internal::CaptureStdout();
  // A default octave has no base image to blur, so the call prints its message and adds no levels.
  BuildOctaveGaussians(bad, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "bad scale.\n");
  EXPECT_TRUE(bad.gaussians.empty());
}

// Three 3 x 3 difference images whose only interior sample is the centre of the middle one.
std::vector<CSimpleImage<float>> Cube(float centre, float others, float same_level_neighbour) {
  std::vector<CSimpleImage<float>> dogs;
  for (int l = 0; l < 3; ++l) dogs.push_back(sift_test::Uniform(3, 3, others));
  dogs[1].PixelAt(1, 1)[0] = centre;
  dogs[1].PixelAt(0, 1)[0] = same_level_neighbour;
  return dogs;
}

// A maximum must exceed all 26 neighbours, while a minimum may tie with them. The all-equal case
// therefore passes as a minimum although its value is positive. The size of the value must also be
// strictly above the threshold: 0.5 against 0.5 fails.
TEST(SiftScaleSpace, ExtremaAreStrictMaximaOrNonStrictMinima) {
  struct Case {
    const char* name;
    float centre, others, neighbour, threshold;
    bool candidate;
  };
  const Case cases[] = {
      {"equal to all 26 neighbours", 0.5f, 0.5f, 0.5f, 0.2f, true},
      {"maximum", 0.5f, 0.1f, 0.1f, 0.2f, true},
      {"maximum tied with one neighbour", 0.5f, 0.1f, 0.5f, 0.2f, false},
      {"minimum", -0.5f, 0.0f, 0.0f, 0.2f, true},
      {"minimum tied with one neighbour", -0.5f, 0.0f, -0.5f, 0.2f, true},
      {"at the threshold", 0.5f, 0.1f, 0.1f, 0.5f, false},
      {"neither", 0.5f, 0.1f, 0.9f, 0.2f, false},
  };
  for (const Case& c : cases) {
    std::vector<SiftPeakCandidate> out;
    FindLevelExtrema(Cube(c.centre, c.others, c.neighbour), 1, c.threshold, out);
    EXPECT_EQ(out.size(), c.candidate ? 1u : 0u) << c.name;
    if (!out.empty()) {
      EXPECT_EQ(out[0].column, 1);
      EXPECT_EQ(out[0].row, 1);
      EXPECT_EQ(out[0].level, 1);
      // The value stays 0 at this stage; the interpolated one is filled in by RefineCandidates.
      EXPECT_EQ(out[0].value, 0.0f);
    }
  }
}

// With the centre at c the curvatures are Dxx = left + right - 2c and Dyy = up + down - 2c. The
// other three corners stay 0, so the diagonal value alone sets Dxy.
CSimpleImage<float> Patch(float c, float left, float right, float up, float down, float diag) {
  CSimpleImage<float> p = sift_test::Uniform(3, 3, 0.0f);
  p.PixelAt(1, 1)[0] = c;
  p.PixelAt(0, 1)[0] = left;
  p.PixelAt(2, 1)[0] = right;
  p.PixelAt(1, 0)[0] = up;
  p.PixelAt(1, 2)[0] = down;
  p.PixelAt(2, 2)[0] = diag;  // Dxy = diag / 4
  return p;
}

// The limit of 20 bounds the ratio of the two curvatures. For the first ridge Dxx = 2 x 0.98 - 2 =
// -0.04 and Dyy = -1, a ratio of 25, which fails; with 0.9667 the ratio is about 15, which passes.
// A zero determinant is refused, but a negative one passes, so a caller cannot take a pass as
// proof of a peak.
TEST(SiftScaleSpace, EdgeTestRejectsLongRidgesAndFlatCurvature) {
  struct Case {
    const char* name;
    CSimpleImage<float> patch;
    bool passes;
  };
  const Case cases[] = {
      {"round peak", Patch(1.0f, 0.5f, 0.5f, 0.5f, 0.5f, 0.0f), true},
      {"ridge 1:25", Patch(1.0f, 0.98f, 0.98f, 0.5f, 0.5f, 0.0f), false},
      {"ridge 1:15", Patch(1.0f, 0.9667f, 0.9667f, 0.5f, 0.5f, 0.0f), true},
      {"saddle (negative determinant)", Patch(1.0f, 0.5f, 0.5f, 1.5f, 1.5f, 0.0f), true},
      {"zero determinant", Patch(1.0f, 1.0f, 1.0f, 0.5f, 0.5f, 0.0f), false},
      {"flat", Patch(1.0f, 1.0f, 1.0f, 1.0f, 1.0f, 0.0f), false},
  };
  for (const Case& c : cases) EXPECT_EQ(PassesEdgeTest(c.patch, 1, 1, 20.0f), c.passes) << c.name;
}

TEST(SiftScaleSpace, Solve3x3AgreesWithEigenAndRefusesSingularSystems) {
  // The fixed seed gives the same twenty systems on every run. The tolerance grows with the
  // solution, since a nearly singular matrix yields large values with larger rounding errors.
  std::mt19937 rng(11);
  std::uniform_real_distribution<double> u(-1.0, 1.0);
  for (int trial = 0; trial < 20; ++trial) {
    double A[3][3], b[3], x[3];
    Eigen::Matrix3d Ae;
    Eigen::Vector3d be;
    for (int i = 0; i < 3; ++i) {
      b[i] = be(i) = u(rng);
      for (int j = 0; j < 3; ++j) A[i][j] = Ae(i, j) = u(rng);
    }
    ASSERT_TRUE(Solve3x3(A, b, x));
    const Eigen::Vector3d expected = Ae.fullPivLu().solve(be);
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(x[i], expected(i), 1e-9 * (1 + std::fabs(expected(i))));
  }
  // The second row is twice the first, so the determinant is 0 and no unique solution exists.
  const double singular[3][3] = {{1, 2, 3}, {2, 4, 6}, {0, 1, 1}};
  const double b[3] = {1, 2, 3};
  double x[3];
  EXPECT_FALSE(Solve3x3(singular, b, x));
}

// Five difference images of a paraboloid with its peak at (px, py, ps) in (column, row, level).
std::vector<CSimpleImage<float>> Paraboloid(double px, double py, double ps, int size = 21) {
  std::vector<CSimpleImage<float>> dogs;
  for (int l = 0; l < 5; ++l) {
    CSimpleImage<float> d;
    d.Create(size, size, 1);
    for (int y = 0; y < size; ++y)
      for (int x = 0; x < size; ++x) {
        // The peak value is 0.5. The row direction curves 1.5 times as strongly as the column
        // direction, which fixes the ratio that the edge test sees. The level has its own, steeper
        // term.
        const double v = 0.5 - 0.004 * ((x - px) * (x - px) + 1.5 * (y - py) * (y - py)) -
                         0.01 * (l - ps) * (l - ps);
        d.rowTable[y][x] = static_cast<float>(v);
      }
    dogs.push_back(std::move(d));
  }
  return dogs;
}

// Only the sample position is set, as FindLevelExtrema would deliver it; the offsets and the value
// are left to the refinement.
SiftPeakCandidate At(int x, int y, int level) {
  SiftPeakCandidate c;
  c.column = x;
  c.row = y;
  c.level = level;
  return c;
}

TEST(SiftScaleSpace, RefinementFindsTheQuadraticPeakAndMovesTowardsIt) {
  // Central differences are exact on a quadratic, so the fit lands on the true peak.
  const auto dogs = Paraboloid(10.3, 9.8, 2.1);
  // The offsets are the peak minus the sample: 10.3 - 10, 9.8 - 10 and 2.1 - 2. Each is below half
  // a step, so the candidate stays at its sample.
  const auto kept = RefineCandidates(dogs, {At(10, 10, 2)}, 0.5f, 20.0f);
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].column, 10);
  EXPECT_EQ(kept[0].row, 10);
  EXPECT_NEAR(kept[0].offsetX, 0.3, 1e-3);
  EXPECT_NEAR(kept[0].offsetY, -0.2, 1e-3);
  EXPECT_NEAR(kept[0].offsetScale, 0.1, 1e-3);
  EXPECT_NEAR(kept[0].value, 0.5, 1e-5);

  // A candidate one pixel off moves to the nearest sample; a second one ending at the same sample
  // is a duplicate.
  const auto moved = RefineCandidates(dogs, {At(11, 9, 2), At(9, 10, 2)}, 0.5f, 20.0f);
  // From (11, 9) the offset is (-0.7, 0.8) and from (9, 10) it is (1.3, -0.2). With the 0.1 in
  // level their lengths are about 1.07 and 1.32, below the limit of 1.41, so both move to (10, 10)
  // and one is kept.
  ASSERT_EQ(moved.size(), 1u);
  EXPECT_EQ(moved[0].column, 10);
  EXPECT_EQ(moved[0].row, 10);

  // Too far for one move (offset longer than sqrt 2), on the border, off the level range, or
  // more than half a level away: rejected.
  EXPECT_TRUE(RefineCandidates(Paraboloid(12.5, 12.5, 2.0), {At(10, 10, 2)}, 0.5f, 20.0f).empty());
  // The peak lies 0.8 to the left of column 1, so the move would end at column 0, where no left
  // neighbour exists for the differences.
  EXPECT_TRUE(RefineCandidates(Paraboloid(0.2, 10.0, 2.0), {At(1, 10, 2)}, 0.5f, 20.0f).empty());
  // Level 4 is the last of the five images, so there is none above it to take a difference with.
  EXPECT_TRUE(RefineCandidates(dogs, {At(10, 10, 4)}, 0.5f, 20.0f).empty());
  EXPECT_TRUE(RefineCandidates(Paraboloid(10.0, 10.0, 2.7), {At(10, 10, 2)}, 0.5f, 20.0f).empty());
}

TEST(SiftScaleSpace, RefinementRejectsLowContrastAndEdges) {
  SettingsGuard guard;
  // The contrast limit is read from the shared settings and not passed in. The fitted peak is 0.5,
  // so it fails against 0.6 and passes against 0.4 with the same arguments.
  SiftSettings().dValueLowThresh = 0.6f;
  EXPECT_TRUE(RefineCandidates(Paraboloid(10.0, 10.0, 2.0), {At(10, 10, 2)}, 0.5f, 20.0f).empty());
  SiftSettings().dValueLowThresh = 0.4f;
  EXPECT_EQ(RefineCandidates(Paraboloid(10.0, 10.0, 2.0), {At(10, 10, 2)}, 0.5f, 20.0f).size(), 1u);
  // Curvature ratio 1.5 passes a limit of 20 but not a limit of 1.2.
  EXPECT_TRUE(RefineCandidates(Paraboloid(10.0, 10.0, 2.0), {At(10, 10, 2)}, 0.5f, 1.2f).empty());
}

// Image and octave positions are set equal whatever the octave, which suits the distance filter
// tests but does not follow the scaling that real points have.
SiftDetectedPoint Point(int x, int y, float contrast, int octave = 0) {
  SiftDetectedPoint p;
  p.imageColumn = p.octaveColumn = x;
  p.imageRow = p.octaveRow = y;
  p.contrast = contrast;
  p.octave = octave;
  return p;
}

// Points are taken by decreasing absolute contrast, so -0.3 comes first, and each kept point marks
// a square around itself. A later point on a marked pixel is dropped: with radius 2, columns 10
// and 14 both lie within the square around column 12.
TEST(SiftScaleSpace, DistanceFilterKeepsStrongestWithinCapAndRadius) {
  const std::vector<SiftDetectedPoint> points = {
      Point(10, 10, 0.1f), Point(12, 10, -0.3f), Point(30, 30, 0.2f), Point(30, 30, 0.2f),
      Point(14, 10, 0.05f), Point(40, 5, -0.2f)};
  auto contrasts = [](const std::vector<SiftDetectedPoint>& ps) {
    std::vector<float> c;
    for (const auto& p : ps) c.push_back(p.contrast);
    return c;
  };
  // Radius 2: (10,10) lies within the square of the stronger (12,10), (14,10) too; the second
  // copy of (30,30) falls on a marked pixel; ties keep their input order.
  auto kept = SelectByDistance(points, 50, 50, 100, 2);
  EXPECT_EQ(contrasts(kept), (std::vector<float>{-0.3f, 0.2f, -0.2f}));
  EXPECT_EQ(kept[2].imageColumn, 40);
  // Radius 0 still excludes the pixel itself; radius 1 keeps both neighbours of (12,10).
  EXPECT_EQ(SelectByDistance(points, 50, 50, 100, 0).size(), 5u);
  EXPECT_EQ(SelectByDistance(points, 50, 50, 100, 1).size(), 5u);
  // The cap stops the selection after the two strongest points, and a cap of 0 keeps none.
  EXPECT_EQ(SelectByDistance(points, 50, 50, 2, 2).size(), 2u);
  EXPECT_TRUE(SelectByDistance(points, 50, 50, 0, 2).empty());
  // A position outside the map is reported and dropped.
  testing::internal::CaptureStdout();
  // Column 60 does not exist in a map 50 wide. The point is the strongest of the two, yet dropping
  // it does not keep the weaker one from being chosen.
  kept = SelectByDistance({Point(60, 10, 0.9f), Point(1, 1, 0.1f)}, 50, 50, 10, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "Fill Feature Map Error!\n");
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].imageColumn, 1);
}

TEST(SiftScaleSpace, BudgetAndSpacingPerOctaveWhenTheFilterIsOn) {
  SettingsGuard guard;
  SetSiftQuality(90);
  const CSimpleImage<float> texture = sift_test::Texture(640, 480, 21, 40);
  std::vector<SiftOctave> octaves;
  std::vector<SiftDetectedPoint> all, filtered;
  // This first run is the control. It shows that every octave has more points than its budget,
  // without which the equal counts below could come from a poor texture.
  DetectScaleSpaceKeypoints(octaves, all, texture, 1);

  SiftSettings().enableadvanced = true;
  SiftSettings().maxcount = 90;
  SiftSettings().mindistance = 9;
  DetectScaleSpaceKeypoints(octaves, filtered, texture, 1);

  // The budget halves with each octave before two thirds of it are taken, in whole numbers: 90
  // gives 60, 45 gives 30, and 22 gives 44 / 3 = 14. The radius halves in the same way, from 9 to
  // 4 to 2.
  const int caps[3] = {60, 30, 14};  // (2 x (90 >> o)) / 3
  const int radii[3] = {9, 4, 2};
  int per_octave[3] = {0, 0, 0}, unfiltered[3] = {0, 0, 0};
  for (const auto& p : all) ++unfiltered[p.octave];
  for (const auto& p : filtered) ++per_octave[p.octave];
  for (int o = 0; o < 3; ++o) {
    EXPECT_GT(unfiltered[o], caps[o]) << "the texture must exceed the budget of octave " << o;
    EXPECT_EQ(per_octave[o], caps[o]) << o;
  }
  for (size_t i = 0; i < filtered.size(); ++i)
    for (size_t j = i + 1; j < filtered.size(); ++j) {
      const auto& a = filtered[i];
      const auto& b = filtered[j];
      // The spacing holds within one octave only; points of different octaves may lie on top of
      // each other.
      if (a.octave != b.octave) continue;
      // The filter marks squares, so the distance is the larger of the column and row steps, in
      // octave pixels. It must exceed the radius, since a point at exactly that distance is still
      // on a marked pixel.
      const int d = std::max(std::abs(a.octaveColumn - b.octaveColumn), std::abs(a.octaveRow - b.octaveRow));
      EXPECT_GT(d, radii[a.octave]);
    }
}

TEST(SiftScaleSpace, PointsComeByDecreasingContrastInImageUnits) {
  SettingsGuard guard;
  SetSiftQuality(70);
  std::vector<SiftOctave> octaves;
  std::vector<SiftDetectedPoint> points;
  DetectScaleSpaceKeypoints(octaves, points, sift_test::Texture(320, 256, 4, 40), 1);
  ASSERT_GT(points.size(), 20u);
  bool has_octave_1 = false;
  for (size_t i = 0; i < points.size(); ++i) {
    const SiftDetectedPoint& p = points[i];
    if (i > 0) {
      // The order runs over all octaves together and ignores the sign of the contrast.
      EXPECT_GE(std::fabs(points[i - 1].contrast), std::fabs(p.contrast));
    }
    EXPECT_GT(std::fabs(p.contrast), SiftSettings().dValueLowThresh);
    // Positions and sigmas of octave o are multiplied by 2^o: column 20.25 in octave 1 becomes
    // 40.5 in the image. Scaling by a power of two does not round, so the checks can ask for exact
    // equality.
    const float f = static_cast<float>(1 << p.octave);
    has_octave_1 |= p.octave == 1;
    EXPECT_EQ(p.imageX, p.octaveX * f);
    EXPECT_EQ(p.imageSigma, p.octaveSigma * f);
    EXPECT_EQ(p.imageColumn, p.octaveColumn * (1 << p.octave));
    EXPECT_LE(std::fabs(p.octaveX - p.octaveColumn), 0.5f);
    // Extrema come from levels 1 to 3 and refinement shifts them by at most half a level. Sigma
    // thus lies between 1.3 x 2^(0.5/3), about 1.46, and 1.3 x 2^(3.5/3), about 2.92.
    EXPECT_GE(p.octaveSigma, 1.3f * std::pow(2.0f, 0.5f / 3.0f) - 1e-5f);
    EXPECT_LE(p.octaveSigma, 1.3f * std::pow(2.0f, 3.5f / 3.0f) + 1e-5f);
  }
  // With points from octave 0 alone the factor would be 1 throughout, and the unit checks above
  // would prove nothing.
  EXPECT_TRUE(has_octave_1);
}

TEST(SiftScaleSpace, GaussianBlobGivesOnePointAtItsCentre) {
  SettingsGuard guard;
  SetSiftQuality(70);
  for (const auto& centre : {std::pair{40.3, 37.6}, std::pair{51.75, 44.2}}) {
    // Half of 96 is below 64, so there is a single octave and the blob cannot be found again at a
    // coarser one. The centres lie between pixels, so the tolerance of 0.2 can be met only with
    // the fitted offsets.
    CSimpleImage<float> image = sift_test::Uniform(96, 96, 0.2f);
    sift_test::AddBlob(image, centre.first, centre.second, 3.0, 3.0, 0.6);
    const auto keys = DetectSiftKeypoints(image, 1);
    ASSERT_FALSE(keys.empty());
    for (const auto& k : keys) {
      EXPECT_NEAR(k.x, centre.first, 0.2);
      EXPECT_NEAR(k.y, centre.second, 0.2);
      // A point with several dominant orientations gives several keys, so the test compares their
      // positions and scales instead of asking for exactly one key.
      EXPECT_EQ(k.x, keys[0].x);  // every orientation of one point
      EXPECT_EQ(k.scale, keys[0].scale);
    }
  }
}

TEST(SiftScaleSpace, TimingLinesOnlyWhenAsked) {
  SettingsGuard guard;
  SetSiftQuality(70);
  CSimpleImage<float> image = sift_test::Uniform(96, 96, 0.2f);
  sift_test::AddBlob(image, 40.3, 37.6, 3.0, 3.0, 0.6);
  testing::internal::CaptureStdout();
  const auto quiet = DetectSiftKeypoints(image, 1);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "");

  SiftSettings().showtimings = true;
  testing::internal::CaptureStdout();
  const auto keys = DetectSiftKeypoints(image, 1);
  const std::string out = testing::internal::GetCapturedStdout();
  // The first line counts points before orientations are assigned, hence 1 for a single blob. The
  // last counts finished keys, which may be more, so its number is taken from the returned list.
  EXPECT_THAT(out, testing::MatchesRegex("detect time = [0-9]+\\.[0-9]{6}, features.size = 1 \n"
                                         "generate time = [0-9]+\\.[0-9]{6}\n"
                                         "simple keypoints count = " +
                                         std::to_string(keys.size()) + "\n\n"));
}

}  // namespace
