// Pose fit relative to a reference camera with a prior on the camera centre.
#include "pose/pose_relative_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "focal_fit_fixture.h"
#include "support/capture_output.h"
#include "support/pinhole_camera.h"

namespace {

using focal_fit_test::KitScene;
using focal_fit_test::MakeKitScene;
using focal_fit_test::PrintedNumber;
using tirn::Mat4;
using tirn::Vec3;

using focal_fit_test::kFitFrame;
using focal_fit_test::kReferenceFrame;
using focal_fit_test::TurnByDegrees;

// The frame's true pose turned by 2 degrees and moved by 0.3 units.
void DisturbPose(VideoFrame* frame) {
  const tirn::Mat3 turn = TurnByDegrees(2.0);
  frame->SetPose(turn * frame->GetRotation(), turn * frame->GetTranslation() + Vec3(0.3, 0, 0));
}

TEST(OptimizeFramePoseRelative, WithoutPriorFindsTheTruePoseFromADisturbedStart) {
  KitScene scene = MakeKitScene("orbit", 8, 0.0);
  VideoFrame* frame = scene.Frame(kFitFrame);
  const Mat4 truth = frame->pose;
  const Mat4 reference = scene.Frame(kReferenceFrame)->pose;
  DisturbPose(frame);
  const Mat4 inverse_before = frame->inverse_pose;

  double error = 0.0;
  const std::string out = tirn::test::CaptureStdout(
      [&] { error = OptimizeFramePoseRelative(scene.model(), kFitFrame, reference, 0.0, 20); });
  EXPECT_LT((frame->pose - truth).cwiseAbs().maxCoeff(), 1e-9);
  EXPECT_LT(error, 1e-6);
  EXPECT_EQ(frame->inverse_pose, inverse_before);
  EXPECT_EQ(scene.Frame(kReferenceFrame)->pose, reference);
  EXPECT_EQ(PrintedNumber(out, "count:"), scene.PointCount(kFitFrame));
  EXPECT_EQ(out.rfind("no:5 bef: error: ", 0), 0u) << out;
  EXPECT_NE(out.find(" bef x:"), std::string::npos);
  EXPECT_NE(out.find("\ncount:"), std::string::npos);
  EXPECT_NE(out.find("aft smooth: error: "), std::string::npos);
}

// Starting at an exact pose the fit cannot move, so the written pose is the starting one
// recomposed from the relative motion and the reference.
TEST(OptimizeFramePoseRelative, WritesBackTheRelativeMotionComposedWithTheReference) {
  KitScene scene = MakeKitScene("orbit", 8, 0.0);
  VideoFrame* frame = scene.Frame(kFitFrame);
  const Mat4 start = frame->pose;
  tirn::test::CaptureStdout([&] {
    OptimizeFramePoseRelative(scene.model(), kFitFrame, scene.Frame(kReferenceFrame)->pose, 0.0, 20);
  });
  EXPECT_LT((frame->pose - start).cwiseAbs().maxCoeff(), 1e-12);
}

// With c pixels of strength the prior starts at the data sum of observations c pixels off: the
// printed error includes it, the printed RMSE does not; the fit then shortens the translation
// relative to the reference at some cost in reprojection.
TEST(OptimizeFramePoseRelative, PositionPriorTradesReprojectionForAShorterRelativeTranslation) {
  KitScene scene = MakeKitScene("orbit", 8, 0.0);
  VideoFrame* frame = scene.Frame(kFitFrame);
  const Mat4 reference = scene.Frame(kReferenceFrame)->pose;
  const double start_distance = (frame->GetCameraCenter() - scene.Frame(kReferenceFrame)->GetCameraCenter()).norm();
  double error = 0.0;
  const std::string out = tirn::test::CaptureStdout(
      [&] { error = OptimizeFramePoseRelative(scene.model(), kFitFrame, reference, 2.0, 20); });
  EXPECT_NEAR(PrintedNumber(out, "bef: error: "), 2.0, 1e-6);
  EXPECT_NEAR(PrintedNumber(out, "RMSE: "), 0.0, 1e-6);
  EXPECT_LT(error, 2.0);
  EXPECT_GT(PrintedNumber(out, "RMSE: ", 1), 0.01);
  tirn::Mat4 inverse;
  InvertRigidPose(frame->pose, inverse);
  const double distance = (GetPoseTranslation(inverse) - scene.Frame(kReferenceFrame)->GetCameraCenter()).norm();
  EXPECT_LT(distance, start_distance);
}

// A frame whose camera centre starts at the reference centre has no defined prior weight: the
// prior is left out instead of making the cost infinite.
TEST(OptimizeFramePoseRelative, CentreAtTheReferenceLeavesThePriorOut) {
  KitScene scene = MakeKitScene("orbit", 8, 0.5);
  // With the world at the frame's camera both translations are exactly 0.
  scene.model()->AlignWorldToFrame(kFitFrame);
  VideoFrame* frame = scene.Frame(kFitFrame);
  const Mat4 reference = Mat4::Identity();
  frame->SetPose(TurnByDegrees(2.0), Vec3::Zero());
  double error = 0.0;
  tirn::test::CaptureStdout(
      [&] { error = OptimizeFramePoseRelative(scene.model(), kFitFrame, reference, 1.0, 20); });
  EXPECT_TRUE(std::isfinite(error));
  EXPECT_LT(error, 1.0);
  EXPECT_LT(tirn::kit::RotationAngleDeg(frame->GetRotation() * GetPoseRotation(reference).transpose()),
            0.05);
}

}  // namespace
