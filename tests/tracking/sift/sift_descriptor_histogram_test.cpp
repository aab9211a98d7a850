// The descriptor's vector histogram: every build against a loop over one sample at a time, on
// windows inside the image, across its borders and over columns that skip, and the split of a
// sample that lies a rounding error below a cell boundary.
#include "tracking/sift/sift_descriptor_histogram.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "base/numeric_helpers.h"
#include "tracking/sift/sift_descriptor.h"
#include "tracking/vector_lanes.h"

namespace {

constexpr float kHalfTurn = 3.14159265f;
constexpr float kFullTurn = 6.28318531f;

class SiftDescriptorHistogram : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (ExpLookupTable() == nullptr) BuildExpLookupTable();
  }
  ~SiftDescriptorHistogram() override { tirn::LimitVectorBuild(tirn::VectorBuild::kAvx512); }
};

// Random directions in [-pi, pi] and magnitudes in [0, 1), a tenth of them zero.
void RandomGradients(int w, int h, unsigned seed, CSimpleImage<float>& magnitude,
                     CSimpleImage<float>& orientation) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> direction(-kHalfTurn, kHalfTurn), size(0.0f, 1.0f);
  magnitude.Create(w, h, 1);
  orientation.Create(w, h, 1);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      orientation.rowTable[y][x] = direction(rng);
      const float m = size(rng);
      magnitude.rowTable[y][x] = m < 0.1f ? 0.0f : m;
    }
}

// The cells a cell coordinate t lies between, as (cell, weight) pairs; cells outside 0..3 are
// marked -1.
void Cells(float t, int cell[2], float weight[2]) {
  const float lower = std::floor(t), upper = lower + 1.0f;
  cell[0] = lower >= 0.0f ? static_cast<int>(lower) : -1;
  cell[1] = upper <= 3.0f ? static_cast<int>(upper) : -1;
  weight[0] = 1.0f - (t - lower);
  weight[1] = 1.0f + (t - upper);
}

// The histogram one window sample at a time, rows then columns, with the same single-precision
// formulas: the sums the vector builds must give bit for bit.
std::vector<float> OneSampleAtATime(float x, float y, float angle, float spacing,
                                    const CSimpleImage<float>& orientation,
                                    const CSimpleImage<float>& magnitude) {
  std::vector<float> values(64, 0.0f);
  const int radius = static_cast<int>(std::sqrt(2.0) * 2.5 * spacing + 0.5);
  const float s = std::sin(-angle), c = std::cos(-angle);
  for (int i = -radius; i <= radius; ++i) {
    const int row = static_cast<int>((y + static_cast<float>(i)) + 0.5);
    if (row < 1 || row >= orientation.height - 1) continue;
    for (int j = -radius; j <= radius; ++j) {
      const float fi = static_cast<float>(i), fj = static_cast<float>(j);
      const float u = (fj * c - fi * s) / spacing;
      const float v = (fj * s + fi * c) / spacing;
      if (!(u > -2.5f && u < 2.5f && v > -2.5f && v < 2.5f)) continue;
      const int column = static_cast<int>((x + fj) + 0.5);
      if (column < 1 || column >= orientation.width - 1) continue;
      const float m = magnitude.rowTable[row][column] * LookupExp((u * u + v * v) * 0.125f);
      int cu[2], cv[2];
      float wu[2], wv[2];
      Cells(u + 1.5f, cu, wu);
      Cells(v + 1.5f, cv, wv);
      float t = orientation.rowTable[row][column] - angle;
      if (t <= -kHalfTurn) t += kFullTurn;
      if (t > kHalfTurn) t -= kFullTurn;
      float o = t * 4.0f / kFullTurn;
      if (o < 0.0f) o += 4.0f;
      const float o_floor = std::floor(o);
      const int bin[2] = {static_cast<int>(o_floor) % 4, (static_cast<int>(o_floor) + 1) % 4};
      const float wb[2] = {1.0f - (o - o_floor), o - o_floor};
      for (int a = 0; a < 2; ++a)
        for (int b = 0; b < 2; ++b)
          for (int k = 0; k < 2; ++k)
            if (cu[a] >= 0 && cv[b] >= 0)
              values[16 * cu[a] + 4 * cv[b] + bin[k]] += m * wu[a] * wv[b] * wb[k];
    }
  }
  return values;
}

TEST_F(SiftDescriptorHistogram, EveryBuildAddsTheSameSumsAsOneSampleAtATime) {
  // Just below 1023.5, the position plus one rounds up to 1024.5: the columns skip one there.
  const float skipping = std::nextafter(1023.5f, 0.0f);
  ASSERT_EQ(static_cast<int>((skipping + 1.0f) + 0.5), static_cast<int>(skipping + 0.5) + 2);
  struct Case {
    const char* name;
    int width, height;
    float x, y, angle, spacing;
  };
  const Case cases[] = {
      {"inside", 64, 64, 31.3f, 30.8f, 0.7f, 4.0f},
      {"over the top left border", 64, 64, 2.2f, 3.9f, -2.9f, 5.0f},
      {"over the bottom right border, half a turn", 64, 48, 60.6f, 45.1f, kHalfTurn, 3.3f},
      {"minus half a turn", 64, 64, 31.0f, 31.0f, -kHalfTurn, 2.0f},
      {"window wider than the image", 40, 40, 20.0f, 20.0f, 1.2f, 9.0f},
      {"smaller than one block", 9, 9, 4.0f, 4.0f, 0.1f, 1.0f},
      {"columns that skip", 1100, 40, skipping, 20.0f, 0.3f, 4.0f},
  };
  const tirn::VectorBuild builds[] = {tirn::VectorBuild::kPlain, tirn::VectorBuild::kAvx2,
                                      tirn::VectorBuild::kAvx512};
  for (const Case& test : cases) {
    SCOPED_TRACE(test.name);
    CSimpleImage<float> magnitude, orientation;
    RandomGradients(test.width, test.height, 5, magnitude, orientation);
    const std::vector<float> expected =
        OneSampleAtATime(test.x, test.y, test.angle, test.spacing, orientation, magnitude);
    float total = 0.0f;
    for (float value : expected) total += value;
    EXPECT_GT(total, 0.0f);
    for (tirn::VectorBuild build : builds) {
      SCOPED_TRACE(static_cast<int>(build));
      tirn::LimitVectorBuild(build);
      std::vector<float> values(64, 0.0f);
      tirn::AccumulateDescriptorHistogram(test.x, test.y, test.angle, test.spacing, orientation,
                                          magnitude, values.data());
      for (int i = 0; i < 64; ++i) ASSERT_EQ(values[i], expected[i]) << "value " << i;
    }
  }
}

TEST_F(SiftDescriptorHistogram, ASampleJustBelowACellBoundaryKeepsItsWeight) {
  // One gradient sample, one column right of the centre, pointing along the key (bin 0). With
  // this spacing its cell coordinate u + 1.5 is the float just below 2: almost all of its
  // weight belongs to cell 2 along u, a rounding error's share to cell 1 (and it lies midway
  // between cells 1 and 2 across).
  const float spacing = 2.0f + std::ldexp(1.0f, -21);
  ASSERT_EQ(1.0f / spacing + 1.5f, std::nextafter(2.0f, 0.0f));
  CSimpleImage<float> magnitude, orientation;
  magnitude.Create(41, 41, 1);
  magnitude.Clear();
  orientation.Create(41, 41, 1);
  orientation.Clear();
  magnitude.rowTable[20][21] = 1.0f;
  const SiftDescriptor d = ComputeDescriptor(20.0f, 20.0f, 0.0f, spacing, orientation, magnitude, 1.0f);
  EXPECT_NEAR(d[16 * 2 + 4 * 1], std::sqrt(0.5f), 1e-5);
  EXPECT_NEAR(d[16 * 2 + 4 * 2], std::sqrt(0.5f), 1e-5);
  for (int i = 0; i < 64; ++i) EXPECT_GE(d[i], 0.0f) << i;
}

}  // namespace
