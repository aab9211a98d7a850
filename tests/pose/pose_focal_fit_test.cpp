// The single-frame focal and pose fit: convergence, its start, what it observes, its one pruning
// pass and the marking, and a frame that sees no point.
#include "pose/pose_focal_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "focal_fit_fixture.h"
#include "model/match_set.h"
#include "support/capture_output.h"

namespace {

using focal_fit_test::KitScene;
using focal_fit_test::kFitFrame;
using focal_fit_test::MakeKitScene;
using focal_fit_test::PrintedNumber;
using focal_fit_test::TurnByDegrees;
using tirn::Mat4;
using tirn::Vec3;

// The frame's focal scale times `zoom`, its pose turned about its centre and moved a little.
Mat4 DisturbFocalAndPose(VideoFrame* frame, double zoom) {
  frame->focal_scale *= zoom;
  frame->UpdateNormalizedCoordinates();
  frame->SetPose(TurnByDegrees(1.0) * frame->GetRotation(),
                 TurnByDegrees(1.0) * frame->GetTranslation() + Vec3(0.05, -0.05, 0.1));
  return frame->pose;
}

int Occurrences(const std::string& text, const std::string& part) {
  int count = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++count;
  return count;
}

TEST(OptimizeFramePoseFocal, ReturnsTheGeneratingFocalScaleAndPoseFromANearbyStart) {
  KitScene scene = MakeKitScene("orbit", 8, 0.0);
  VideoFrame* frame = scene.Frame(kFitFrame);
  const Mat4 truth = frame->pose;
  const double true_scale = frame->focal_scale;
  Mat4 pose = DisturbFocalAndPose(frame, 1.05);
  double rmse = 0.0;
  const std::string out = tirn::test::CaptureStdout([&] {
    rmse = OptimizeFramePoseFocal(scene.model(), kFitFrame, pose, false, false, 4, 30);
  });
  EXPECT_LT(rmse, 1e-6);
  EXPECT_NEAR(frame->focal_scale, true_scale, 1e-9);
  EXPECT_LT((frame->pose - truth).cwiseAbs().maxCoeff(), 1e-8);
  EXPECT_EQ(pose, frame->pose);
  EXPECT_LT((frame->pose * frame->inverse_pose - Mat4::Identity()).cwiseAbs().maxCoeff(), 1e-12);
  const FeaturePoint& f = frame->features.front();
  EXPECT_DOUBLE_EQ(f.normalized_x, f.base_normalized_x / frame->focal_scale);
  // Without the pruning pass no line ends after the fit's figures.
  EXPECT_EQ(out.find("no:5 bef:"), 0u) << out;
  EXPECT_NE(out.find(" aft:"), std::string::npos);
  EXPECT_NE(out.find(" focal length:"), std::string::npos) << out;
  EXPECT_NEAR(PrintedNumber(out, "focal length:"), true_scale * frame->K(0, 0), 1e-5);
  EXPECT_EQ(Occurrences(out, "\n"), 1);
}

// The joint fit starts where the pose-only fit ended: its starting error is the other's final
// one (both in pixels of the starting focal length).
TEST(OptimizeFramePoseFocal, WithThePoseFirstStartsFromThePoseOnlyResult) {
  KitScene scene = MakeKitScene("orbit", 8, 0.5);
  VideoFrame* frame = scene.Frame(kFitFrame);
  Mat4 pose = DisturbFocalAndPose(frame, 1.04);
  const std::string out = tirn::test::CaptureStdout(
      [&] { OptimizeFramePoseFocal(scene.model(), kFitFrame, pose, true, false, 4, 30); });
  ASSERT_EQ(Occurrences(out, "bef:"), 2) << out;
  const double pose_only_before = PrintedNumber(out, "bef:", 0);
  const double pose_only_after = PrintedNumber(out, "aft:", 0);
  const double joint_before = PrintedNumber(out, "bef:", 1);
  EXPECT_GT(pose_only_before, 2 * pose_only_after);
  EXPECT_NEAR(joint_before, pose_only_after, 1e-6 * pose_only_after);
  EXPECT_LT(PrintedNumber(out, "aft:", 1), joint_before);
}

// Only automatic features whose track has a point take part; one pruning pass and one refit
// follow even when errors above 3.5 times the new RMSE remain; the marking then flags the planted
// outliers.
TEST(OptimizeFramePoseFocal, PrunesOnceThenMarksTheTracksThatStillDisagree) {
  KitScene scene = MakeKitScene("orbit", 8, 0.5);
  VideoFrame* frame = scene.Frame(kFitFrame);
  const int with_points = scene.PointCount(kFitFrame);
  frame->features[0].track->status = 3;
  frame->features[1].track->status = -1;
  // A manual feature whose track has a point is not observed either.
  ManualMatchSet manual(scene.model());
  manual.status = 2;
  FeaturePoint manual_feature(100.0, 100.0);
  manual_feature.track = &manual;
  frame->manual_features.push_back(manual_feature);
  // Gross errors of 12 to 40 pixels on five features.
  for (int k = 0; k < 5; ++k) frame->features[10 + 7 * k].x += 12.0 + 7 * k;
  frame->UpdateNormalizedCoordinates();
  Mat4 pose = DisturbFocalAndPose(frame, 1.03);

  double rmse = 0.0;
  const std::string out = tirn::test::CaptureStdout(
      [&] { rmse = OptimizeFramePoseFocal(scene.model(), kFitFrame, pose, false, true, 4, 30); });
  EXPECT_EQ(PrintedNumber(out, "count:"), with_points - 2);
  EXPECT_EQ(Occurrences(out, "again:"), 1) << out;
  EXPECT_LT(PrintedNumber(out, "count:", 1), with_points - 2);
  EXPECT_NEAR(PrintedNumber(out, "again:"), rmse, 1e-6);
  EXPECT_LT(rmse, 1.0);
  for (int k = 0; k < 5; ++k) EXPECT_EQ(frame->features[10 + 7 * k].track->status, 3) << k;
  EXPECT_EQ(PrintedNumber(out, "outlier: "), 5) << out;
  EXPECT_EQ(out.substr(out.size() - 2), " \n");
  frame->manual_features.clear();
}

// A frame that sees no point: the cost is 0 everywhere, the figures are not numbers, the focal
// scale stays and the frame gets its starting pose back.
TEST(OptimizeFramePoseFocal, FrameWithoutPointsKeepsItsFocalScaleAndPose) {
  KitScene scene = MakeKitScene("orbit", 8, 0.5);
  VideoFrame* frame = scene.Frame(kFitFrame);
  for (FeaturePoint& f : frame->features) f.track = nullptr;
  Mat4 pose = frame->pose;
  const double scale = frame->focal_scale;
  double rmse = 0.0;
  tirn::test::CaptureStdout(
      [&] { rmse = OptimizeFramePoseFocal(scene.model(), kFitFrame, pose, false, true, 4, 30); });
  EXPECT_TRUE(std::isnan(rmse));
  EXPECT_EQ(frame->focal_scale, scale);
  EXPECT_LT((frame->pose - pose).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_TRUE(frame->pose.allFinite());
}

}  // namespace
