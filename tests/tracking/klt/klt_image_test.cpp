// KLT kernels, separable convolution, smoothing, gradients and pyramids.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <thread>
#include <vector>

#include "klt_test_util.h"
#include "tracking/klt/klt_image.h"
#include "tracking/klt/klt_pyramid.h"

using klt_test::ExpectKltError;
using klt_test::FloatImageFrom;

namespace {

// The fixed seed makes every run of a test see the same picture. Values lie in the range of grey
// bytes but are not whole numbers, so rounding in the sums shows up.
std::vector<float> RandomValues(int n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> dist(0.0f, 255.0f);
  std::vector<float> v(n);
  for (float& x : v) x = dist(rng);
  return v;
}

// Straightforward double-precision convolution along rows (or columns), zero borders.
std::vector<double> ReferenceConvolve(const std::vector<double>& in, int cols, int rows,
                                      const KLTKernel& k, bool along_rows) {
  // Starting from zeros is what makes the borders zero: the positions skipped below are never
  // written.
  std::vector<double> out(in.size(), 0.0);
  const int r = k.width / 2;
  const int len = along_rows ? cols : rows;
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      const int c = along_rows ? x : y;
      // The kernel must fit around the output completely. With 37 columns and 5 taps, r is 2 and
      // columns 0, 1, 35 and 36 stay zero; a line shorter than the kernel is skipped altogether,
      // so nothing outside the image is read.
      if (c < r || c >= len - r) continue;
      double sum = 0.0;
      for (int m = 0; m < k.width; ++m) {
        const int src = c - r + m;
        const double v = along_rows ? in[y * cols + src] : in[src * cols + x];
        // The taps run backwards against the samples, as convolution requires. A Gaussian would
        // not show the difference, but a derivative kernel would change its sign.
        sum += v * k.taps[k.width - 1 - m];
      }
      out[y * cols + x] = sum;
    }
  return out;
}

// Both kernels are computed together for a sigma; this keeps the smoothing one and drops the
// other.
KLTKernel Gaussian(float sigma) {
  KLTKernel g, d;
  _computeKernels(sigma, &g, &d);
  return g;
}

KLTKernel Derivative(float sigma) {
  KLTKernel g, d;
  _computeKernels(sigma, &g, &d);
  return d;
}

}  // namespace

// The two kernels of one sigma can differ in width, since each is cut off on its own: at 1.5 the
// Gaussian has 9 taps and the derivative 11. Borders therefore have to be worked out per kernel,
// as the ramp test below does.
TEST(KltKernels, WidthsFollowTheOnePercentCutOff) {
  const struct {
    float sigma;
    int gauss, deriv;
  } cases[] = {{0.5f, 3, 3},   {0.7f, 5, 5},    {1.0f, 7, 7},   {1.5f, 9, 11},
               {3.6f, 21, 25}, {7.2f, 43, 51}, {9.7f, 59, 69}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sigma);
    int gauss = 0, deriv = 0;
    _kernelWidthsForSigma(c.sigma, &gauss, &deriv);
    EXPECT_EQ(gauss, c.gauss);
    EXPECT_EQ(deriv, c.deriv);
  }
}

TEST(KltKernels, GaussianIsNormalisedAndDerivativeHasUnitSlope) {
  for (float sigma : {0.7f, 1.0f, 3.6f}) {
    SCOPED_TRACE(sigma);
    const KLTKernel g = Gaussian(sigma);
    const KLTKernel d = Derivative(sigma);
    // Sums are kept in double so that the tolerance measures the taps and not the adding up.
    double sum = 0.0, moment = 0.0;
    for (int k = 0; k < g.width; ++k) sum += g.taps[k];
    // Integer division truncates towards zero, so for 7 taps i runs from -3 to 3. The minus sign
    // matches the reversed taps of the convolution: on a ramp rising by 1 per pixel the output is
    // the sum of -i times tap i, which must be 1.
    for (int i = -d.width / 2; i <= d.width / 2; ++i) moment += -i * d.taps[i + d.width / 2];
    EXPECT_NEAR(sum, 1.0, 1e-6);
    EXPECT_NEAR(moment, 1.0, 1e-6);
    // Mirrored taps must be equal to the bit, not just close.
    for (int k = 0; k < g.width; ++k) EXPECT_EQ(g.taps[k], g.taps[g.width - 1 - k]);
    EXPECT_GT(g.taps[g.width / 2], g.taps[0]);
    EXPECT_EQ(d.taps[d.width / 2], 0.0f);
  }
}

// Sigma 9.7 in the width table still fits with 69 taps; 10 goes past the limit of 71.
TEST(KltKernels, TooLargeSigmaIsAnErrorTheProcessSurvives) {
  ExpectKltError([] { Gaussian(10.0f); },
                 "(_computeKernels) MAX_KERNEL_WIDTH 71 is too small for a sigma of 10.000000");
  // The refused request left the cache usable.
  int gauss = 0, deriv = 0;
  _kernelWidthsForSigma(1.0f, &gauss, &deriv);
  EXPECT_EQ(gauss, 7);
}

TEST(KltKernels, VerySmallSigmaFallsBackToCentralDifferenceAndZeroIsRefused) {
  const KLTKernel d = Derivative(0.2f);
  ASSERT_EQ(d.width, 3);
  // The left tap is positive because taps are applied in reverse. For neighbours 10, 20, 40 the
  // result is 0.5 * 40 - 0.5 * 10 = 15, half the difference of right and left.
  EXPECT_FLOAT_EQ(d.taps[0], 0.5f);
  EXPECT_FLOAT_EQ(d.taps[1], 0.0f);
  EXPECT_FLOAT_EQ(d.taps[2], -0.5f);
  EXPECT_EQ(Gaussian(0.2f).width, 1);
  ExpectKltError([] { Gaussian(0.0f); }, "(_computeKernels) A sigma of 0.000000 is too small");
}

// The order of the calls is the test: which kernels a request gets depends on the sigma requested
// before it.
TEST(KltKernels, CachedKernelsAreReusedWithinFiveHundredthsOfASigma) {
  const int cols = 40, rows = 30;
  auto img = FloatImageFrom(RandomValues(cols * rows, 3), cols, rows);
  tirn::KltImagePtr a(_KLTCreateFloatImage(cols, rows)), b(_KLTCreateFloatImage(cols, rows));
  _smoothImage(img.get(), 3.6f, a.get());  // move the cache away from 1.0 first
  _smoothImage(img.get(), 1.0f, a.get());
  // 1.04 is only 0.04 from the cached 1.0, so the kernels of 1.0 serve it and the two outputs
  // agree exactly.
  _smoothImage(img.get(), 1.04f, b.get());
  EXPECT_TRUE(std::equal(a->data, a->data + cols * rows, b->data));
  // This output is overwritten by the next call; the request is here only to push the kernels of
  // 1.0 out of the cache.
  _smoothImage(img.get(), 3.6f, b.get());
  _smoothImage(img.get(), 1.04f, b.get());  // now built for 1.04 itself
  EXPECT_FALSE(std::equal(a->data, a->data + cols * rows, b->data));
}

// Neighbouring floats between 128 and 256 are about 1.5e-5 apart, so the tolerance of 2e-4 leaves
// room for the rounding of single-precision sums but not for a wrong tap or a shifted sample.
TEST(KltConvolution, MatchesDoublePrecisionReference) {
  const int cols = 37, rows = 23;
  const std::vector<float> values = RandomValues(cols * rows, 11);
  const std::vector<double> in(values.begin(), values.end());
  auto img = FloatImageFrom(values, cols, rows);
  tirn::KltImagePtr out(_KLTCreateFloatImage(cols, rows));
  for (float sigma : {0.7f, 1.0f, 3.6f}) {
    for (const KLTKernel& k : {Gaussian(sigma), Derivative(sigma)}) {
      SCOPED_TRACE(testing::Message() << "sigma " << sigma << " width " << k.width);
      for (bool along_rows : {true, false}) {
        if (along_rows)
          _convolveRows(img.get(), k, out.get());
        else
          _convolveColumns(img.get(), k, out.get());
        const std::vector<double> ref = ReferenceConvolve(in, cols, rows, k, along_rows);
        // The whole image is compared, borders included, so the passes must also write the zeros
        // the reference has there.
        for (int i = 0; i < cols * rows; ++i) ASSERT_NEAR(out->data[i], ref[i], 2e-4) << i;
      }
    }
  }
  // Separable smoothing: rows first, then columns, against the two reference passes.
  const KLTKernel g = Gaussian(1.5f);
  // Different kernels across and down, of 9 and 11 taps, so that exchanging the two directions
  // would not go unnoticed.
  _convolveSeparable(img.get(), g, Derivative(1.5f), out.get());
  const std::vector<double> ref = ReferenceConvolve(
      ReferenceConvolve(in, cols, rows, g, true), cols, rows, Derivative(1.5f), false);
  for (int i = 0; i < cols * rows; ++i) ASSERT_NEAR(out->data[i], ref[i], 2e-4) << i;
}

// The row and column passes add each output's products one at a time in single precision, in
// increasing m; the fast paths must give exactly those sums.
TEST(KltConvolution, EqualsTheOneOutputAtATimeSums) {
  const int cols = 53, rows = 29;
  const std::vector<float> values = RandomValues(cols * rows, 12);
  auto img = FloatImageFrom(values, cols, rows);
  tirn::KltImagePtr out(_KLTCreateFloatImage(cols, rows));
  for (const KLTKernel& k : {Gaussian(0.7f), Derivative(1.0f), Gaussian(3.6f)}) {
    // Only outputs at least r from the ends of the line are compared here. For the 21 taps of
    // sigma 3.6, r is 10, which leaves rows 10 to 18 of the 29 in the column pass.
    const int r = k.width / 2;
    _convolveRows(img.get(), k, out.get());
    for (int y = 0; y < rows; ++y)
      for (int c = r; c < cols - r; ++c) {
        // The sum must stay a float and m must increase: a double, or another order of adding,
        // rounds differently and would break the exact comparison.
        float sum = 0.0f;
        for (int m = 0; m < k.width; ++m)
          sum += values[y * cols + c - r + m] * k.taps[k.width - 1 - m];
        ASSERT_EQ(out->data[y * cols + c], sum) << c << "," << y;
      }
    _convolveColumns(img.get(), k, out.get());
    for (int y = r; y < rows - r; ++y)
      for (int c = 0; c < cols; ++c) {
        float sum = 0.0f;
        for (int m = 0; m < k.width; ++m)
          sum += values[(y - r + m) * cols + c] * k.taps[k.width - 1 - m];
        ASSERT_EQ(out->data[y * cols + c], sum) << c << "," << y;
      }
  }
}

// The separable pass writes its output rows in whole cache lines past the caches, with the
// outputs before a row's first line boundary and after its last one summed as usual: at widths
// whose rows start at every offset within a line, it equals the row pass then the column pass.
TEST(KltConvolution, SeparablePassEqualsRowsThenColumnsAtEveryRowAlignment) {
  // Rows lie back to back, so the width decides where each one starts within a line. With 16
  // floats to a 64-byte line, an odd width such as 301 moves the start by 13 floats per row, and
  // 21 rows pass through all 16 offsets. Width 7 equals the kernel's width and leaves one output
  // per row, at column 3.
  for (const int cols : {7, 53, 300, 301, 302, 303}) {
    SCOPED_TRACE(cols);
    const int rows = 21;
    auto img = FloatImageFrom(RandomValues(cols * rows, cols), cols, rows);
    tirn::KltImagePtr rows_only(_KLTCreateFloatImage(cols, rows));
    tirn::KltImagePtr expected(_KLTCreateFloatImage(cols, rows));
    tirn::KltImagePtr out(_KLTCreateFloatImage(cols, rows));
    const KLTKernel across = Derivative(1.0f), down = Gaussian(1.0f);
    _convolveRows(img.get(), across, rows_only.get());
    _convolveColumns(rows_only.get(), down, expected.get());
    _convolveSeparable(img.get(), across, down, out.get());
    // Comparing bytes is stricter than comparing values, since 0.0 and -0.0 count as different.
    // Going one element at a time lets a failure name its column and row.
    for (int i = 0; i < cols * rows; ++i)
      ASSERT_EQ(std::memcmp(&out->data[i], &expected->data[i], sizeof(float)), 0)
          << i % cols << "," << i / cols;
  }
}

TEST(KltConvolution, ConstantImageStaysConstantInsideZeroBorders) {
  const int cols = 20, rows = 16;
  auto img = FloatImageFrom(std::vector<float>(cols * rows, 50.0f), cols, rows);
  tirn::KltImagePtr out(_KLTCreateFloatImage(cols, rows));
  _smoothImage(img.get(), 0.7f, out.get());  // width 5: radius 2
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // Each of the two passes leaves its own two-pixel border at zero, which together make a
      // frame around the image. Inside it the taps sum to 1, so 50 stays 50.
      const bool inside = x >= 2 && x < cols - 2 && y >= 2 && y < rows - 2;
      EXPECT_NEAR(out->data[y * cols + x], inside ? 50.0f : 0.0f, 1e-4) << x << "," << y;
    }
}

TEST(KltConvolution, RampGradientIsItsSlopeAwayFromTheBorders) {
  const int cols = 30, rows = 20;
  std::vector<float> ramp(cols * rows);
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) ramp[y * cols + x] = 3.0f * x;
  auto img = FloatImageFrom(ramp, cols, rows);
  tirn::KltImagePtr gx(_KLTCreateFloatImage(cols, rows)), gy(_KLTCreateFloatImage(cols, rows));
  _gradientImages(img.get(), 1.5f, gx.get(), gy.get());  // derivative radius 5, Gaussian 4
  for (int y = 0; y < rows; ++y)
    for (int x = 0; x < cols; ++x) {
      // For gx the derivative runs along rows and the Gaussian along columns, so 5 columns are
      // lost at each side and 4 rows at top and bottom: x from 5 to 24, y from 4 to 15.
      const bool inside = x >= 5 && x < cols - 5 && y >= 4 && y < rows - 4;
      EXPECT_NEAR(gx->data[y * cols + x], inside ? 3.0f : 0.0f, 1e-4) << x << "," << y;
      // No border case is needed for gy: the ramp does not change down a column, so the inside is
      // zero just like the borders.
      EXPECT_NEAR(gy->data[y * cols + x], 0.0f, 1e-4) << x << "," << y;
    }
}

TEST(KltConvolution, RowsShorterThanTheKernelComeOutZero) {
  const int cols = 4, rows = 30;  // narrower than the 5 taps of sigma 0.7
  auto img = FloatImageFrom(RandomValues(cols * rows, 5), cols, rows);
  tirn::KltImagePtr out(_KLTCreateFloatImage(cols, rows));
  _smoothImage(img.get(), 0.7f, out.get());
  for (int i = 0; i < cols * rows; ++i) EXPECT_EQ(out->data[i], 0.0f);
}

TEST(KltConvolution, KernelCacheSurvivesTrackersOnTwoThreads) {
  const int cols = 48, rows = 36;
  auto img = FloatImageFrom(RandomValues(cols * rows, 9), cols, rows);
  const float sigmas[2] = {1.0f, 3.6f};
  std::vector<float> expected[2];
  for (int t = 0; t < 2; ++t) {
    tirn::KltImagePtr out(_KLTCreateFloatImage(cols, rows));
    // Smoothing with the other sigma first forces the kernels for this one to be built anew, so
    // the expected image cannot come from a nearby sigma left in the cache.
    _smoothImage(img.get(), sigmas[1 - t], out.get());
    _smoothImage(img.get(), sigmas[t], out.get());
    expected[t].assign(out->data, out->data + cols * rows);
  }
  int mismatches[2] = {0, 0};
  // The workers share only the input, which they read. Each has its own output image and its own
  // counter, and the counters are read after both joins.
  auto worker = [&](int t) {
    tirn::KltImagePtr out(_KLTCreateFloatImage(cols, rows));
    // Many rounds give the two sigmas the chance to alternate; kernels mixed up between the
    // threads would change an output.
    for (int i = 0; i < 300; ++i) {
      _smoothImage(img.get(), sigmas[t], out.get());
      if (!std::equal(out->data, out->data + cols * rows, expected[t].begin())) ++mismatches[t];
    }
  };
  std::thread a(worker, 0), b(worker, 1);
  a.join();
  b.join();
  EXPECT_EQ(mismatches[0], 0);
  EXPECT_EQ(mismatches[1], 0);
}

TEST(KltPyramid, LevelSizesAndSubsamplingCheck) {
  tirn::KltPyramidPtr p(_KLTCreatePyramid(640, 480, 4, 3));
  ASSERT_EQ(p->levels, 3);
  const int expected[3][2] = {{640, 480}, {160, 120}, {40, 30}};
  for (int i = 0; i < 3; ++i) {
    EXPECT_EQ(p->level_cols[i], expected[i][0]);
    EXPECT_EQ(p->level_rows[i], expected[i][1]);
    EXPECT_EQ(p->images[i]->cols, expected[i][0]);
    EXPECT_EQ(p->images[i]->rows, expected[i][1]);
  }
  ExpectKltError([] { _KLTCreatePyramid(640, 480, 3, 3); },
                 "(_KLTCreatePyramid)  Pyramid's subsampling must be either 2, 4, 8, 16, or 32");
  // Creation already refuses 3, so the value is changed afterwards to reach the separate check
  // made when the pyramid is computed.
  p->subsampling = 3;
  auto img = FloatImageFrom(std::vector<float>(640 * 480, 1.0f), 640, 480);
  ExpectKltError([&] { _KLTComputePyramid(img.get(), p.get(), 0.9f); },
                 "(_KLTComputePyramid)  Pyramid's subsampling must be either 2, 4, 8, 16, or 32");
}

TEST(KltPyramid, EachLevelSamplesTheSmoothedLevelAboveAtBlockCentres) {
  // Sizes are halved rounding down: 67x45, then 33x22, then 16x11.
  const int cols = 67, rows = 45;  // not multiples of the subsampling
  auto img = FloatImageFrom(RandomValues(cols * rows, 21), cols, rows);
  tirn::KltPyramidPtr p(_KLTCreatePyramid(cols, rows, 2, 3));
  _KLTComputePyramid(img.get(), p.get(), 0.9f);
  // Level 0 is the input as given; smoothing starts with level 1.
  EXPECT_TRUE(std::equal(img->data, img->data + cols * rows, p->images[0]->data));
  for (int level = 1; level < 3; ++level) {
    const KLTFloatImage* above = p->images[level - 1];
    tirn::KltImagePtr smoothed(_KLTCreateFloatImage(above->cols, above->rows));
    // The factor 0.9 passed above times the subsampling of 2. Each level is smoothed from the one
    // before it, not from the full image.
    _smoothImage(above, 1.8f, smoothed.get());
    const KLTFloatImage* here = p->images[level];
    ASSERT_EQ(here->cols, above->cols / 2);
    for (int y = 0; y < here->rows; ++y)
      for (int x = 0; x < here->cols; ++x)
        ASSERT_EQ(here->data[y * here->cols + x],
                  smoothed->data[(2 * y + 1) * above->cols + 2 * x + 1]);
  }
}

// Wider subsamplings keep fewer samples of a wider smoothing; sizes where a row or a column is
// shorter than the kernel leave whole levels at zero.
TEST(KltPyramid, EveryLevelOfEverySubsamplingEqualsTheFullSmoothingAtItsSamples) {
  // With a factor of 0.9, subsampling 4 smooths with 21 taps and 8 with 43. The 97x41 case has a
  // first level of 24x10, too low for 21 taps, so its second level is zero; in the last case 40
  // columns are fewer than 43 taps.
  const struct {
    int subsampling, levels, cols, rows;
  } cases[] = {{4, 2, 83, 61}, {8, 2, 150, 70}, {4, 3, 97, 41}, {8, 2, 40, 90}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cols << "x" << c.rows << ", subsampling "
                                    << c.subsampling);
    auto img = FloatImageFrom(RandomValues(c.cols * c.rows, 22), c.cols, c.rows);
    tirn::KltPyramidPtr p(_KLTCreatePyramid(c.cols, c.rows, c.subsampling, c.levels));
    _KLTComputePyramid(img.get(), p.get(), 0.9f);
    // Samples sit half a block in: at subsampling 4 they are 2, 6, 10 and so on. For 83 columns
    // the level has 20, the last one taken from column 4 * 19 + 2 = 78, so the index stays inside
    // the row.
    const int half = c.subsampling / 2;
    for (int level = 1; level < c.levels; ++level) {
      const KLTFloatImage* above = p->images[level - 1];
      tirn::KltImagePtr smoothed(_KLTCreateFloatImage(above->cols, above->rows));
      _smoothImage(above, 0.9f * c.subsampling, smoothed.get());
      const KLTFloatImage* here = p->images[level];
      for (int y = 0; y < here->rows; ++y)
        for (int x = 0; x < here->cols; ++x)
          ASSERT_EQ(here->data[y * here->cols + x],
                    smoothed->data[(c.subsampling * y + half) * above->cols +
                                   c.subsampling * x + half])
              << "level " << level << " at " << x << "," << y;
    }
  }
}
