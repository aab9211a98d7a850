// Tests of the OpenGL drawing of a frame, rendered in an off-screen GLX context and read back.
#include <GL/gl.h>
#include <gtest/gtest.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <vector>

#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "offscreen_context.h"

namespace {

constexpr int kWidth = 64;
constexpr int kHeight = 48;

using Rgb = std::array<int, 3>;
constexpr Rgb kBlack{0, 0, 0};
constexpr Rgb kGreen{0, 255, 0};
constexpr Rgb kRed{255, 0, 0};
constexpr Rgb kYellow{255, 255, 0};
constexpr Rgb kCyan{0, 255, 255};
constexpr Rgb kMagenta{255, 0, 255};

// A legacy (compatibility) context on a pbuffer of the X display, made current for the test.
class OffscreenGl : public testing::Test {
 protected:
  // One context for the whole suite; every test starts from the default drawing state.
  static void SetUpTestSuite() {
    if (std::getenv("DISPLAY")) gl_ = new gl_test::OffscreenContext(kWidth, kHeight);
  }
  static void TearDownTestSuite() {
    delete gl_;
    gl_ = nullptr;
  }

  void SetUp() override {
    if (!gl_) GTEST_SKIP() << "no DISPLAY: the GL tests run under xvfb-run";
    ASSERT_TRUE(gl_->IsCurrent()) << gl_->Error();
    glDisable(GL_DEPTH_TEST);
    glDisable(GL_POINT_SMOOTH);
    glLineWidth(1.0f);
    glPointSize(1.0f);
    glViewport(0, 0, kWidth, kHeight);
    glMatrixMode(GL_PROJECTION);
    glLoadIdentity();
    // Whole numbers fall on pixel centres.
    glOrtho(-0.5, kWidth - 0.5, -0.5, kHeight - 0.5, -10, 10);
    glMatrixMode(GL_MODELVIEW);
    glLoadIdentity();
    Clear();

    model_ = std::make_unique<CameraMotion>();
    model_->CreateFrames(1);
    model_->image_height = kHeight;
    frame_ = static_cast<CameraFrame*>(model_->GetFrame(0));
    frame_->width = kWidth;
    frame_->height = kHeight;
  }
  void Clear() {
    glClearColor(0, 0, 0, 1);
    glClear(GL_COLOR_BUFFER_BIT | GL_DEPTH_BUFFER_BIT);
  }
  // The colour of the pixel at (x, y), y counted from the top as frame positions are.
  Rgb Pixel(int x, int y) {
    glFinish();
    unsigned char rgb[3];
    glPixelStorei(GL_PACK_ALIGNMENT, 1);
    glReadPixels(x, kHeight - 1 - y, 1, 1, GL_RGB, GL_UNSIGNED_BYTE, rgb);
    return {rgb[0], rgb[1], rgb[2]};
  }
  // An automatic track in the linker, seen by the frame at (x, y).
  MatchSet* AddTrack(double x, double y, int32_t state, int32_t status, Eigen::Vector3d point = {0, 0, 1}) {
    auto* track = new SIFTMatchSet(model_.get());
    track->state = state;
    track->SetPoint(point, status);
    model_->linker->all_tracks.push_back(track);
    FeaturePoint feature(x, y);
    feature.track = track;
    frame_->AddFeature(feature);
    return track;
  }

  static gl_test::OffscreenContext* gl_;
  std::unique_ptr<CameraMotion> model_;
  CameraFrame* frame_ = nullptr;
};

gl_test::OffscreenContext* OffscreenGl::gl_ = nullptr;

TEST_F(OffscreenGl, FeatureCrossesSitAtTheirPixelsInTheColourOfTheirTrack) {
  AddTrack(10, 12, 0, 1);   // adjusted: green
  AddTrack(30, 20, 2, -1);  // no point yet: green
  AddTrack(45, 8, 0, 3);    // outlier: red
  AddTrack(50, 36, -1, 2);  // rejected by length: only when asked for
  frame_->AddFeature(FeaturePoint(20, 40));  // no track: never

  frame_->DrawFeatures(1.0, false);
  EXPECT_EQ(Pixel(10, 12), kGreen);
  // Arms reach three pixels each way (the rasteriser may leave out a segment's last pixel).
  EXPECT_EQ(Pixel(12, 12), kGreen);
  EXPECT_EQ(Pixel(8, 12), kGreen);
  EXPECT_EQ(Pixel(10, 10), kGreen);
  EXPECT_EQ(Pixel(10, 14), kGreen);
  EXPECT_EQ(Pixel(15, 12), kBlack);
  EXPECT_EQ(Pixel(12, 14), kBlack);  // between the arms
  EXPECT_EQ(Pixel(30, 20), kGreen);
  EXPECT_EQ(Pixel(45, 8), kRed);
  EXPECT_EQ(Pixel(50, 36), kBlack);
  EXPECT_EQ(Pixel(20, 40), kBlack);

  Clear();
  frame_->DrawFeatures(1.0, true);
  EXPECT_EQ(Pixel(50, 36), kRed);
  EXPECT_EQ(Pixel(20, 40), kBlack);

  // Zoom scales the drawing coordinates, flip included: (zoom x, zoom (height - 1 - y)).
  Clear();
  frame_->DrawFeatures(0.5, false);
  EXPECT_EQ(Pixel(5, kHeight - 1 - static_cast<int>(0.5 * (kHeight - 1 - 12) + 0.5)), kGreen);
}

TEST_F(OffscreenGl, WithoutAnyTrackEveryFeatureIsRed) {
  frame_->AddFeature(FeaturePoint(8, 8));
  frame_->AddFeature(FeaturePoint(40, 30));
  frame_->DrawFeatures(1.0, false);
  EXPECT_EQ(Pixel(8, 8), kRed);
  EXPECT_EQ(Pixel(40, 30), kRed);
}

TEST_F(OffscreenGl, PointsOfTheFrameAndOfTheSelectedTracks) {
  // Drawn in world coordinates: with this projection (X, Y) is the pixel counted from the bottom.
  AddTrack(0, 0, 0, 2, {12, 30, 0});
  AddTrack(0, 0, 0, -1, {40, 30, 0});  // no point: not drawn
  auto* selected = new SIFTMatchSet(model_.get());
  selected->SetPoint({50, 10, 0}, 1);
  model_->linker->all_tracks.push_back(selected);
  model_->linker->selected_tracks.push_back(selected);
  auto* unselected = new SIFTMatchSet(model_.get());
  unselected->SetPoint({20, 10, 0}, 1);
  model_->linker->all_tracks.push_back(unselected);

  frame_->Draw3DPoints(false, true);
  EXPECT_EQ(Pixel(12, kHeight - 1 - 30), kYellow);
  EXPECT_EQ(Pixel(40, kHeight - 1 - 30), kBlack);
  EXPECT_EQ(Pixel(50, kHeight - 1 - 10), kBlack);

  Clear();
  frame_->Draw3DPoints(true, false);
  EXPECT_EQ(Pixel(50, kHeight - 1 - 10), kCyan);
  EXPECT_EQ(Pixel(20, kHeight - 1 - 10), kBlack);
  EXPECT_EQ(Pixel(12, kHeight - 1 - 30), kBlack);
}

TEST_F(OffscreenGl, PointsWithDumpPrintTheManualPoints) {
  AddTrack(0, 0, 0, 1, {30, 20, 0});
  AddTrack(0, 0, -1, 1, {10, 20, 0});  // rejected: not drawn
  ManualMatchSet manual(model_.get());
  manual.SetPoint({44, 40, 0}, 2);
  FeaturePoint feature(1, 1);
  feature.track = &manual;
  frame_->manual_features.push_back(feature);
  testing::internal::CaptureStdout();
  frame_->DrawPointsWithDump();
  std::fflush(stdout);
  EXPECT_EQ(testing::internal::GetCapturedStdout(), "okx:44.000000,y:40.000000,z:0.000000\n");
  EXPECT_EQ(Pixel(30, kHeight - 1 - 20), kYellow);
  EXPECT_EQ(Pixel(44, kHeight - 1 - 40), kYellow);
  EXPECT_EQ(Pixel(10, kHeight - 1 - 20), kBlack);
  frame_->manual_features.clear();  // the manual track dies with this test
}

TEST_F(OffscreenGl, ReprojectionErrorsPointFromTheProjectionTowardsTheFeature) {
  Eigen::Matrix3d k;
  k << 100, 0, 32, 0, 100, 24, 0, 0, 1;
  frame_->SetIntrinsicMatrix(k);
  // The point projects to (20, 10); its feature lies one pixel below, at (20, 11).
  const double z = 5.0;
  AddTrack(20, 11, 0, 1, {(20 - 32) / 100.0 * z, (10 - 24) / 100.0 * z, z});
  frame_->DrawReprojectionErrors(1.0);
  // From the projection down towards the feature, 15 times the error: rows 10 to 25.
  EXPECT_EQ(Pixel(20, 12), kMagenta);
  EXPECT_EQ(Pixel(20, 23), kMagenta);
  EXPECT_EQ(Pixel(20, 5), kBlack);
  EXPECT_EQ(Pixel(20, 28), kBlack);
}

}  // namespace
