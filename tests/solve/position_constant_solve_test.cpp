// Fixed-position camera solve on an in-memory tripod scene with known points. The rotating-camera
// solve that the driver runs in the middle is replaced here by one that sets every frame's true
// rotation relative to frame 0, so these tests judge the steps around it.
#include "solve/position_constant_solve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/known_point_tracks.h"
#include "support/pinhole_camera.h"
#include "support/scene_model.h"

namespace position_constant_solve_test {

using tirn::test::CaptureStdout;

// The tripod preset with `known` known points seen in every frame (0.5 px noise), every pose the
// identity and the model's default intrinsics, as a solve finds them.
struct TripodSolveScene {
  TripodSolveScene(int frames, int known) {
    tirn::kit::PresetOptions preset;
    preset.frames = frames;
    std::string error;
    EXPECT_TRUE(tirn::kit::MakePreset("tripod", preset, &sequence, &error)) << error;
    tirn::kit::ModelOptions options;
    options.true_intrinsics = false;
    tirn::kit::PopulateModel(sequence, {}, options, &model, &truth);
    tirn::kit::KnownPointOptions points;
    points.count = known;
    points.noise_px = 0.5;
    tirn::kit::AddKnownPointTracks(sequence, points, &model);
  }
  // RANSAC draws from a fresh sequence, whatever the tests before drew.
  tirn::Random15 random{1};
  tirn::ScopedProcessRandom scoped_random{random};

  // The rotating-camera solve's result with exact rotations: frame 0's camera is the world.
  std::function<bool(StructureMotion*)> TrueRotations() const {
    return [this](StructureMotion* m) {
      const Eigen::Matrix3d r0 = sequence.cameras[0].R;
      for (int32_t f = 0; f < m->GetFrameCount(); ++f) {
        VideoFrame* frame = m->GetFrame(f);
        const Eigen::Matrix3d r = sequence.cameras[static_cast<size_t>(f)].R * r0.transpose();
        frame->SetPose(r, Eigen::Vector3d::Zero());
        frame->SetInversePose(r.transpose(), Eigen::Vector3d::Zero());
      }
      return true;
    };
  }

  double WorstRotationErrorDeg() const {
    double worst = 0.0;
    for (int32_t f = 0; f < model.GetFrameCount(); ++f)
      worst = std::max(worst, tirn::kit::RotationAngleDeg(
                                  model.GetFrame(f)->GetRotation() *
                                  sequence.cameras[static_cast<size_t>(f)].R.transpose()));
    return worst;
  }

  double FocalError() const {
    return std::fabs(model.GetFrame(0)->GetIntrinsicMatrix()(0, 0) /
                         sequence.cameras[0].K(0, 0) -
                     1.0);
  }

  tirn::kit::SyntheticSequence sequence;
  tirn::kit::ModelTruth truth;
  CameraMotion model;
};

TEST(PositionConstantSolve, SolvesATripodSequenceShorterThanTheResectedStretch) {
  // 40 frames: fewer than the 200 the first stage resects at most.
  TripodSolveScene tripod(40, 12);
  const double default_focal = tripod.model.fx;
  bool solved = false;
  const std::string printed = CaptureStdout(
      [&] { solved = TrackPositionConstantCamera(&tripod.model, tripod.TrueRotations()); });
  ASSERT_TRUE(solved) << printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0);
  EXPECT_LT(tripod.WorstRotationErrorDeg(), 0.2);
  EXPECT_LT(tripod.FocalError(), 0.02) << "default focal " << default_focal;
  EXPECT_EQ(tripod.model.camera_model & 0xf, FOCAL_KNOWN);
  EXPECT_EQ(tripod.model.focal_estimated, 0);
  const Eigen::Vector3d centre = tripod.sequence.cameras[0].Centre();
  for (const VideoFrame* frame : tripod.model.frames)
    EXPECT_LT((frame->GetCameraCenter() - centre).norm(), 0.05);
  for (const MatchSet* track : tripod.model.manual_tracks) EXPECT_EQ(track->status, 1);
  EXPECT_NE(printed.find("BA:Position-focal constant!\n"), std::string::npos);
}

TEST(PositionConstantSolve, TooFewKnownPointsEndTheSolve) {
  TripodSolveScene tripod(6, 5);
  bool solved = true;
  bool rotating_ran = false;
  const std::string printed = CaptureStdout([&] {
    solved = TrackPositionConstantCamera(&tripod.model, [&](StructureMotion*) {
      rotating_ran = true;
      return true;
    });
  });
  EXPECT_FALSE(solved);
  EXPECT_FALSE(rotating_ran);
  EXPECT_NE(printed.find("Insufficient error!\n"), std::string::npos);
}

TEST(PositionConstantSolve, FailedRotatingSolveFailsTheSolve) {
  TripodSolveScene tripod(6, 12);
  bool solved = true;
  CaptureStdout([&] {
    solved = TrackPositionConstantCamera(&tripod.model, [](StructureMotion*) { return false; });
  });
  EXPECT_FALSE(solved);
}

TEST(PositionConstantSolve, OneFrameFromItsKnownPoints) {
  TripodSolveScene tripod(6, 12);
  VideoFrame* frame = tripod.model.GetFrame(3);
  double rmse = 0.0;
  const std::string printed = CaptureStdout(
      [&] { rmse = SolveFramePositionConstant(&tripod.model, 3, 10.0); });
  EXPECT_LT(rmse, 1.0);
  EXPECT_EQ(printed.rfind("\nno:3\n", 0), 0u);
  EXPECT_NE(printed.find("error:"), std::string::npos);
  EXPECT_LT(tirn::kit::RotationAngleDeg(frame->GetRotation() *
                                        tripod.sequence.cameras[3].R.transpose()),
            0.5);
  EXPECT_NEAR(frame->GetIntrinsicMatrix()(0, 0) / tripod.sequence.cameras[3].K(0, 0), 1.0, 0.05);
  EXPECT_TRUE((frame->pose * frame->inverse_pose).isIdentity(1e-9));
}

}  // namespace position_constant_solve_test
