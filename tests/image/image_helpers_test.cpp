// Format ids, grey buffers, bilinear sampling and the picture warps.
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <vector>

#include "image/image_helpers.h"
#include "tests/image/picture_fixtures.h"

namespace {

using tirn::Mat3;
using tirn::Picture;
using tirn::PictureColor;
using tirn::Vec3;
using tirn::testing::MaxChannelDifference;
using tirn::testing::PatternPicture;

using tirn::testing::Rgb;

TEST(ImageFormatIds, ByLowerCaseExtension) {
  struct Case {
    const char* name;
    int id;
  };
  const std::vector<Case> cases = {
      {"a.bmp", 1},  {"a.gif", 2},  {"a.jpg", 3},  {"a.jpeg", 3}, {"a.png", 4},   {"a.ico", 5},
      {"a.tiff", 6}, {"a.tif", 6},  {"a.tga", 7},  {"a.pcx", 8},  {"a.wbmp", 9},  {"a.wmf", 10},
      {"a.emf", 10}, {"a.jp2", 11}, {"a.j2k", 11}, {"a.jpc", 12}, {"a.j2c", 12},  {"a.pgx", 13},
      {"a.pnm", 14}, {"a.pgm", 14}, {"a.ppm", 14}, {"a.ras", 15},
      {R"(C:\a.b\img.JPG)", 0},  // upper case is not recognised
      {"img.jpeg", 3},           {"noextension", 0}, {"plate.exr", 0}, {"plate.dpx", 0},
      {"trailing.", 0},          {"dir.png/file", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(GetImageTypeFromFileName(c.name), c.id) << c.name;
  EXPECT_EQ(GetImageTypeFromExtension("png"), 4);
  EXPECT_EQ(GetImageTypeFromExtension(".png"), 0);  // the extension comes without its dot
  EXPECT_EQ(GetFileExtension("a.tar.gz"), "gz");
  EXPECT_EQ(GetFileExtension("abc"), "");
}

TEST(GrayBuffer, IntegerWeightsAndTopRowFirst) {
  // Top-down rows: white, red / green, blue.
  Picture picture(2, 2);
  picture.SetPixelColor(0, 1, Rgb(255, 255, 255));
  picture.SetPixelColor(1, 1, Rgb(255, 0, 0));
  picture.SetPixelColor(0, 0, Rgb(0, 255, 0));
  picture.SetPixelColor(1, 0, Rgb(0, 0, 255));
  std::vector<unsigned char> grey(4, 7);
  ImageToGrayBuffer(picture, grey.data());
  EXPECT_EQ(grey, (std::vector<unsigned char>{255, 76, 149, 30}));
  EXPECT_EQ(ImageToNewGrayBuffer(picture), grey);

  // Integer division truncates: (149 * 100 + 76 * 50 + 30 * 201) / 255 = 96.98...
  Picture one(1, 1);
  one.SetPixelColor(0, 0, Rgb(50, 100, 201));
  EXPECT_EQ(ImageToNewGrayBuffer(one)[0], 96);
}

TEST(GrayBuffer, EveryGreenAndRedPairAtEveryColumnPhase) {
  // The rows are converted sixteen pixels at a time with a short tail: widths around that block
  // size, and every (green, red) pair with the extreme blues, so every weighted sum from 0 to
  // 255 x 255 that the channels can make meets the division by 255.
  for (const int width : {1, 15, 16, 17, 47, 256}) {
    SCOPED_TRACE(width);
    const int count = 256 * 256 * 2;
    const int height = (count + width - 1) / width;
    Picture picture;
    picture.Create(width, height);
    std::vector<uint8_t> expected(static_cast<size_t>(width) * height);
    for (int i = 0; i < width * height; ++i) {
      const int k = i % count;
      const uint8_t green = static_cast<uint8_t>(k & 255), red = static_cast<uint8_t>((k >> 8) & 255);
      const uint8_t blue = (k >> 16) ? 255 : static_cast<uint8_t>(k % 3);
      const int x = i % width, y = i / width;  // y from the top
      uint8_t* stored = picture.StoredRow(height - 1 - y) + 3 * x;
      stored[0] = blue;
      stored[1] = green;
      stored[2] = red;
      expected[static_cast<size_t>(i)] =
          static_cast<uint8_t>((149 * green + 76 * red + 30 * blue) / 255);
    }
    EXPECT_EQ(ImageToNewGrayBuffer(picture), expected);
  }
}

TEST(FloorToInt, StepsBelowForNegativeValues) {
  EXPECT_EQ(FloorToInt(2.7), 2);
  EXPECT_EQ(FloorToInt(0.0), 0);
  EXPECT_EQ(FloorToInt(-0.5), -1);
  EXPECT_EQ(FloorToInt(-1.5), -2);
  EXPECT_EQ(FloorToInt(-1.0), -2);  // a whole negative number steps one further than floor
  EXPECT_EQ(FloorToInt(1e300), INT_MAX);
  EXPECT_EQ(FloorToInt(-1e300), INT_MIN);
  EXPECT_EQ(FloorToInt(std::nan("")), 0);
}

// Columns of a 4 x 3 picture carry red 0, 100, 150, 201; rows (bottom-up) carry green 0, 80, 160.
Picture ColumnRowPicture() {
  Picture picture(4, 3);
  const int reds[] = {0, 100, 150, 201};
  for (int y = 0; y < 3; ++y) {
    for (int x = 0; x < 4; ++x) picture.SetPixelColor(x, y, Rgb(reds[x], 80 * y, 9));
  }
  return picture;
}

TEST(BilinearSampleColor, LastColumnAndOutside) {
  const Picture picture = ColumnRowPicture();
  const double w = picture.Width();
  // w - 1.5 blends the last two columns half and half: (150 + 201) / 2 = 175.5 -> 175.
  EXPECT_EQ(BilinearSampleColor(picture, w - 1.5, 0), Rgb(175, 0, 9));
  EXPECT_EQ(BilinearSampleColor(picture, w - 1, 0), Rgb(201, 0, 9));
  EXPECT_EQ(BilinearSampleColor(picture, w - 0.5, 0), PictureColor{});
  // Interior point: a quarter of the way in x, 0.75 in y.
  EXPECT_EQ(BilinearSampleColor(picture, 1.25, 0.75), Rgb(112, 60, 9));
  // The top-right corner repeats its pixel for the missing neighbours.
  EXPECT_EQ(BilinearSampleColor(picture, 3, 2), Rgb(201, 160, 9));
  EXPECT_EQ(BilinearSampleColor(picture, 2.5, 2), Rgb(175, 160, 9));
  for (const auto& [x, y] : std::vector<std::pair<double, double>>{
           {-0.01, 1}, {1, -0.01}, {1, 2.01}, {std::nan(""), 1}, {1, std::nan("")}, {INFINITY, 0}}) {
    EXPECT_EQ(BilinearSampleColor(picture, x, y), PictureColor{}) << x << ", " << y;
  }
  EXPECT_EQ(BilinearSampleColor(Picture(), 0, 0), PictureColor{});
}

TEST(BilinearSampleColor, BlendWeightsEveryByteIncludingTheReservedOne) {
  const PictureColor p00{10, 20, 30, 40};
  const PictureColor p10{110, 120, 130, 140};
  const PictureColor p01{0, 0, 0, 0};
  const PictureColor p11{200, 200, 200, 200};
  // fx = 0.3, fy = 0.6: 0.6 (0.7 p01 + 0.3 p11) + 0.4 (0.7 p00 + 0.3 p10), truncated.
  auto expected = [](double a, double b, double c, double d) {
    return static_cast<uint8_t>(0.6 * (0.7 * c + 0.3 * d) + 0.4 * (0.7 * a + 0.3 * b));
  };
  const PictureColor blended = BlendColors(p00, p10, p01, p11, 0.3, 0.6);
  EXPECT_EQ(blended.blue, expected(10, 110, 0, 200));
  EXPECT_EQ(blended.green, expected(20, 120, 0, 200));
  EXPECT_EQ(blended.red, expected(30, 130, 0, 200));
  EXPECT_EQ(blended.reserved, expected(40, 140, 0, 200));
}

TEST(BilinearSampleGray, InsideTheBuffer) {
  const std::vector<unsigned char> data = {0, 10, 20,  //
                                           30, 40, 50,  //
                                           60, 70, 80};
  EXPECT_FLOAT_EQ(BilinearSampleGray(data.data(), 3, 0.0f, 0.0f), 0.0f);
  EXPECT_FLOAT_EQ(BilinearSampleGray(data.data(), 3, 1.0f, 1.0f), 40.0f);
  EXPECT_FLOAT_EQ(BilinearSampleGray(data.data(), 3, 0.5f, 0.5f), 20.0f);
  EXPECT_FLOAT_EQ(BilinearSampleGray(data.data(), 3, 1.25f, 0.5f), 27.5f);
}

Mat3 Translation(double dx, double dy) {
  Mat3 h = Mat3::Identity();
  h(0, 2) = dx;
  h(1, 2) = dy;
  return h;
}

// Destination pixel (x, y), rows from the top, expected from the source at (x + dx, y + dy).
void ExpectShifted(const Picture& src, const Picture& dst, int dx, int dy) {
  const int h = src.Height();
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < src.Width(); ++x) {
      const int sx = x + dx;
      const int sy = y + dy;
      const PictureColor expected =
          src.IsInside(sx, h - 1 - sy) ? src.GetPixelColor(sx, h - 1 - sy) : PictureColor{};
      ASSERT_EQ(dst.GetPixelColor(x, h - 1 - y), expected) << x << ", " << y;
    }
  }
}

TEST(WarpImageByHomography, IdentityAndShiftsInTopDownRows) {
  const Picture src = PatternPicture(11, 7);
  Picture dst(3, 3);
  WarpImageByHomography(src, dst, Mat3::Identity());
  EXPECT_EQ(MaxChannelDifference(dst, src), 0);

  WarpImageByHomography(src, dst, Translation(1, 0));
  ExpectShifted(src, dst, 1, 0);
  WarpImageByHomography(src, dst, Translation(0, 2));  // +y is down the picture
  ExpectShifted(src, dst, 0, 2);
  // A scaled homography maps to the same points.
  WarpImageByHomography(src, dst, 3.0 * Translation(-2, 1));
  ExpectShifted(src, dst, -2, 1);

  Picture in_place = src;
  WarpImageByHomography(in_place, in_place, Translation(1, 0));
  ExpectShifted(src, in_place, 1, 0);
}

TEST(WarpImageByHomography, DegenerateMatrixGivesBlack) {
  const Picture src = PatternPicture(5, 4);
  Picture dst;
  WarpImageByHomography(src, dst, Mat3::Zero());
  ASSERT_EQ(dst.Width(), 5);
  EXPECT_EQ(MaxChannelDifference(dst, Picture(5, 4)), 0);
}

Mat3 Intrinsics(double f, double cx, double cy) {
  Mat3 k;
  k << f, 0, cx, 0, f, cy, 0, 0, 1;
  return k;
}

// Focal 64 and depth 8 keep every intermediate value exact in binary, so whole-pixel shifts land
// exactly on pixels and no blend rounds a colour down.
TEST(WarpImageThroughDepthPlane, IdentityTranslationAndZoom) {
  const Picture src = PatternPicture(11, 9);
  const Mat3 k = Intrinsics(64, 5, 4);
  Picture dst(11, 9);
  WarpImageThroughDepthPlane(src, dst, k, k, Mat3::Identity(), Vec3::Zero(), 8.0);
  EXPECT_EQ(MaxChannelDifference(dst, src), 0);

  // Moving the plane 1/8 along x in the source camera at depth 8 and focal 64 is one pixel.
  WarpImageThroughDepthPlane(src, dst, k, k, Mat3::Identity(), Vec3(0.125, 0, 0), 8.0);
  ExpectShifted(src, dst, 1, 0);
  WarpImageThroughDepthPlane(src, dst, k, k, Mat3::Identity(), Vec3(0, -0.25, 0), 8.0);
  ExpectShifted(src, dst, 0, -2);

  // Twice the destination focal length shows the source at half the offset from the centre.
  Picture zoomed(11, 9);
  WarpImageThroughDepthPlane(src, zoomed, k, Intrinsics(128, 5, 4), Mat3::Identity(), Vec3::Zero(), 8.0);
  EXPECT_EQ(zoomed.GetPixelColor(5, 4), src.GetPixelColor(5, 4));
  EXPECT_EQ(zoomed.GetPixelColor(9, 8 - 2), src.GetPixelColor(7, 8 - 3));

  // The destination keeps its own size.
  Picture small(4, 3);
  WarpImageThroughDepthPlane(src, small, k, k, Mat3::Identity(), Vec3::Zero(), 8.0);
  EXPECT_EQ(small.Width(), 4);
  EXPECT_EQ(small.GetPixelColor(2, 0), src.GetPixelColor(2, 6));
}

TEST(WarpImageThroughDepthPlane, SingularIntrinsicsGiveBlack) {
  const Picture src = PatternPicture(6, 5);
  Picture dst(6, 5);
  WarpImageThroughDepthPlane(src, dst, Intrinsics(100, 2, 2), Mat3::Zero(), Mat3::Identity(), Vec3::Zero(), 1.0);
  EXPECT_EQ(MaxChannelDifference(dst, Picture(6, 5)), 0);
}

TEST(WarpImageByCameraMotion, IdentityAndMirroredXAxis) {
  const Picture src = PatternPicture(11, 9);
  Picture dst(11, 9);
  WarpImageByCameraMotion(src, dst, Mat3::Identity(), Vec3::Zero(), 8.0, 64.0, 64.0);
  EXPECT_EQ(MaxChannelDifference(dst, src), 0);

  // The camera x axis points against the image x axis: +x motion shifts the other way than the
  // plane warp above. Its y axis points up, and y here counts from the bottom.
  WarpImageByCameraMotion(src, dst, Mat3::Identity(), Vec3(0.125, 0, 0), 8.0, 64.0, 64.0);
  ExpectShifted(src, dst, -1, 0);
  WarpImageByCameraMotion(src, dst, Mat3::Identity(), Vec3(0, 0.125, 0), 8.0, 64.0, 64.0);
  ExpectShifted(src, dst, 0, -1);
}

}  // namespace
