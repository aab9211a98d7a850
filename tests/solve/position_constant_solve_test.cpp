// Fixed-position camera solve on an in-memory tripod scene with known points. Most tests replace
// the rotating-camera solve that the driver runs in the middle by one that sets every frame's true
// rotation relative to frame 0, so they judge the steps around it; one runs the installed solve.
#include "solve/position_constant_solve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "solve/solve_services.h"
#include "support/capture_output.h"
#include "support/known_point_tracks.h"
#include "support/spoiled_frames.h"
#include "tracking/tracking_services.h"

namespace position_constant_solve_test {

using tirn::test::CaptureStdout;

// The tripod preset with `known` known points seen in every frame and the kit's automatic tracks
// (0.5 px noise on both), every pose the identity and the model's default intrinsics, as a solve
// finds them.
struct TripodSolveScene {
  TripodSolveScene(int frames, int known) {
    tirn::kit::KnownPointOptions options;
    options.count = known;
    options.noise_px = 0.5;
    tirn::kit::TrackOptions tracks;
    tracks.noise_px = 0.5;
    std::string error;
    EXPECT_TRUE(
        tirn::kit::MakeKnownPointScene("tripod", frames, options, false, &tracks, &scene, &error))
        << error;
  }
  // RANSAC draws from a fresh sequence, whatever the tests before drew.
  tirn::Random15 random{1};
  tirn::ScopedProcessRandom scoped_random{random};
  tirn::kit::KnownPointScene scene;
  CameraMotion& model = *scene.model;
  const tirn::kit::SyntheticSequence& sequence = scene.sequence;
};

TEST(PositionConstantSolve, SolvesATripodSequenceShorterThanTheResectedStretch) {
  // 40 frames: fewer than the 200 the first stage resects at most.
  TripodSolveScene tripod(40, 12);
  const double default_focal = tripod.model.fx;
  bool solved = false;
  const std::string printed = CaptureStdout(
      [&] { solved = TrackPositionConstantCamera(&tripod.model, tirn::kit::TrueRotationsAboutFirstFrame(tripod.scene)); });
  ASSERT_TRUE(solved) << printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0);
  EXPECT_LT(tirn::kit::WorstRotationErrorDeg(tripod.model, tripod.sequence), 0.2);
  EXPECT_NEAR(tripod.model.GetFrame(0)->GetIntrinsicMatrix()(0, 0) /
                  tripod.sequence.cameras[0].K(0, 0),
              1.0, 0.02)
      << "default focal " << default_focal;
  EXPECT_EQ(tripod.model.camera_model & 0xf, FOCAL_KNOWN);
  EXPECT_EQ(tripod.model.focal_estimated, 0);
  const Eigen::Vector3d centre = tripod.sequence.cameras[0].Centre();
  for (const VideoFrame* frame : tripod.model.frames)
    EXPECT_LT((frame->GetCameraCenter() - centre).norm(), 0.05);
  for (const MatchSet* track : tripod.model.manual_tracks) EXPECT_EQ(track->status, 1);
  EXPECT_NE(printed.find("BA:Position-focal constant!\n"), std::string::npos);
}

TEST(PositionConstantSolve, TheInstalledRotatingSolveLeavesTheKnownPointsWhereTheyAre) {
  // The whole solve, its middle step included: the rotating solve rescales and realigns every
  // track it reconstructs, but the known points are the world the cameras are placed in.
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  TripodSolveScene tripod(40, 12);
  std::vector<Eigen::Vector3d> known;
  for (const MatchSet* track : tripod.model.manual_tracks)
    known.emplace_back(track->X, track->Y, track->Z);
  bool solved = false;
  const std::string printed =
      CaptureStdout([&] { solved = TrackPositionConstantCamera(&tripod.model); });
  ASSERT_TRUE(solved) << printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0);
  // Judged as a turning camera of the focal length the known points gave.
  EXPECT_NE(printed.find("Model test (reprojection RMSE of the key frames) of a camera turning "
                         "about its centre: "),
            std::string::npos);
  EXPECT_NE(printed.find("Verdict: solved"), std::string::npos);
  for (size_t i = 0; i < known.size(); ++i) {
    const MatchSet* track = tripod.model.manual_tracks[i];
    EXPECT_EQ(Eigen::Vector3d(track->X, track->Y, track->Z), known[i]) << "known point " << i;
  }
  EXPECT_LT(tirn::kit::WorstRotationErrorDeg(tripod.model, tripod.sequence), 0.2);
  EXPECT_NEAR(tripod.model.GetFrame(0)->GetIntrinsicMatrix()(0, 0) /
                  tripod.sequence.cameras[0].K(0, 0),
              1.0, 0.02);
  const Eigen::Vector3d centre = tripod.sequence.cameras[0].Centre();
  for (const VideoFrame* frame : tripod.model.frames)
    EXPECT_LT((frame->GetCameraCenter() - centre).norm(), 0.05);
}

TEST(PositionConstantSolve, AFrameWhoseTracksJumpedIsLeftUnposedAndEarlierMarksGo) {
  TripodSolveScene tripod(24, 12);
  // A frame between key frames (the solve picks the same ones), its automatic features 10 px
  // off: the fixed position and the known points give it no pose that fits them.
  std::vector<int32_t> keys;
  CaptureStdout([&] { tripod.model.linker->SelectKeyFrames(keys); });
  int32_t spoiled = 1;
  while (std::find(keys.begin(), keys.end(), spoiled) != keys.end()) ++spoiled;
  tirn::kit::JitterFrameFeatures(tripod.model.GetFrame(spoiled), 10.0, 5);
  tirn::MarkFramesUnposed(&tripod.model, {0});  // left by an earlier solve
  bool solved = false;
  const std::string printed = CaptureStdout(
      [&] { solved = TrackPositionConstantCamera(&tripod.model, tirn::kit::TrueRotationsAboutFirstFrame(tripod.scene)); });
  ASSERT_TRUE(solved) << printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0);
  std::vector<int32_t> posed;
  for (int32_t f = 0; f < tripod.model.GetFrameCount(); ++f) {
    if (f != spoiled) posed.push_back(f);
  }
  EXPECT_EQ(tirn::PosedFrames(tripod.model), posed);
  EXPECT_NE(printed.find("Frame " + std::to_string(spoiled) + " reprojects its tracks"), std::string::npos)
      << printed.substr(printed.size() > 2000 ? printed.size() - 2000 : 0);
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
