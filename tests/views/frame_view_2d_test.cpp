// Fitting a picture into the view and converting window positions back to picture pixels.
#include "views/frame_view_2d.h"

#include <gtest/gtest.h>

namespace {

TEST(ImageFitTest, ThePictureKeepsItsAspectIsCentredAndZoomsAboutItsCentre) {
  struct Row {
    const char* name;
    ClientRect client;
    int width, height;
    float zoom;
    ClientRect rect;
    int viewport_bottom;
    float pixel_zoom;
  };
  // In the wide window the scale is min(1000/640, 500/480) = 1.0417, which makes the picture 666.7
  // wide. The side margins are 166.7, so the edges 166.7 and 833.3 are cut to 166 and 833.
  // `viewport_bottom` counts upwards from the client's lower edge: client height minus
  // `rect.bottom`, as in 320 - 280 = 40 or, when panned, 480 - 470 = 10.
  const Row rows[] = {
      {"wide window", {0, 0, 1000, 500}, 640, 480, 1.0f, {166, 0, 833, 500}, 0, 500.0f / 480.0f},
      {"square window", {0, 0, 320, 320}, 640, 480, 1.0f, {0, 40, 320, 280}, 40, 0.5f},
      {"zoom 2", {0, 0, 640, 480}, 640, 480, 2.0f, {-320, -240, 960, 720}, -240, 2.0f},
      {"panned", {25, -10, 665, 470}, 640, 480, 1.0f, {25, -10, 665, 470}, 10, 1.0f},
      {"no picture", {0, 0, 400, 300}, 0, 480, 1.5f, {0, 0, 0, 0}, 300, 1.5f},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const ImageFit fit = ComputeImageFit(row.client, row.width, row.height, row.zoom);
    EXPECT_EQ(fit.rect.left, row.rect.left);
    EXPECT_EQ(fit.rect.top, row.rect.top);
    EXPECT_EQ(fit.rect.right, row.rect.right);
    EXPECT_EQ(fit.rect.bottom, row.rect.bottom);
    EXPECT_EQ(fit.viewport_left, row.rect.left);
    EXPECT_EQ(fit.viewport_bottom, row.viewport_bottom);
    EXPECT_EQ(fit.viewport_width, row.rect.right - row.rect.left);
    EXPECT_EQ(fit.viewport_height, row.rect.bottom - row.rect.top);
    EXPECT_FLOAT_EQ(fit.pixel_zoom, row.pixel_zoom);
  }
}

TEST(ImageFitTest, WindowPositionsMapToPicturePixelsCountedFromTheBottomRow) {
  const ImageFit fit = ComputeImageFit({0, 0, 1000, 500}, 640, 480, 1.0f);
  struct Row {
    int x, y;
    int image_x, image_y;
  };
  // The row is counted as 500 - 1 - y before dividing by the pixel zoom: y = 250 gives 249 /
  // 1.0417 = 239.04, so 239. The column is counted from the left edge: x = 500 gives 334 / 1.0417
  // = 320.6, so 320. x = 165 lies one pixel outside and gives -0.96, which becomes 0 and not -1.
  const Row rows[] = {{166, 499, 0, 0}, {832, 0, 639, 479}, {500, 250, 320, 239}, {165, 499, 0, 0}};  // truncated towards zero
  for (const Row& row : rows) {
    const ImagePoint p = ClientToImage(row.x, row.y, 500, fit);
    EXPECT_EQ(p.x, row.image_x) << row.x << ", " << row.y;
    EXPECT_EQ(p.y, row.image_y) << row.x << ", " << row.y;
  }
}

}  // namespace
