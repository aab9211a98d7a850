// Rotation bundle adjustment on kit pan key frames: disturbed rotations, focal lengths and rays
// settle on the noise floor for the three intrinsic models, the hierarchy drivers refill their
// variable frames from the tracks they adjusted, the focal-constant hierarchy keeps the focal
// length an earlier global adjustment found, and the outlier removal keeps a feature at the
// threshold.
#include "bundle/rotation_adjustment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <regex>
#include <string>
#include <vector>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/perturbed_scene.h"
#include "support/rotation_scene.h"
#include "tiny_scene.h"

namespace {

using tirn::Mat3;
using tirn::Vec3;
using tirn::test::CaptureStdout;

struct PanRotations {
  CameraMotion model;
  tirn::kit::RotationScene scene;
  VideoFrame& frame(int32_t number) { return *model.GetFrame(number); }
  double LargestRotationErrorDeg(const std::vector<int32_t>& keys) {
    double largest = 0.0;
    for (int32_t key : keys)
      largest = std::max(largest, tirn::kit::RotationErrorDeg(frame(key).GetRotation(),
                                                              scene.rotations[static_cast<size_t>(key)]));
    return largest;
  }
  // Effective focal length against the truth, the largest relative difference over the keys.
  double LargestFocalError(const std::vector<int32_t>& keys) {
    double largest = 0.0;
    for (int32_t key : keys) {
      const double truth = scene.truth.cameras[static_cast<size_t>(key)].K(0, 0);
      largest = std::max(largest, std::fabs(frame(key).GetIntrinsicMatrix()(0, 0) / truth - 1.0));
    }
    return largest;
  }
};

void MakePanRotations(PanRotations* pan, double noise_px, double focal_ramp = 0.0) {
  tirn::kit::RotationSceneOptions options;
  options.noise_px = noise_px;
  options.focal_ramp = focal_ramp;
  options.seed = 31;
  std::string error;
  ASSERT_TRUE(tirn::kit::MakeRotationModel(options, &pan->model, &pan->scene, &error)) << error;
}

// The RMS distance a perfect least-squares fit leaves on 1-pixel noise: three angles per moving
// key, two per ray, and the focal unknowns.
double RotationFloor(const tirn::kit::KeyFit& fit, size_t keys, int focal_parameters) {
  const int parameters = 3 * static_cast<int>(keys - 1) + 2 * fit.tracks + focal_parameters;
  return tirn::kit::NoiseFloorRmse(1.0, parameters, fit.observations);
}

const std::vector<int32_t> kPanKeys = {0, 3, 6, 9, 11};

TEST(RotationAdjustment, KnownFocalRecoversTheRotationsOnTheNoiseFloor) {
  PanRotations pan;
  MakePanRotations(&pan, 1.0);
  tirn::kit::DisturbRotations(&pan.model, kPanKeys, 1.0, 0.003, 5);
  const Mat3 first = pan.frame(0).GetRotation();
  MatchSet* track = nullptr;
  for (MatchSet* candidate : pan.model.linker->selected_tracks)
    if (candidate->CountObservedFrames(kPanKeys) >= 3) track = candidate;
  ASSERT_NE(track, nullptr);
  track->Z = 2.0;  // read as it stands, written back as 1
  const Vec3 before = track->GetPoint();
  double result = 0.0;
  const std::string out = CaptureStdout(
      [&] { result = RotationGlobalBundleAdjustFocalKnown(&pan.model, kPanKeys, 10); });
  const tirn::kit::KeyFit fit = tirn::kit::MeasureRotationFit(pan.model, kPanKeys);
  EXPECT_NEAR(result, fit.rmse_px, 1e-9);
  EXPECT_NEAR(fit.rmse_px / RotationFloor(fit, kPanKeys.size(), 0), 1.0, 0.05);
  EXPECT_LT(pan.LargestRotationErrorDeg(kPanKeys), 0.1);
  EXPECT_EQ(pan.frame(0).GetRotation(), first);
  EXPECT_EQ(track->Z, 1.0);
  EXPECT_NE(track->X, before.x());
  EXPECT_TRUE(std::regex_search(
      out, std::regex("^Rotation BA: focal known!\npointNumber:" + std::to_string(fit.observations) +
                      "\nbefore:[0-9.]+\n(.|\n)*after:[0-9.]+\n(no:[0-9]+, count=[0-9]+, RMSE=[0-9.]+, "
                      "threshold=[0-9.]+  remove [0-9]+ point\n){5}$")))
      << out;
}

TEST(RotationAdjustment, ConstantFocalRecoversAFocalLengthFivePercentOff) {
  PanRotations pan;
  MakePanRotations(&pan, 1.0);
  pan.model.fx *= 1.05;
  pan.model.fy *= 1.05;
  pan.model.ApplyIntrinsicsToAllFrames();
  tirn::kit::DisturbRotations(&pan.model, kPanKeys, 0.5, 0.002, 6);
  std::string out;
  for (int pass = 0; pass < 2; ++pass)
    out = CaptureStdout([&] { RotationGlobalBundleAdjustFocalConstant(&pan.model, kPanKeys, 10); });
  EXPECT_LT(pan.LargestFocalError(kPanKeys), 0.01);
  EXPECT_LT(pan.LargestRotationErrorDeg(kPanKeys), 0.1);
  // The factor went into the model's focal scale; frames outside the list keep their matrix.
  EXPECT_NEAR(pan.model.GetIntrinsicMatrix()(0, 0), pan.frame(3).GetIntrinsicMatrix()(0, 0), 1e-9);
  EXPECT_NE(pan.model.focal_scale, 1.0);
  EXPECT_EQ(pan.frame(1).K(0, 0), pan.model.fx);
  const tirn::kit::KeyFit fit = tirn::kit::MeasureRotationFit(pan.model, kPanKeys);
  EXPECT_NEAR(fit.rmse_px / RotationFloor(fit, kPanKeys.size(), 1), 1.0, 0.05);
  EXPECT_TRUE(std::regex_search(out, std::regex("^bef:[-0-9.]+,[-0-9.]+,[-0-9.]+\n(bef:.*\n){3}"
                                                "Rotation BA: focal constant!\n")))
      << out;
  EXPECT_TRUE(std::regex_search(out, std::regex("(aft:[-0-9.]+,[-0-9.]+,[-0-9.]+\n){4}"))) << out;
}

TEST(RotationAdjustment, VariableFocalFollowsAThirtyPercentRamp) {
  // Each key starts 4% off its own focal length, alternately long and short.
  PanRotations pan;
  MakePanRotations(&pan, 1.0, 0.3);
  for (size_t k = 0; k < kPanKeys.size(); ++k) {
    VideoFrame& frame = pan.frame(kPanKeys[k]);
    frame.focal_scale = k % 2 == 0 ? 1.04 : 0.96;
    frame.UpdateNormalizedCoordinates();
  }
  tirn::kit::DisturbRotations(&pan.model, kPanKeys, 0.5, 0.002, 7);
  ASSERT_GT(pan.LargestFocalError(kPanKeys), 0.035);
  const std::string out =
      CaptureStdout([&] { RotationGlobalBundleAdjustFocalVariable(&pan.model, kPanKeys, 10); });
  EXPECT_LT(pan.LargestFocalError(kPanKeys), 0.015);
  const tirn::kit::KeyFit fit = tirn::kit::MeasureRotationFit(pan.model, kPanKeys);
  const double floor = RotationFloor(fit, kPanKeys.size(), static_cast<int>(kPanKeys.size()));
  EXPECT_NEAR(fit.rmse_px / floor, 1.0, 0.05);
  // A focal length per frame leaves the rotations less determined than one shared focal length.
  EXPECT_LT(pan.LargestRotationErrorDeg(kPanKeys), 0.5);
  EXPECT_NE(out.find("Rotation BA: focal Var!\n"), std::string::npos);
}

TEST(RotationAdjustment, ConstantFocalHierarchyKeepsTheFocalLengthOfTheGlobalAdjustment) {
  // The global adjustment leaves its factor in the model's focal scale s; the residuals of the
  // next hierarchical pass measure with fx s, so its factor f must give fx s f, not fx f.
  PanRotations pan;
  MakePanRotations(&pan, 1.0);
  pan.model.fx *= 1.05;
  pan.model.fy *= 1.05;
  pan.model.ApplyIntrinsicsToAllFrames();
  const std::vector<int32_t> keys = {0, 4, 8};
  CaptureStdout([&] { RotationGlobalBundleAdjustFocalConstant(&pan.model, keys, 10); });
  ASSERT_LT(pan.LargestFocalError(keys), 0.01);
  ASSERT_LT(pan.model.focal_scale, 0.97);
  std::vector<int32_t> variables = {8};
  CaptureStdout(
      [&] { RotationHierarchyBundleAdjustFocalConstant(&pan.model, keys, &variables, 10); });
  EXPECT_EQ(pan.model.focal_scale, 1.0);
  EXPECT_LT(pan.LargestFocalError(keys), 0.01);
  const double truth = pan.scene.truth.cameras[0].K(0, 0);
  EXPECT_NEAR(pan.model.fx / truth, 1.0, 0.01);
}

TEST(RotationAdjustment, HierarchyRefillsItsVariableFramesFromTheAdjustedTracks) {
  // Keys 0, 8, 4 in that order, frame 4 variable: "20" is frame 8 and "40" frame 4.
  struct Case {
    const char* name;
    bool drop_tracks_seen_by_8_and_4;
    std::vector<int32_t> refilled;
  };
  const Case cases[] = {{"tracks of 4 also seen in 8", false, {8, 4}},
                        {"tracks of 4 seen only in 0 and 4", true, {4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    PanRotations pan;
    MakePanRotations(&pan, 0.5);
    if (c.drop_tracks_seen_by_8_and_4)
      for (MatchSet* track : pan.model.linker->all_tracks)
        if (track->GetFeatureIndex(8) != -1 && track->GetFeatureIndex(4) != -1) track->ResetStatus();
    const Mat3 fixed = pan.frame(8).GetRotation();
    std::vector<int32_t> variables = {4};
    const std::string out = CaptureStdout([&] {
      RotationHierarchyBundleAdjustFocalKnown(&pan.model, {0, 8, 4}, &variables, 10);
    });
    EXPECT_EQ(variables, c.refilled);
    EXPECT_EQ(pan.frame(8).GetRotation(), fixed);
    EXPECT_EQ(out.rfind("Rotation LBA: focal known!\n", 0), 0u);
  }
}

TEST(RotationAdjustment, LocalDriversMoveOnlyTheLastFrame) {
  for (bool variable_focal : {false, true}) {
    SCOPED_TRACE(variable_focal);
    PanRotations pan;
    MakePanRotations(&pan, 1.0);
    const std::vector<int32_t> keys = {0, 4, 8};
    tirn::kit::DisturbRotations(&pan.model, {0, 8}, 0.5, 0.0, 8);
    const Mat3 middle = pan.frame(4).GetRotation();
    const double middle_scale = pan.frame(4).focal_scale;
    const std::string out = CaptureStdout([&] {
      if (variable_focal) {
        RotationLocalBundleAdjustFocalVariable(&pan.model, keys, 10);
      } else {
        RotationLocalBundleAdjustFocalKnown(&pan.model, keys, 10);
      }
    });
    EXPECT_EQ(pan.frame(4).GetRotation(), middle);
    EXPECT_EQ(pan.frame(4).focal_scale, middle_scale);
    EXPECT_LT(tirn::kit::RotationErrorDeg(pan.frame(8).GetRotation(), pan.scene.rotations[8]), 0.05);
    EXPECT_EQ(out.rfind(variable_focal ? "Local Rotation BA: focal Var!\n"
                                       : "Local Rotation BA: focal known!\n",
                        0),
              0u);
  }
}

TEST(RotationAdjustment, WithoutAnEnteredTrackNothingRunsOrChanges) {
  PanRotations pan;
  MakePanRotations(&pan, 0.0);
  for (MatchSet* track : pan.model.linker->all_tracks) track->ResetStatus();
  const Mat3 rotation = pan.frame(4).GetRotation();
  const double fx = pan.model.fx;
  double result = 0.0;
  const std::string out = CaptureStdout(
      [&] { result = RotationGlobalBundleAdjustFocalConstant(&pan.model, {0, 4}, 10); });
  EXPECT_TRUE(std::isnan(result));
  const Vec3 angles = tirn::EulerZYXFromRotation(rotation);
  char bef[128];
  std::snprintf(bef, sizeof bef, "bef:%f,%f,%f\n", angles[0], angles[1], angles[2]);
  EXPECT_EQ(out, std::string(bef) +
                     "Rotation BA: focal constant!\npointNumber:0\nbefore:nan\nafter:nan\n");
  EXPECT_EQ(pan.frame(4).GetRotation(), rotation);
  EXPECT_EQ(pan.model.fx, fx);
  EXPECT_EQ(pan.model.focal_scale, 1.0);
}

TEST(RotationOutliers, AFeatureExactlyAtTheThresholdIsKept) {
  // Sixteen observations in a frame with unit intrinsics and no rotation: fifteen 1 unit off and
  // one 7 units off give RMSE 2, threshold 3.5 x 2 = 7.
  tirn::test::TinyScene tiny(1);
  VideoFrame& frame = *tiny.model.GetFrame(0);
  frame.SetPose(Mat3::Identity(), Vec3::Zero());
  std::vector<MatchSet*> tracks;
  for (int i = 0; i < 16; ++i) {
    MatchSet* track = tiny.AddTrack({0}, Vec3(0.5 + i, -0.25 * i, 1.0));
    FeaturePoint& feature = frame.features.back();
    feature.normalized_x = track->X + (i == 0 ? 7.0 : 1.0);
    feature.normalized_y = track->Y;
    tracks.push_back(track);
  }
  frame.K = Mat3::Identity();
  frame.focal_scale = 1.0;
  const std::string out = CaptureStdout([&] { RemoveOutlierPointsRotation(&tiny.model, 0, 3.5); });
  EXPECT_EQ(out, "no:0, count=16, RMSE=2.000000, threshold=7.000000  remove 0 point\n");
  EXPECT_EQ(tracks[0]->status, 2);
  // Just above the threshold the feature goes.
  frame.features[0].normalized_x += 0.01;
  CaptureStdout([&] { RemoveOutlierPointsRotation(&tiny.model, 0, 3.5); });
  EXPECT_EQ(tracks[0]->status, 3);
}

}  // namespace
