// Tests of the window matching of one point: conversion, window costs, searches, the
// coarse-to-fine match and one-point KLT.
#include "tracking/matching/window_matching.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>

#include "tests/tracking/manual_track_fixtures.h"

namespace {

using manual_test::Observation;
using manual_test::ShiftedPicture;
using manual_test::ToZImage;

ZImage<float> RandomImage(int w, int h, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<float> value(0.0f, 255.0f);
  ZImage<float> image(w, h, 3);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int c = 0; c < 3; ++c) image.At(x, y, c) = value(rng);
  return image;
}

// The mean over every offset of the square window at which both pixels lie in [lo, hi_x] x
// [lo, hi_y]: the clipping rule written as a set, not as bounds.
double ReferenceCost(const ZImage<float>& a, const ZImage<float>& b, int xa, int ya, int xb, int yb,
                     int r, int lo, int hi_x, int hi_y) {
  auto inside = [&](int x, int y) { return x >= lo && x <= hi_x && y >= lo && y <= hi_y; };
  double sum = 0.0;
  int count = 0;
  for (int dy = -r; dy <= r; ++dy) {
    for (int dx = -r; dx <= r; ++dx) {
      if (!inside(xa + dx, ya + dy) || !inside(xb + dx, yb + dy)) continue;
      for (int c = 0; c < 3; ++c) sum += std::fabs(a.At(xa + dx, ya + dy, c) - b.At(xb + dx, yb + dy, c));
      count += 3;
    }
  }
  return sum / count;
}

TEST(ZImageConversion, FlipsStoredRowsAndKeepsBlueGreenRedOrder) {
  tirn::Picture picture(3, 2);
  // Stored row 1 is the top row of the picture.
  picture.SetPixelColor(2, 1, {1, 2, 3, 0});  // blue, green, red
  picture.SetPixelColor(0, 0, {7, 8, 9, 0});
  ZImage<float> image;
  CxImageToZImage(picture, image, 2.0f);
  ASSERT_EQ(image.Width(), 3);
  ASSERT_EQ(image.Height(), 2);
  ASSERT_EQ(image.Channels(), 3);
  EXPECT_EQ(image.At(2, 0, 0), 2.0f);
  EXPECT_EQ(image.At(2, 0, 1), 4.0f);
  EXPECT_EQ(image.At(2, 0, 2), 6.0f);
  EXPECT_EQ(image.At(0, 1, 0), 14.0f);
  EXPECT_EQ(image.At(0, 1, 2), 18.0f);
  EXPECT_EQ(image.At(1, 1, 1), 0.0f);
}

TEST(ZImageConversion, EmptyPictureGivesEmptyImage) {
  ZImage<float> image(4, 4, 3);
  CxImageToZImage(tirn::Picture(), image, 1.0f);
  EXPECT_TRUE(image.IsEmpty());
}

TEST(WindowCost, ClipsToPixelsInsideBothImagesAndAveragesOverThem) {
  const ZImage<float> a = RandomImage(12, 9, 1);
  const ZImage<float> b = RandomImage(12, 9, 2);
  struct Case {
    int xa, ya, xb, yb, r;
  };
  const Case cases[] = {
      {5, 4, 6, 4, 2},   {0, 0, 0, 0, 2},  {0, 0, 3, 2, 3},  {11, 8, 11, 8, 4}, {11, 0, 9, 8, 2},
      {1, 7, 10, 1, 5},  {3, 3, 0, 8, 1},  {6, 4, 6, 4, 10}, {0, 8, 11, 0, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xa << "," << c.ya << " -> " << c.xb << "," << c.yb << " r " << c.r);
    EXPECT_NEAR(WindowCost(a, b, c.xa, c.ya, c.xb, c.yb, c.r),
                ReferenceCost(a, b, c.xa, c.ya, c.xb, c.yb, c.r, 0, 11, 8), 1e-3);
  }
  // Centres whose windows share no pixel cannot win a search.
  EXPECT_EQ(WindowCost(a, b, 0, 0, 20, 0, 2), kNoOverlapCost);
}

TEST(WindowCost, SubpixelCostKeepsOnePixelFromTheEdgesAndMatchesAtWholePixels) {
  const ZImage<float> a = RandomImage(14, 11, 3);
  const ZImage<float> b = RandomImage(14, 11, 4);
  struct Case {
    int xa, ya, xb, yb, r;
  };
  const Case cases[] = {{6, 5, 7, 4, 3}, {1, 1, 1, 1, 3}, {0, 0, 2, 2, 2}, {13, 10, 12, 10, 4}, {2, 9, 11, 3, 3}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.xa << "," << c.ya << " -> " << c.xb << "," << c.yb);
    EXPECT_NEAR(WindowCostSubpixel(a, b, c.xa, c.ya, c.xb, c.yb, c.r),
                ReferenceCost(a, b, c.xa, c.ya, c.xb, c.yb, c.r, 1, 12, 9), 1e-3);
  }
  // A window well inside the margins compares the same pixels as the integer cost.
  EXPECT_NEAR(WindowCostSubpixel(a, b, 6, 5, 7, 5, 3), WindowCost(a, b, 6, 5, 7, 5, 3), 1e-3);
}

TEST(WindowCost, BilinearSampleBlendsTheFourNeighboursAndStaysInsideAtTheEdge) {
  const ZImage<float> image = RandomImage(5, 4, 5);
  float c0, c1, c2;
  SampleBilinearRGB(image, 1.25f, 2.5f, c0, c1, c2);
  const float top = 0.75f * image.At(1, 2, 1) + 0.25f * image.At(2, 2, 1);
  const float bottom = 0.75f * image.At(1, 3, 1) + 0.25f * image.At(2, 3, 1);
  EXPECT_NEAR(c1, 0.5f * top + 0.5f * bottom, 1e-3);
  SampleBilinearRGB(image, 4.0f, 3.0f, c0, c1, c2);
  EXPECT_EQ(c2, image.At(4, 3, 2));
  // Past the last column the edge pixel repeats instead of reading outside the block.
  SampleBilinearRGB(image, 4.5f, 0.0f, c0, c1, c2);
  EXPECT_EQ(c0, image.At(4, 0, 0));
}

TEST(FindBestMatch, FindsThePatchAndBreaksTiesInRowMajorOrder) {
  const ZImage<float> a = RandomImage(30, 30, 6);
  // B holds A's patch around (10, 10) at two places; the window radius is 2.
  auto copies = [&](std::initializer_list<std::pair<int, int>> places) {
    ZImage<float> b;
    b.Create(30, 30, 3, 0.0f);
    for (auto [px, py] : places)
      for (int dy = -2; dy <= 2; ++dy)
        for (int dx = -2; dx <= 2; ++dx)
          for (int c = 0; c < 3; ++c) b.At(px + dx, py + dy, c) = a.At(10 + dx, 10 + dy, c);
    return b;
  };
  struct Case {
    std::pair<int, int> first, second, expected;
  };
  const Case cases[] = {
      {{13, 8}, {13, 8}, {13, 8}},    // one copy
      {{15, 12}, {9, 14}, {15, 12}},  // smaller row wins
      {{9, 14}, {15, 12}, {15, 12}},  // whatever the order they were placed in
      {{14, 11}, {8, 11}, {8, 11}},   // same row: smaller column wins
  };
  for (const Case& c : cases) {
    const ZImage<float> b = copies({c.first, c.second});
    int x = 11, y = 11;
    EXPECT_TRUE(FindBestMatch(a, b, 10, 10, x, y, 5, 2));
    EXPECT_EQ(std::make_pair(x, y), c.expected);
  }
  // A uniform B makes every candidate equal: the first of the clipped search area wins.
  ZImage<float> flat;
  flat.Create(30, 30, 3, 50.0f);
  int x = 2, y = 27;
  FindBestMatch(a, flat, 10, 10, x, y, 4, 2);
  EXPECT_EQ(x, 0);
  EXPECT_EQ(y, 23);
}

TEST(MatchPointInImages, LandsOnAKnownSubpixelShiftFromAnyStart) {
  const double dx = 2.37, dy = -1.62;
  const ZImage<float> a = ToZImage(ShiftedPicture(64, 56, 0, 0));
  const ZImage<float> b = ToZImage(ShiftedPicture(64, 56, dx, dy));
  for (auto [x, y] : {std::pair{30.0f, 28.0f}, {20.4f, 35.7f}, {41.9f, 19.2f}}) {
    SCOPED_TRACE(testing::Message() << x << "," << y);
    TrackObservation target = Observation(1, 0, 0);
    ASSERT_TRUE(MatchPointInImages(a, b, Observation(0, x, y), target, 10, 5));
    EXPECT_NEAR(target.x, x + dx, 0.05);
    EXPECT_NEAR(target.y, y + dy, 0.05);
  }
}

TEST(MatchPointInImages, RefusesImagesOfDifferentSizesOrNone) {
  const ZImage<float> a = ToZImage(ShiftedPicture(40, 30, 0, 0));
  const ZImage<float> smaller = ToZImage(ShiftedPicture(30, 30, 0, 0));
  TrackObservation target = Observation(1, 3.5f, 4.5f, 1);
  EXPECT_FALSE(MatchPointInImages(a, smaller, Observation(0, 20, 15), target, 10, 5));
  EXPECT_FALSE(MatchPointInImages(ZImage<float>(), ZImage<float>(), Observation(0, 20, 15), target, 10, 5));
  EXPECT_EQ(target.x, 3.5f);
  EXPECT_EQ(target.y, 4.5f);
  EXPECT_EQ(target.flag, 1);
}

TEST(MatchPointBetweenFrames, ReadsTheFramesOfTheGlobalModel) {
  manual_test::SequenceScope scope({ShiftedPicture(60, 50, 0, 0), ShiftedPicture(60, 50, 1.4, 0.8)});
  TrackObservation target = Observation(1, 0, 0);
  ASSERT_TRUE(MatchPointBetweenFrames(Observation(0, 25.3f, 22.6f), target, 10, 5));
  EXPECT_NEAR(target.x, 26.7, 0.05);
  EXPECT_NEAR(target.y, 23.4, 0.05);
  // A frame the sequence does not have.
  TrackObservation missing = Observation(7, 1, 2);
  EXPECT_FALSE(MatchPointBetweenFrames(Observation(0, 25, 22), missing, 10, 5));
  EXPECT_EQ(missing.x, 1.0f);
}

TEST(TrackPointKLT, FollowsTheShiftAndReportsALostPoint) {
  manual_test::SequenceScope scope({ShiftedPicture(80, 70, 0, 0), ShiftedPicture(80, 70, 1.6, -0.9),
                                    manual_test::UniformPicture(80, 70, 90)});
  TrackObservation target = Observation(1, 0, 0);
  ASSERT_TRUE(TrackPointKLT(Observation(0, 40, 35), target));
  // The tracker stops iterating once a step is below 0.1 px.
  EXPECT_NEAR(target.x, 41.6, 0.25);
  EXPECT_NEAR(target.y, 34.1, 0.25);

  // A featureless frame gives the tracker nothing to hold on to.
  TrackObservation lost = Observation(2, 5, 6);
  EXPECT_FALSE(TrackPointKLT(Observation(0, 40, 35), lost));
  EXPECT_EQ(lost.x, 5.0f);
  EXPECT_EQ(lost.y, 6.0f);
}

}  // namespace
