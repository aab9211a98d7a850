// SIFT detection end to end: gradients, threaded against serial runs, and rotation covariance.
#include "tracking/sift/sift_detector.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <thread>
#include <vector>

#include "sift_test_images.h"

namespace {

constexpr double kDetectorTestPi = 3.14159265358979;

TEST(SiftDetector, GradientsAreCentralDifferencesWithAZeroBorder) {
  CSimpleImage<float> ramp;
  ramp.Create(6, 5, 1);
  // The ramp is linear in x and quadratic in y, so the two differences cannot be confused: at (2,
  // 2) the horizontal one is 1.5 - 0.5 = 1 and the vertical one -0.25 * (9 - 1) = -2. Neither is
  // halved for the two-pixel distance.
  for (int y = 0; y < 5; ++y)
    for (int x = 0; x < 6; ++x) ramp.rowTable[y][x] = 0.5f * x - 0.25f * y * y;
  CSimpleImage<float> g, m, o;
  ComputeGradientImage(ramp, g);
  ASSERT_EQ(g.channels, 2);
  EXPECT_FLOAT_EQ(g.PixelAt(2, 2)[0], 1.0f);         // I(3,2) - I(1,2)
  EXPECT_FLOAT_EQ(g.PixelAt(2, 2)[1], -0.25f * 8);   // I(2,3) - I(2,1)
  // The ramp still slopes along the top row and down the last column, so a one-sided difference
  // there would not give these zeros.
  for (int x = 0; x < 6; ++x) EXPECT_EQ(g.PixelAt(x, 0)[0], 0.0f);
  for (int y = 0; y < 5; ++y) EXPECT_EQ(g.PixelAt(5, y)[1], 0.0f);

  ComputeMagnitudeImage(g, m);
  ComputeOrientationImage(g, o);
  EXPECT_FLOAT_EQ(m.PixelAt(2, 2)[0], std::sqrt(1.0f + 4.0f));
  // Directions are measured from +x towards +y (rows down).
  EXPECT_FLOAT_EQ(o.PixelAt(2, 2)[0], std::atan2(-2.0f, 1.0f));
  EXPECT_EQ(m.PixelAt(0, 0)[0], 0.0f);
}

TEST(SiftDetector, ThreadedRunEqualsSerialRunByteForByte) {
  sift_test::SettingsGuard guard;
  SetSiftQuality(70);
  const CSimpleImage<float> texture = sift_test::Texture(640, 480, 17, 30);
  const auto threaded = DetectSiftKeypoints(texture, 1, tirn::SiftWorkers::kThreads);
  const auto serial = DetectSiftKeypoints(texture, 1, tirn::SiftWorkers::kInline);
  // Without a minimum count, two empty lists would pass as equal. Keys are then compared index by
  // index, so the threads must also deliver them in the serial order.
  ASSERT_GT(threaded.size(), 100u);
  ASSERT_EQ(threaded.size(), serial.size());
  for (size_t i = 0; i < serial.size(); ++i) {
    const SiftRawKeypoint& a = threaded[i];
    const SiftRawKeypoint& b = serial[i];
    // The values are copied into plain float arrays so that memcmp sees these five and nothing
    // else of the struct. Comparing bits also tells 0 from -0, which == would not.
    const float fa[5] = {a.x, a.y, a.orientation, a.scale, a.aux3};
    const float fb[5] = {b.x, b.y, b.orientation, b.scale, b.aux3};
    ASSERT_EQ(std::memcmp(fa, fb, sizeof fa), 0) << i;
    ASSERT_EQ(a.descriptor.size(), b.descriptor.size());
    ASSERT_EQ(std::memcmp(a.descriptor.data(), b.descriptor.data(), a.descriptor.size() * sizeof(float)), 0) << i;
  }
}

// Byte-for-byte equality of two key lists.
void ExpectSameKeys(const std::vector<SiftRawKeypoint>& a, const std::vector<SiftRawKeypoint>& b) {
  // A failed ASSERT leaves only this helper, not the calling test; here it keeps b[i] within
  // range.
  ASSERT_EQ(a.size(), b.size());
  for (size_t i = 0; i < a.size(); ++i) {
    const float fa[5] = {a[i].x, a[i].y, a[i].orientation, a[i].scale, a[i].aux3};
    const float fb[5] = {b[i].x, b[i].y, b[i].orientation, b[i].scale, b[i].aux3};
    ASSERT_EQ(std::memcmp(fa, fb, sizeof fa), 0) << i;
    ASSERT_EQ(a[i].descriptor, b[i].descriptor) << i;
  }
}

TEST(SiftDetector, PicturesInTurnGiveTheKeysOfAThreadThatSeesEachFirst) {
  // A thread keeps the detector's images from picture to picture: pictures of another size, of
  // the same number of pixels in another shape, and of other content in turn must each give the
  // keys a new thread gives them.
  sift_test::SettingsGuard guard;
  SetSiftQuality(70);
  // The order matters: 240x320 to 320x240 keeps 76800 pixels but changes the row length, the next
  // step keeps the shape and changes the content, and the last picture repeats the first after
  // others have been through.
  const CSimpleImage<float> pictures[] = {
      sift_test::Texture(320, 240, 11, 30), sift_test::Texture(200, 130, 12, 30),
      sift_test::Texture(240, 320, 13, 30), sift_test::Texture(320, 240, 14, 30),
      sift_test::Texture(320, 240, 11, 30)};
  for (const CSimpleImage<float>& picture : pictures) {
    std::vector<SiftRawKeypoint> fresh;
    // Joining at once means the list is complete before it is read, and each picture gets a thread
    // with no earlier picture behind it.
    std::thread([&] { fresh = DetectSiftKeypoints(picture, 1, tirn::SiftWorkers::kInline); }).join();
    ASSERT_GT(fresh.size(), 20u);
    ExpectSameKeys(DetectSiftKeypoints(picture, 1, tirn::SiftWorkers::kInline), fresh);
  }
}

TEST(SiftDetector, QuarterTurnRotatesOrientationsAndMapsPositions) {
  sift_test::SettingsGuard guard;
  SetSiftQuality(70);
  // One octave (sides below 128), so halving cannot pick different pixels in the two images.
  const int w = 124, h = 100;
  for (uint32_t seed : {1u, 2u}) {
    SCOPED_TRACE(seed);
    const CSimpleImage<float> texture = sift_test::Texture(w, h, seed, 60);
    const auto keys = DetectSiftKeypoints(texture, 1);
    const auto turned = DetectSiftKeypoints(sift_test::RotateQuarter(texture), 1);
    ASSERT_GE(keys.size(), 5u);
    ASSERT_EQ(keys.size(), turned.size());
    for (const SiftRawKeypoint& k : keys) {
      // A quarter turn takes (x, y) to (h - 1 - y, x): with h = 100, (10, 20) goes to (79, 10).
      // The +x direction becomes +y, hence the added pi/2; remainder wraps the sum, so 3.0 + 1.571
      // becomes about -1.712.
      const double ex = h - 1 - k.y, ey = k.x;
      const double ea = std::remainder(k.orientation + kDetectorTestPi / 2, 2 * kDetectorTestPi);
      const SiftRawKeypoint* best = nullptr;
      double best_score = 1e9;
      for (const SiftRawKeypoint& r : turned) {
        // Adding the angle in radians to the distance in pixels separates keys that share a
        // position but differ in orientation. The wrapped difference keeps 3.1 and -3.1 close,
        // about 0.083 apart.
        const double score = std::hypot(r.x - ex, r.y - ey) +
                             std::fabs(std::remainder(r.orientation - ea, 2 * kDetectorTestPi));
        if (score < best_score) {
          best_score = score;
          best = &r;
        }
      }
      ASSERT_NE(best, nullptr);
      EXPECT_NEAR(best->x, ex, 1e-3);
      EXPECT_NEAR(best->y, ey, 1e-3);
      EXPECT_NEAR(std::remainder(best->orientation - ea, 2 * kDetectorTestPi), 0.0, 1e-4);
      EXPECT_NEAR(best->scale, k.scale, 1e-4);
      double dot = 0;
      for (int i = 0; i < 64; ++i) dot += k.descriptor[i] * best->descriptor[i];
      // Descriptors have length 255, so this quotient is the cosine between the two; 0.999 allows
      // about 2.6 degrees.
      EXPECT_GT(dot / (255.0 * 255.0), 0.999);
    }
  }
}

TEST(SiftDetector, ColourInputIsConvertedAndTinyInputGivesNothing) {
  sift_test::SettingsGuard guard;
  SetSiftQuality(70);
  const CSimpleImage<float> grey = sift_test::Texture(100, 90, 5, 60);
  CSimpleImage<float> colour;
  colour.Create(100, 90, 3);
  for (int y = 0; y < 90; ++y)
    for (int x = 0; x < 100; ++x)
      for (int c = 0; c < 3; ++c) colour.PixelAt(x, y)[c] = grey.rowTable[y][x];
  const auto a = DetectSiftKeypoints(grey, 1);
  const auto b = DetectSiftKeypoints(colour, 1);
  ASSERT_EQ(a.size(), b.size());
  // Three equal channels should convert back to the grey value only up to rounding, so positions
  // get a tolerance.
  for (size_t i = 0; i < a.size(); ++i) EXPECT_NEAR(a[i].x, b[i].x, 1e-3);

  // One short side is enough to give no keys, however long the other is.
  EXPECT_TRUE(DetectSiftKeypoints(sift_test::Texture(63, 200, 5, 60), 1).empty());
  EXPECT_TRUE(DetectSiftKeypoints(CSimpleImage<float>(), 1).empty());
}

TEST(SiftDetector, OwnFilterPathFindsTheSameBlob) {
  sift_test::SettingsGuard guard;
  SetSiftQuality(70);
  CSimpleImage<float> image = sift_test::Uniform(96, 96, 0.2f);
  sift_test::AddBlob(image, 44.4, 50.7, 3.0, 3.0, 0.6);
  const auto keys = DetectSiftKeypoints(image, 0);
  ASSERT_FALSE(keys.empty());
  // The centre lies between pixels, 0.4 from the nearest column and 0.3 from the nearest row, so a
  // position rounded to whole pixels would miss the 0.2 tolerance.
  EXPECT_NEAR(keys[0].x, 44.4, 0.2);
  EXPECT_NEAR(keys[0].y, 50.7, 0.2);
}

}  // namespace
