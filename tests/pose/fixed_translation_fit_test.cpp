// The fixed-translation fits recover a disturbed rotation and focal scale on a kit frame while
// holding the translation vector, the focal scale or the camera centre as each promises.
#include "pose/fixed_translation_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "base/math_types.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/scene_model.h"

namespace {

using tirn::Mat3;
using tirn::Vec3;
using tirn::test::CaptureStdout;

constexpr int kFixedFrame = 1;

// Three orbit frames with their true cameras and points; observations with `noise_px`.
void MakeOrbitModel(CameraMotion* model, double noise_px) {
  tirn::kit::SyntheticSequence sequence;
  tirn::kit::PresetOptions preset;
  preset.frames = 3;
  std::string error;
  ASSERT_TRUE(tirn::kit::MakePreset("orbit", preset, &sequence, &error)) << error;
  tirn::kit::TrackOptions tracks;
  tracks.noise_px = noise_px;
  tracks.seed = 21;
  tirn::kit::ModelOptions options;
  options.true_poses = true;
  options.true_points = true;
  tirn::kit::ModelTruth truth;
  tirn::kit::PopulateModel(sequence, tirn::kit::MakeTracks(sequence.scene, sequence.cameras, tracks),
                           options, model, &truth);
}

// Turns the frame's camera about its own centre and scales its focal length.
void Disturb(VideoFrame& frame, double focal_factor) {
  const Mat3 dR = Eigen::AngleAxisd(0.02, Vec3(0.3, 1.0, -0.2).normalized()).toRotationMatrix();
  frame.SetPose(dR * frame.GetRotation(), dR * frame.GetTranslation());
  frame.focal_scale *= focal_factor;
  frame.UpdateNormalizedCoordinates();
}

double AngleBetween(const Mat3& a, const Mat3& b) {
  return Eigen::AngleAxisd(a.transpose() * b).angle();
}

TEST(FixedTranslationFits, FocalAndRotationFitHoldsTheTranslationVector) {
  CameraMotion model;
  MakeOrbitModel(&model, 0.0);
  VideoFrame& frame = *model.GetFrame(kFixedFrame);
  const Mat3 R_true = frame.GetRotation();
  const double focal_true = std::fabs(frame.K(0, 0) * frame.focal_scale);
  // Only the rotation and the focal length move, so the truth stays reachable with t held.
  frame.SetRotation(Eigen::AngleAxisd(0.02, Vec3(0.3, 1.0, -0.2).normalized()) * R_true);
  frame.focal_scale *= 1.1;
  frame.UpdateNormalizedCoordinates();
  const Vec3 t0 = frame.GetTranslation();

  double rmse = -1.0;
  const std::string out = CaptureStdout([&] { rmse = OptimizeFR_FixT(&model, kFixedFrame); });
  EXPECT_LT(rmse, 1e-6);
  EXPECT_LT(AngleBetween(frame.GetRotation(), R_true), 1e-9);
  EXPECT_NEAR(std::fabs(frame.K(0, 0) * frame.focal_scale), focal_true, 1e-6 * focal_true);
  EXPECT_EQ(frame.GetTranslation(), t0);
  EXPECT_EQ(out.rfind("OptimizeFR_FixT:\nno:1 bef:", 0), 0u) << out;
  EXPECT_NE(out.find("\tbef x:1.000000,"), std::string::npos) << out;
  EXPECT_NE(out.find("\naft x:0.909091,"), std::string::npos) << out;
  char focal_line[64];
  std::snprintf(focal_line, sizeof focal_line, "focal length:%f", std::fabs(frame.K(0, 0) * frame.focal_scale));
  EXPECT_TRUE(out.ends_with(focal_line)) << out;
}

TEST(FixedTranslationFits, RotationFitLeavesTheFocalScaleAndPrintsItUnchanged) {
  CameraMotion model;
  MakeOrbitModel(&model, 0.0);
  VideoFrame& frame = *model.GetFrame(kFixedFrame);
  const Mat3 R_true = frame.GetRotation();
  frame.SetRotation(Eigen::AngleAxisd(-0.03, Vec3(1.0, 0.2, 0.1).normalized()) * R_true);
  // The same effective focal length split into a stored K and a focal scale.
  frame.K(0, 0) /= 1.05;
  frame.K(1, 1) /= 1.05;
  frame.focal_scale = 1.05;
  frame.UpdateNormalizedCoordinates();
  const Vec3 t0 = frame.GetTranslation();

  const std::string out = CaptureStdout([&] { OptimizeR_FixFT(&model, kFixedFrame); });
  EXPECT_EQ(frame.focal_scale, 1.05);
  EXPECT_EQ(frame.GetTranslation(), t0);
  EXPECT_LT(AngleBetween(frame.GetRotation(), R_true), 1e-9);
  char expected[160];
  std::snprintf(expected, sizeof expected, "focal length:%f", std::fabs(frame.K(0, 0) * 1.05));
  EXPECT_EQ(out.rfind("OptimizeR_FixFT:\nno:1 bef:", 0), 0u) << out;
  EXPECT_EQ(out.find("bef x"), std::string::npos) << out;
  EXPECT_TRUE(out.ends_with(expected)) << out;
}

TEST(FixedTranslationFits, RelativeFitTurnsAboutTheCameraCentre) {
  CameraMotion model;
  MakeOrbitModel(&model, 0.0);
  VideoFrame& frame = *model.GetFrame(kFixedFrame);
  const Mat3 R_true = frame.GetRotation();
  Disturb(frame, 0.9);
  const Vec3 centre = -frame.GetRotation().transpose() * frame.GetTranslation();

  double rmse = -1.0;
  const std::string out = CaptureStdout([&] { rmse = OptimizeFR_FixTRel(&model, kFixedFrame); });
  const Vec3 after = -frame.GetRotation().transpose() * frame.GetTranslation();
  EXPECT_LT((after - centre).norm(), 1e-12 * centre.norm());
  EXPECT_LT(AngleBetween(frame.GetRotation(), R_true), 1e-9);
  EXPECT_NEAR(frame.focal_scale, 1.0, 1e-9);
  EXPECT_LT(rmse, 1e-6);
  EXPECT_EQ(out.rfind("OptimizeFR_FixT:\nno:1 bef:", 0), 0u) << out;
}

TEST(FixedTranslationFits, ReturnedErrorIsThePixelErrorOfTheFittedFrame) {
  CameraMotion model;
  MakeOrbitModel(&model, 0.5);
  VideoFrame& frame = *model.GetFrame(kFixedFrame);
  Disturb(frame, 1.2);
  const double focal_before = std::fabs(frame.K(0, 0) * frame.focal_scale);
  double rmse = 0.0;
  CaptureStdout([&] { rmse = OptimizeFR_FixTRel(&model, kFixedFrame); });
  const double focal_after = std::fabs(frame.K(0, 0) * frame.focal_scale);
  EXPECT_NEAR(focal_after, focal_before / 1.2, 2e-3 * focal_after);
  // Measured with the focal length from before the fit against the coordinates normalised before
  // it, the error is that of the refitted frame in pixels (the kit's pixels are square).
  EXPECT_NEAR(rmse, frame.ComputeReprojectionRMSE(), 1e-9 * rmse);
  EXPECT_GT(rmse, 0.3);
}

TEST(FixedTranslationFits, AFrameWithoutPointsIsLeftAsItIs) {
  CameraMotion model;
  MakeOrbitModel(&model, 0.0);
  VideoFrame& frame = *model.GetFrame(kFixedFrame);
  for (FeaturePoint& f : frame.features) f.track->status = 3;
  const Eigen::Matrix4d pose = frame.pose;
  for (auto fit : {OptimizeFR_FixT, OptimizeR_FixFT, OptimizeFR_FixTRel}) {
    double rmse = 0.0;
    EXPECT_EQ(CaptureStdout([&] { rmse = fit(&model, kFixedFrame); }), "");
    EXPECT_TRUE(std::isnan(rmse));
    EXPECT_EQ(frame.pose, pose);
    EXPECT_EQ(frame.focal_scale, 1.0);
  }
}

}  // namespace
