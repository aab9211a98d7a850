// The detector's vector loops: the separable Gaussian against a direct double-precision filter,
// atan2 against the library's, the fused gradient pass against the two-step one, and every
// vector build against the others.
#include "tracking/sift/sift_filter.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <random>
#include <vector>

#include "sift_test_images.h"
#include "tracking/sift/sift_detector.h"
#include "tracking/vector_lanes.h"

namespace {

constexpr tirn::VectorBuild kBuilds[] = {tirn::VectorBuild::kPlain, tirn::VectorBuild::kAvx2,
                                         tirn::VectorBuild::kAvx512};

// Restores the widest build when a test ends, whatever it limited.
struct BuildLimitGuard {
  ~BuildLimitGuard() { tirn::LimitVectorBuild(tirn::VectorBuild::kAvx512); }
};

// Distance in units in the last place between two finite floats of the same sign or zero.
int64_t UlpDistance(float a, float b) {
  int32_t ia, ib;
  std::memcpy(&ia, &a, 4);
  std::memcpy(&ib, &b, 4);
  if (ia < 0) ia = std::numeric_limits<int32_t>::min() - ia;
  if (ib < 0) ib = std::numeric_limits<int32_t>::min() - ib;
  return std::llabs(static_cast<int64_t>(ia) - ib);
}

// Sizes cover the vector blocks and their tails, and images narrower or shorter than the taps.
TEST(SiftVectorLoops, FilterMatchesTheDirectFilterInPlaceOrNotInEveryBuild) {
  BuildLimitGuard guard;
  const int sizes[][2] = {{1, 1}, {2, 5}, {5, 2}, {7, 9}, {17, 3}, {33, 31}, {70, 12}, {131, 40}};
  for (const auto& size : sizes) {
    const CSimpleImage<float> texture = sift_test::Texture(size[0], size[1], 7, 3000);
    for (float sigma : {0.7f, 1.6f, 2.9f}) {
      SCOPED_TRACE(::testing::Message() << size[0] << "x" << size[1] << " sigma " << sigma);
      const std::vector<float> taps = SimpleImage::GaussianTaps(sigma);
      const CSimpleImage<float> expected = sift_test::DirectFilter(texture, taps);
      std::vector<std::vector<float>> results;
      for (tirn::VectorBuild build : kBuilds) {
        tirn::LimitVectorBuild(build);
        CSimpleImage<float> out;
        ASSERT_TRUE(tirn::FilterSeparableReplicated(texture, out, taps));
        ASSERT_EQ(out.width, texture.width);
        ASSERT_EQ(out.height, texture.height);
        CSimpleImage<float> in_place = texture;
        ASSERT_TRUE(tirn::FilterSeparableReplicated(in_place, in_place, taps));
        ASSERT_EQ(in_place.pixels, out.pixels);
        for (int y = 0; y < out.height; ++y)
          for (int x = 0; x < out.width; ++x)
            ASSERT_NEAR(out.rowTable[y][x], expected.rowTable[y][x], 2e-6) << x << "," << y;
        results.push_back(out.pixels);
      }
      EXPECT_EQ(results[1], results[0]) << "AVX2 build";
      EXPECT_EQ(results[2], results[0]) << "AVX-512 build";
    }
  }
  CSimpleImage<float> colour;
  colour.Create(4, 4, 3);
  CSimpleImage<float> untouched = sift_test::Uniform(2, 2, 3.0f);
  EXPECT_FALSE(tirn::FilterSeparableReplicated(colour, untouched, {1.0f}));
  EXPECT_EQ(untouched.pixels, std::vector<float>(4, 3.0f));
}

TEST(SiftVectorLoops, FilterGivesTheDifferenceToItsInputUnlessInPlace) {
  // Odd widths leave a tail after the blocks; the difference keeps storage of another size.
  for (int w : {1, 7, 19, 70}) {
    SCOPED_TRACE(w);
    const CSimpleImage<float> texture = sift_test::Texture(w, 13, 3, 3000);
    const std::vector<float> taps = SimpleImage::GaussianTaps(1.3f);
    CSimpleImage<float> expected, out, difference = sift_test::Uniform(5, 3, 9.0f);
    ASSERT_TRUE(tirn::FilterSeparableReplicated(texture, expected, taps));
    ASSERT_TRUE(tirn::FilterSeparableReplicated(texture, out, taps, &difference));
    ASSERT_EQ(out.pixels, expected.pixels);
    ASSERT_EQ(difference.width, w);
    ASSERT_EQ(difference.height, 13);
    for (int y = 0; y < 13; ++y)
      for (int x = 0; x < w; ++x)
        ASSERT_EQ(difference.rowTable[y][x], out.rowTable[y][x] - texture.rowTable[y][x]);
  }
  // In place the input is overwritten as it goes: no difference is taken.
  CSimpleImage<float> image = sift_test::Texture(20, 20, 4, 3000);
  CSimpleImage<float> untouched = sift_test::Uniform(2, 2, 3.0f);
  ASSERT_TRUE(tirn::FilterSeparableReplicated(image, image, {0.25f, 0.5f, 0.25f}, &untouched));
  EXPECT_EQ(untouched.pixels, std::vector<float>(4, 3.0f));
}

TEST(SiftVectorLoops, Atan2AgreesWithTheLibraryInEveryOctantAndBuild) {
  BuildLimitGuard guard;
  // Axes, zeros, diagonals, the octant boundaries near tan(pi/8), tiny and large values, and a
  // dense sweep of directions at several magnitudes; 37 pairs leave a tail after every block.
  std::vector<float> ys, xs;
  const float specials[] = {0.0f, 1.0f, -1.0f, 0.41421356f, -2.4142137f, 1e-30f, -3e-7f, 5e20f};
  for (float y : specials)
    for (float x : specials) {
      ys.push_back(y);
      xs.push_back(x);
    }
  for (int i = 0; i < 20000; ++i) {
    const double angle = -3.14159265358979 + 6.28318530717959 * i / 20000.0;
    const double r = std::pow(10.0, (i % 9) - 4);
    ys.push_back(static_cast<float>(r * std::sin(angle)));
    xs.push_back(static_cast<float>(r * std::cos(angle)));
  }
  for (size_t cut : {ys.size(), size_t{37}, size_t{3}}) {
    std::vector<std::vector<float>> results;
    for (tirn::VectorBuild build : kBuilds) {
      tirn::LimitVectorBuild(build);
      std::vector<float> out(cut);
      tirn::Atan2Many(ys.data(), xs.data(), out.data(), static_cast<int32_t>(cut));
      results.push_back(out);
    }
    EXPECT_EQ(results[1], results[0]) << "AVX2 build";
    EXPECT_EQ(results[2], results[0]) << "AVX-512 build";
    for (size_t i = 0; i < cut; ++i) {
      const float expected = std::atan2(ys[i], xs[i]);
      const float got = results[0][i];
      ASSERT_EQ(std::signbit(got), std::signbit(expected)) << ys[i] << "," << xs[i];
      // Near zero a relative measure means nothing: there the absolute error counts.
      if (std::fabs(expected) < 1e-6f) {
        ASSERT_NEAR(got, expected, 1e-12) << ys[i] << "," << xs[i];
        continue;
      }
      ASSERT_LE(UlpDistance(got, expected), 4) << ys[i] << "," << xs[i];
    }
  }
  float zero = 0.0f, out = 1.0f, minus_one = -1.0f;
  tirn::Atan2Many(&zero, &zero, &out, 1);
  EXPECT_EQ(out, 0.0f);  // no gradient: direction 0, as the library gives
  tirn::Atan2Many(&zero, &minus_one, &out, 1);
  EXPECT_EQ(out, std::atan2(0.0f, -1.0f));
}

TEST(SiftVectorLoops, RowExtremaAreTheSamplesAboveOrAtMostAllNeighboursInEveryBuild) {
  BuildLimitGuard guard;
  // Values on a coarse grid, so that many samples tie with neighbours: a maximum must lie
  // strictly above all 26, a minimum at most at each. Widths leave tails after every block.
  std::mt19937 rng(3);
  std::uniform_int_distribution<int> level(-3, 3);
  int maxima = 0, minima = 0;
  for (int w : {3, 9, 17, 18, 33, 100, 300}) {
    SCOPED_TRACE(w);
    std::vector<std::vector<float>> storage(9, std::vector<float>(w));
    const float* rows[9];
    for (int r = 0; r < 9; ++r) {
      for (float& v : storage[r]) v = 0.01f * level(rng);
      rows[r] = storage[r].data();
    }
    std::vector<int32_t> expected;
    for (int x = 1; x < w - 1; ++x) {
      const float v = rows[1][x];
      if (!(std::fabs(v) > 0.015f)) continue;
      bool above = true, at_most = true;
      for (int r = 0; r < 9; ++r)
        for (int dx = -1; dx <= 1; ++dx) {
          if (r == 1 && dx == 0) continue;
          above = above && rows[r][x + dx] < v;
          at_most = at_most && rows[r][x + dx] >= v;
        }
      if (above || at_most) expected.push_back(x);
      maxima += above;
      minima += at_most;
    }
    for (tirn::VectorBuild build : kBuilds) {
      tirn::LimitVectorBuild(build);
      std::vector<int32_t> found = {-7};  // appended to, not replaced
      tirn::FindRowExtrema(rows, w, 0.015f, found);
      ASSERT_EQ(found.front(), -7);
      found.erase(found.begin());
      EXPECT_EQ(found, expected) << static_cast<int>(build);
    }
  }
  EXPECT_GT(maxima, 0);
  EXPECT_GT(minima, 0);
}

TEST(SiftVectorLoops, FusedGradientPassEqualsTheTwoStepPassBitForBit) {
  BuildLimitGuard guard;
  for (int w : {1, 2, 3, 4, 9, 18, 19, 35, 64}) {
    SCOPED_TRACE(w);
    const CSimpleImage<float> texture = sift_test::Texture(w, 11, 5, 3000);
    CSimpleImage<float> gradient, magnitude, orientation;
    ComputeGradientImage(texture, gradient);
    ComputeMagnitudeImage(gradient, magnitude);
    ComputeOrientationImage(gradient, orientation);
    for (tirn::VectorBuild build : kBuilds) {
      tirn::LimitVectorBuild(build);
      CSimpleImage<float> m, o;
      m.Create(w, 11, 1);
      o.Create(w, 11, 1);
      for (float& v : m.pixels) v = -1.0f;  // every sample must be written
      for (float& v : o.pixels) v = -1.0f;
      tirn::ComputeGradientPolar(texture, m, o, 0, 4);
      tirn::ComputeGradientPolar(texture, m, o, 4, 11);
      ASSERT_EQ(m.pixels, magnitude.pixels);
      ASSERT_EQ(o.pixels, orientation.pixels);
    }
  }
}

}  // namespace
