// SIFT detector settings: quality mapping, the parameter dump and the raw key text form.
#include "tracking/sift/sift_settings.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "sift_test_images.h"

namespace {

TEST(SiftSettings, DefaultsOfTheProcessWideBlock) {
  const CSiftFeaturePoint fresh;
  EXPECT_EQ(fresh.startsigma, 1.3f);
  EXPECT_EQ(fresh.dogThreshold, 0.00001f);
  EXPECT_EQ(fresh.maximumEdgeRatio, 20.0f);
  EXPECT_EQ(fresh.mindistance, 4);
  EXPECT_EQ(fresh.maxcount, 1000);
  EXPECT_FALSE(fresh.enableadvanced);
  EXPECT_EQ(fresh.presmoothsigma, 1.5f);
  EXPECT_FALSE(fresh.usegpu);
  EXPECT_FALSE(fresh.showtimings);
}

TEST(SiftSettings, QualitySetsBothThresholds) {
  sift_test::SettingsGuard guard;
  struct Case {
    int quality;
    float threshold;
  };
  for (const Case& c : {Case{70, 0.0052f}, Case{100, 0.001f}, Case{0, 0.015f}, Case{110, -0.0004f}}) {
    SetSiftQuality(c.quality);
    EXPECT_NEAR(SiftSettings().dogThreshold, c.threshold, 1e-9) << c.quality;
    EXPECT_EQ(SiftSettings().dValueLowThresh, SiftSettings().dogThreshold);
  }
}

TEST(SiftSettings, DumpPrintsEveryLineInOrder) {
  sift_test::SettingsGuard guard;
  SetSiftQuality(70);
  SiftSettings().mindistance = 9;
  SiftSettings().enableadvanced = true;
  testing::internal::CaptureStdout();
  PrintSiftParameters();
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_EQ(out,
            "\nParameters of CSiftFeaturePoint:\n"
            "\tminwidth = 64\n"
            "\tmaxoctaves = 10\n"
            "\tlevels = 3\n"
            "\tstartsigma = 1.300000\n"
            "\tfiltereachoctave = 1\n"
            "\tbUseGaussDeriate = 1\n"
            "\tdogThreshold = 0.005200\n"
            "\trelocationMaximum = 4\n"
            "\tdValueLowThresh = 0.005200\n"
            "\tmaximumEdgeRatio = 20.000000\n"
            "\tscaleAdjustThresh = 0.500000\n"
            "\tmindistance = 9\n"
            "\tmaxcount = 1000\n"
            "\tenableadvanced = 1\n"
            "End of CSiftFeaturePoint.\n\n");
}

TEST(RawKeypoint, TextFormRoundTrips) {
  SiftRawKeypoint key;
  key.x = 12.3456789f;
  key.y = 0.5f;
  key.orientation = -3.0f;
  key.scale = 2.25f;
  key.aux3 = 0.0f;
  key.descriptor = {0.0f, 255.0f, 17.125f};
  std::stringstream text;
  WriteRawKeypoint(text, key);
  EXPECT_EQ(text.str(), "12.3457 0.5 -3 2.25 0\n3\n0 255 17.125\n");
  SiftRawKeypoint back;
  ASSERT_TRUE(ReadRawKeypoint(text, back));
  EXPECT_FLOAT_EQ(back.x, 12.3457f);
  EXPECT_EQ(back.y, key.y);
  EXPECT_EQ(back.orientation, key.orientation);
  EXPECT_EQ(back.descriptor, key.descriptor);
}

TEST(RawKeypoint, ReaderRefusesDamagedText) {
  for (const char* text : {"1 2 3 4 5\n3\n1 2\n", "1 2 3 4 5\n-1\n", "1 2 3\n", "1 2 3 4 5\n99999999\n"}) {
    SiftRawKeypoint key;
    key.x = 42.0f;
    std::istringstream in(text);
    EXPECT_FALSE(ReadRawKeypoint(in, key)) << text;
    EXPECT_EQ(key.x, 42.0f);
  }
}

}  // namespace
