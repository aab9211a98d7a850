// SIFT orientations and descriptors: peak interpolation, orientation peaks, descriptor layout,
// normalisation, and the worker loop's handling of points without an orientation.
#include "tracking/sift/sift_descriptor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numeric>
#include <random>
#include <stdexcept>
#include <string>

#include "base/numeric_helpers.h"
#include "sift_test_images.h"
#include "tracking/sift/sift_detector.h"

namespace {

constexpr float kPi = 3.14159265f;

class SiftDescriptorTest : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    if (ExpLookupTable() == nullptr) BuildExpLookupTable();
  }
};

// Gradient images of one direction per sample: `direction(x, y)` (NaN for no gradient).
template <typename F>
void Gradients(int size, F direction, CSimpleImage<float>& magnitude, CSimpleImage<float>& orientation) {
  magnitude.Create(size, size, 1);
  orientation.Create(size, size, 1);
  for (int y = 0; y < size; ++y)
    for (int x = 0; x < size; ++x) {
      const auto [dir, mag] = direction(x, y);
      orientation.rowTable[y][x] = dir;
      magnitude.rowTable[y][x] = mag;
    }
}

TEST_F(SiftDescriptorTest, ParabolaVertexAndItsFailures) {
  float e = 0, p = 0;
  ASSERT_TRUE(InterpolateOrientation(1.0f, 2.0f, 1.0f, e, p));
  EXPECT_EQ(e, 0.0f);
  EXPECT_EQ(p, 2.0f);
  ASSERT_TRUE(InterpolateOrientation(1.0f, 2.0f, 1.5f, e, p));
  EXPECT_NEAR(e, (1.0 - 1.5) / (2 * (1.0 - 4.0 + 1.5)), 1e-6);  // (L - R) / (2 (L - 2C + R))
  EXPECT_NEAR(p, 2.0 + 0.75 * e * e, 1e-6);

  EXPECT_FALSE(InterpolateOrientation(3.0f, 3.0f, 3.0f, e, p));
  EXPECT_TRUE(std::isnan(e));
  EXPECT_TRUE(std::isnan(p));

  try {
    InterpolateOrientation(1.0f, 1.1f, 1.5f, e, p);  // not a peak: the vertex is 0.83 bins away
    FAIL() << "no exception";
  } catch (const std::exception& error) {
    EXPECT_EQ(std::string(error.what()), "InterpolateOrientation: off peak ]-0.5 ; 0.5[");
  }
}

TEST_F(SiftDescriptorTest, OneDominantDirectionGivesOneOrientationAtItsBin) {
  CSimpleImage<float> M, O;
  Gradients(31, [](int, int) { return std::pair{0.75f, 1.0f}; }, M, O);
  const auto angles = AssignOrientations(15, 15, 1.5f, M, O, 0.8f);
  ASSERT_EQ(angles.size(), 1u);
  // Bin 22 holds [40, 50) degrees; its histogram is symmetric, so the angle is the bin's start.
  EXPECT_FLOAT_EQ(angles[0], 22 * 0.17453294f - kPi);
}

TEST_F(SiftDescriptorTest, SecondPeakAboveEightyPercentAddsAnOrientationInBinOrder) {
  // Rows above the point point one way, rows below another; the centre row has no gradient.
  for (const auto& [weak_magnitude, expected] : {std::pair{0.9f, 2u}, std::pair{0.7f, 1u}}) {
    CSimpleImage<float> M, O;
    const float weak = weak_magnitude;
    Gradients(31, [weak](int, int y) {
      if (y < 15) return std::pair{-2.0f, weak};
      if (y > 15) return std::pair{1.0f, 1.0f};
      return std::pair{0.0f, 0.0f};
    }, M, O);
    const auto angles = AssignOrientations(15, 15, 1.5f, M, O, 0.8f);
    ASSERT_EQ(angles.size(), expected) << weak;
    // Increasing bin order: the weaker direction (-2 rad, bin 6) comes first.
    if (expected == 2u) {
      EXPECT_NEAR(angles[0], 6 * 0.17453294f - kPi, 0.09);
      EXPECT_NEAR(angles[1], 23 * 0.17453294f - kPi, 0.09);
    } else {
      EXPECT_NEAR(angles[0], 23 * 0.17453294f - kPi, 0.09);
    }
  }
}

TEST_F(SiftDescriptorTest, FlatHistogramGivesNoOrientation) {
  CSimpleImage<float> M, O;
  Gradients(31, [](int, int) { return std::pair{0.3f, 0.0f}; }, M, O);
  EXPECT_TRUE(AssignOrientations(15, 15, 1.5f, M, O, 0.8f).empty());
}

TEST_F(SiftDescriptorTest, GradientAlongTheOrientationFillsOnlyBinZero) {
  CSimpleImage<float> M, O;
  const float angle = 0.6f;
  Gradients(41, [angle](int x, int y) { return std::pair{angle, 0.5f + 0.01f * (x + 2 * y)}; }, M, O);
  const SiftDescriptor d = ComputeDescriptor(20.3f, 19.6f, angle, 3.0f, O, M, 0.2f);
  float sum = 0;
  for (int i = 0; i < 64; ++i) {
    if (i % 4 != 0) {
      EXPECT_EQ(d[i], 0.0f) << i;
    }
    sum += d[i] * d[i];
  }
  EXPECT_NEAR(sum, 1.0f, 1e-5);
  // Turning every gradient a quarter turn moves all weight to bin 1.
  Gradients(41, [angle](int, int) { return std::pair{angle + kPi / 2, 1.0f}; }, M, O);
  const SiftDescriptor q = ComputeDescriptor(20.3f, 19.6f, angle, 3.0f, O, M, 0.2f);
  for (int i = 0; i < 64; ++i) {
    if (i % 4 != 1) {
      EXPECT_NEAR(q[i], 0.0f, 1e-6) << i;
    }
  }
}

TEST_F(SiftDescriptorTest, CellsRunAlongAndAcrossTheOrientation) {
  // Gradient only in one small patch ahead of the point along its orientation (pi/2: +y, down):
  // it lands in cell a = 3 (far along), b = 1..2 (centred across).
  CSimpleImage<float> M, O;
  Gradients(61, [](int x, int y) {
    const bool patch = std::abs(x - 30) <= 1 && y >= 38 && y <= 40;
    return std::pair{0.0f, patch ? 1.0f : 0.0f};
  }, M, O);
  const SiftDescriptor d = ComputeDescriptor(30.0f, 30.0f, kPi / 2, 4.0f, O, M, 1.0f);
  float along3 = 0, total = 0;
  for (int i = 0; i < 64; ++i) {
    total += d[i];
    if (i / 16 == 3) along3 += d[i];
  }
  EXPECT_GT(along3 / total, 0.6f);
}

TEST_F(SiftDescriptorTest, NormalisationClampsThenRescales) {
  float v[4] = {10.0f, 1.0f, 1.0f, 1.0f};
  NormalizeDescriptor(v, 4, 0.2f);
  EXPECT_NEAR(v[0] * v[0] + 3 * v[1] * v[1], 1.0, 1e-6);
  // The large value was cut to 0.2 of the first unit vector, the small ones kept their share.
  EXPECT_NEAR(v[0] / v[1], 0.2 / (1.0 / std::sqrt(103.0)), 1e-4);

  float zeros[64] = {};
  NormalizeDescriptor(zeros, 64, 0.2f);
  for (float z : zeros) EXPECT_EQ(z, 0.0f);

  CSimpleImage<float> M, O;
  Gradients(41, [](int, int) { return std::pair{1.0f, 0.0f}; }, M, O);
  const SiftDescriptor none = ComputeDescriptor(20.0f, 20.0f, 0.0f, 3.0f, O, M, 0.2f);
  for (float z : none) EXPECT_EQ(z, 0.0f);
}

TEST_F(SiftDescriptorTest, DetectedKeysHaveUnitDescriptorsTimes255) {
  sift_test::SettingsGuard guard;
  SetSiftQuality(70);
  const auto keys = DetectSiftKeypoints(sift_test::Texture(200, 160, 9, 40), 1);
  ASSERT_GT(keys.size(), 10u);
  for (const auto& k : keys) {
    ASSERT_EQ(k.descriptor.size(), 64u);
    double sum = 0, largest = 0;
    for (float v : k.descriptor) {
      ASSERT_GE(v, 0.0f);
      sum += static_cast<double>(v) * v;
      largest = std::max<double>(largest, v);
    }
    EXPECT_NEAR(sum, 255.0 * 255.0, 255.0 * 255.0 * 1e-3);
    EXPECT_LE(largest, 255.0);
    EXPECT_EQ(k.aux3, 0.0f);
    EXPECT_GE(k.orientation, -kPi);
    EXPECT_LE(k.orientation, kPi);
  }
}

// Two equal gradient fields in neighbouring bins on either side of the point: the rounding of the
// smoothed histogram then puts the interpolated main peak just past half a bin for some
// magnitudes. Returns such images, searching seeded magnitudes.
bool FindOffPeakField(CSimpleImage<float>& M, CSimpleImage<float>& O) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> u(0.1f, 2.0f);
  for (int trial = 0; trial < 2000; ++trial) {
    const float a = u(rng), b = u(rng);
    const int bin = trial % 36;
    const float d0 = -kPi + (bin + 0.5f) * 0.17453294f, d1 = d0 + 0.17453294f;
    Gradients(21, [&](int x, int y) {
      float m = x == 10 ? 0.0f : a;
      if (y == 10 && x == 3) m = b;
      return std::pair{x < 10 ? d0 : d1, m};
    }, M, O);
    try {
      AssignOrientations(10, 10, 1.0f, M, O, 0.8f);
    } catch (const std::exception&) {
      return true;
    }
  }
  return false;
}

TEST_F(SiftDescriptorTest, WorkerDropsAPointWhoseOrientationIsOffPeak) {
  CSimpleImage<float> badM, badO;
  ASSERT_TRUE(FindOffPeakField(badM, badO));
  CSimpleImage<float> goodM, goodO;
  Gradients(21, [](int, int) { return std::pair{0.75f, 1.0f}; }, goodM, goodO);

  std::vector<SiftDetectedPoint> points(3);
  for (int i = 0; i < 3; ++i) {
    points[i].octaveColumn = points[i].octaveRow = 10;
    points[i].octaveX = points[i].octaveY = 10.0f;
    points[i].imageX = points[i].imageY = 10.0f;
    points[i].octaveSigma = points[i].imageSigma = 1.0f;
    points[i].octave = i == 1 ? 1 : 0;  // octave 1 holds the off-peak field
  }
  const std::vector<CSimpleImage<float>> magnitudes = {goodM, badM}, orientations = {goodO, badO};
  std::vector<SiftRawKeypoint> output;
  SIMPLESIFT::CMultiGenerator job{&points, &magnitudes, &orientations, &output, 0, 3};
  EXPECT_NO_THROW(job());
  EXPECT_EQ(output.size(), 2u);  // points 0 and 2, one orientation each

  // Ranges stop at the list's end; missing inputs do nothing.
  output.clear();
  job.first = 2;
  job.end = 10;
  job();
  EXPECT_EQ(output.size(), 1u);
  job.points = nullptr;
  job();
  EXPECT_EQ(output.size(), 1u);
}

TEST_F(SiftDescriptorTest, OfferedHelpers) {
  std::vector<float> h = {4.0f, 0.0f, 0.0f, 0.0f};
  SmoothHistogram121(h);
  EXPECT_EQ(h, (std::vector<float>{2.0f, 1.0f, 0.0f, 1.0f}));
  EXPECT_EQ(OrientationBin(-kPi), 0);
  EXPECT_EQ(OrientationBin(kPi), 0);  // 36 wraps to 0
  EXPECT_EQ(OrientationBin(0.0f), 18);
  EXPECT_TRUE(WithinRadius(3, 4, 5));
  EXPECT_FALSE(WithinRadius(3, 5, 5));
  SiftDescriptor d{};
  AddToDescriptorBin(d, 2, 3, 1, 0.5f);
  EXPECT_EQ(d[16 * 2 + 4 * 3 + 1], 0.5f);
  EXPECT_FLOAT_EQ(LookupExp(0.0f), 1.0f);
}

}  // namespace
