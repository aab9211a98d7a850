// The free-move solve with a focal length per frame: a zoom solved from kit tracks against the
// truth, the focal length carried through the frames between key frames, the stop request, and
// the clean failures (too few key frames, too few points, no metric upgrade, scenes without
// parallax or depth).
#include "solve/focal_variable_solve.h"
#include "solve/motion_checks.h"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <vector>

#include "base/math_types.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/track_linker.h"
#include "model/track_progress.h"
#include "model/video_frame.h"
#include "selfcalib/self_calibration_free_move.h"
#include "solve/solve_services.h"
#include "support/capture_output.h"
#include "support/evaluation.h"
#include "support/focal_scenes.h"
#include "support/solve_bench.h"
#include "support/solve_progress_recorder.h"
#include "support/solve_scenes.h"
#include "support/spoiled_frames.h"
#include "tests/pose/focal_fit_fixture.h"
#include "tracking/tracking_services.h"

namespace {

using tirn::kit::ModelOptions;
using tirn::kit::PointCloudModel;
using tirn::kit::SolveBenchOptions;
using tirn::kit::SolveBenchScene;


// A kit preset with 0.5 px noise and 5% outlier tracks, loaded with the default intrinsics and
// solved as a freely moving camera with a focal length per frame; key frames by track linking.
void BuildZoomScene(const char* preset, int frames, SolveBenchScene* scene) {
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  SolveBenchOptions options;
  options.preset = preset;
  options.frames = frames;
  options.noise_px = 0.5;
  options.outliers = 0.05;
  ModelOptions model_options;
  model_options.true_intrinsics = false;
  std::string error;
  ASSERT_TRUE(tirn::kit::BuildSolveBenchScene(options, model_options, scene, &error)) << error;
  CameraMotion& model = *scene->model;
  model.motion_type = FREE_MOVE;
  model.camera_model = tirn::kCameraFocalVariable;
  model.focal_estimated = 1;
  ASSERT_TRUE(model.SelectKeyFrames());
}

// An orbit of `frames` frames over 40 degrees, 120 points seen in every frame with 0.3 px noise,
// the true intrinsics, every frame a linked key frame, the reconstruction started from the first
// three; the run is going.
struct SmallZoomOrbit : PointCloudModel {
  explicit SmallZoomOrbit(int frames)
      : PointCloudModel(tirn::kit::OrbitPointCloud(120, frames, 40.0, 0.3), ModelOptions{}) {
    tirn::InstallSolveServices();
    Prepare(*model, frames);
  }
  static void Prepare(CameraMotion& model, int frames);
};

void SmallZoomOrbit::Prepare(CameraMotion& model, int frames) {
  model.camera_model = tirn::kCameraFocalVariable;
  model.optimize_initial_frames = false;
  model.linked_key_frames.clear();
  for (int f = 0; f < frames; ++f) model.linked_key_frames.push_back(f);
  model.SetStatus(tirn::kRunRunning);
}

void ExpectFiniteModel(const CameraMotion& model) {
  for (const VideoFrame* frame : model.frames) {
    EXPECT_TRUE(frame->pose.allFinite() && frame->inverse_pose.allFinite()) << frame->frame_number;
    EXPECT_TRUE(frame->GetIntrinsicMatrix().allFinite()) << frame->frame_number;
  }
  for (const MatchSet* track : model.linker->all_tracks) {
    if (track->HasPoint()) EXPECT_TRUE(track->GetPoint().allFinite());
  }
}

void ExpectSolutionReset(const CameraMotion& model) {
  for (const VideoFrame* frame : model.frames) {
    EXPECT_TRUE(frame->pose.isIdentity(0.0)) << frame->frame_number;
    EXPECT_EQ(frame->focal_scale, 1.0);
  }
  for (const MatchSet* track : model.linker->all_tracks) EXPECT_FALSE(track->HasPoint());
}

TEST(TrackFocalVariable, ZoomingOrbitsFromTheDefaultFocalMatchTheTruth) {
  // From the default focal length the metric upgrade of the swinging zoom lands far off, and the
  // key frames' adjustment has to run until it stops improving to get back.
  for (const char* preset : {"zoom-ramp", "zoom-sine"}) {
    SCOPED_TRACE(preset);
    SolveBenchScene scene;
    BuildZoomScene(preset, 30, &scene);
    CameraMotion& model = *scene.model;
    auto* progress = new tirn::test::SolveProgressRecorder;
    model.progress.reset(progress);
    bool solved = false;
    const std::string out = tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
    ASSERT_TRUE(solved) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    EXPECT_NE(out.find("Enter Lefto Go!\n"), std::string::npos);
    EXPECT_NE(out.find("Final Projective BA!\nProjective GBA\n"), std::string::npos);
    EXPECT_NE(out.find("Projective reconstruction finished!\n"), std::string::npos);
    EXPECT_NE(out.find("keylist:\t"), std::string::npos);

    ASSERT_EQ(static_cast<int32_t>(tirn::PosedFrames(model).size()), model.GetFrameCount());
    tirn::kit::CameraEvaluation evaluation;
    std::string error;
    ASSERT_TRUE(tirn::kit::EvaluateModel(model, scene.truth, nullptr, &evaluation, &error))
        << error;
    EXPECT_LT(evaluation.focal.median, 0.02);
    EXPECT_LT(evaluation.focal.max, 0.05);
    EXPECT_LT(evaluation.centre.max, 0.02);
    EXPECT_LT(evaluation.rotation.max, 1.0);
    EXPECT_TRUE(model.GetFrame(0)->pose.isIdentity(1e-12));

    // 0 and 0.1 around the selection, one step per key frame added after the projective run
    // (none when it took them all), 0.9 after the key frames, 1 at the end.
    ASSERT_GE(progress->positions.size(), 4u);
    EXPECT_EQ(progress->positions[0], 0.0);
    EXPECT_EQ(progress->positions[1], 0.1);
    EXPECT_EQ(progress->positions[progress->positions.size() - 2], 0.9);
    EXPECT_EQ(progress->positions.back(), 1.0);
    for (size_t i = 2; i + 2 < progress->positions.size(); ++i) {
      EXPECT_GT(progress->positions[i], progress->positions[i - 1]);
      EXPECT_LE(progress->positions[i], 0.9);
    }
  }
}

TEST(SolveFramePosesFocalVariable, CarriesTheFocalLengthFromFrameToFrameBetweenAndAfterKeys) {
  // Keys 0, 10 and 20 of a 25-frame zoom hold their true cameras; the other frames start at the
  // identity with the shared focal length, 30% off at the end of the ramp.
  focal_fit_test::KitScene kit = focal_fit_test::MakeKitScene("zoom-ramp", 25, 0.3);
  CameraMotion& model = *kit.model();
  model.linked_key_frames = {0, 10, 20};
  for (int f = 0; f < model.GetFrameCount(); ++f) {
    if (f % 10 == 0) continue;
    VideoFrame* frame = model.GetFrame(f);
    frame->ResetTransforms();
    frame->focal_scale = 1.0;
    frame->UpdateNormalizedCoordinates();
  }
  bool ok = false;
  const std::string out =
      tirn::test::CaptureStdout([&] { ok = SolveFramePosesFocalVariable(&model); });
  ASSERT_TRUE(ok);
  EXPECT_NE(out.find("iStart:0,iEnd:24\n"), std::string::npos);  // the smoothing pass always runs
  for (int f = 0; f < model.GetFrameCount(); ++f) {
    EXPECT_NEAR(model.GetFrame(f)->focal_scale / kit.TrueFocalScale(f), 1.0, 0.01) << f;
    const tirn::kit::Camera& truth = kit.truth().cameras[f];
    EXPECT_LT((model.GetFrame(f)->GetRotation() - truth.R).cwiseAbs().maxCoeff(), 0.01) << f;
    EXPECT_TRUE(model.GetFrame(f)->inverse_pose.isApprox(model.GetFrame(f)->pose.inverse(), 1e-9));
  }
}

TEST(TrackFocalVariableProjective, AStopDuringTheAdditionsResetsTheSolution) {
  // Key 4 disagrees with the start, so the projective run ends at key 3 and keys 4 and 5 are
  // added afterwards; the run is stopped once key 4 is in.
  SmallZoomOrbit scene(6);
  CameraMotion& model = *scene.model;
  tirn::kit::JitterFrameFeatures(model.GetFrame(4), 4.0, 11);
  auto* progress = new tirn::test::SolveProgressRecorder;
  progress->model = &model;
  progress->stop_at = 0.1 + 0.8 * 5.0 / 6.0;
  model.progress.reset(progress);
  bool solved = true;
  const std::string out =
      tirn::test::CaptureStdout([&] { solved = TrackFocalVariableProjective(&model); });
  EXPECT_FALSE(solved);
  EXPECT_NE(out.find("leftIndex:-1, rightIndex:3\n"), std::string::npos) << out;
  EXPECT_NE(out.find("Stop Track!\n"), std::string::npos);
  EXPECT_EQ(progress->positions, (std::vector<double>{0.0, 0.1, progress->stop_at}));
  ExpectSolutionReset(model);
}

TEST(TrackFocalVariableProjective, FailsCleanlyWhenItCannotGoOn) {
  struct Case {
    const char* name;
    int frames;
    std::function<void(CameraMotion&)> spoil;
    const char* message;
    bool reset;  // the failure came before the cameras were metric
  };
  const Case cases[] = {
      {"two linked key frames", 6, [](CameraMotion& m) { m.linked_key_frames = {0, 5}; },
       "The solve needs three key frames, 2 given.\n", true},
      {"the start's third frame sees no point", 4,
       [](CameraMotion& m) { tirn::kit::UnlinkFrameFeatures(m.GetFrame(2)); },
       "Insufficient error!\n", true},
      {"a key frame added after the upgrade sees no point", 6,
       [](CameraMotion& m) { tirn::kit::UnlinkFrameFeatures(m.GetFrame(5)); },
       "Insufficient error!\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SmallZoomOrbit scene(c.frames);
    CameraMotion& model = *scene.model;
    c.spoil(model);
    bool solved = true;
    const std::string out =
        tirn::test::CaptureStdout([&] { solved = TrackFocalVariableProjective(&model); });
    EXPECT_FALSE(solved);
    EXPECT_NE(out.find(c.message), std::string::npos)
        << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    ExpectFiniteModel(model);
    if (c.reset) {
      ExpectSolutionReset(model);
    } else {
      // What was solved stays, with inverse poses that match the poses.
      EXPECT_FALSE(model.GetFrame(3)->pose.isIdentity(1e-6));
      for (const VideoFrame* frame : model.frames) {
        EXPECT_TRUE(frame->inverse_pose.isApprox(frame->pose.inverse(), 1e-9))
            << frame->frame_number;
      }
    }
  }
}

TEST(TrackFocalVariableProjective, AFailedMetricUpgradeEndsTheSolveWithTheSolutionReset) {
  // A projective camera that is not a number: the self-calibration refuses the reconstruction.
  SmallZoomOrbit scene(5);
  CameraMotion& model = *scene.model;
  const tirn::MetricUpgrade spoiled = [](StructureMotion* m, std::vector<int32_t> keys) {
    m->GetFrame(keys[1])->pose(1, 1) = NAN;
    return SelfCalibration_FreeMove::Calibrate(m, keys);
  };
  bool solved = true;
  const std::string out = tirn::test::CaptureStdout(
      [&] { solved = tirn::TrackFocalVariableWithUpgrade(&model, nullptr, spoiled); });
  EXPECT_FALSE(solved);
  EXPECT_NE(out.find("Self-calibration failed"), std::string::npos) << out;
  EXPECT_NE(out.find("The self-calibration found no metric camera: the solve stops.\n"),
            std::string::npos);
  EXPECT_EQ(out.find("Global Bundle Adjust:focal variable!"), std::string::npos);
  ExpectSolutionReset(model);
  ExpectFiniteModel(model);
}

TEST(RefineAllFocalVariable, OneLinkedKeyFrameRefinesNothingAndNoneCannotBePosed) {
  SmallZoomOrbit scene(4);
  CameraMotion& model = *scene.model;
  model.linked_key_frames = {2};
  double value = -1.0;
  std::string out =
      tirn::test::CaptureStdout([&] { value = RefineWorstKeyFrameFocalVariable(&model); });
  EXPECT_EQ(value, 0.0);
  EXPECT_NE(out.find("The refinement needs two key frames, 1 given.\n"), std::string::npos);
  EXPECT_TRUE(model.GetFrame(2)->pose.isIdentity(0.0));

  model.linked_key_frames.clear();
  bool ok = true;
  out = tirn::test::CaptureStdout([&] { ok = RefineAllFocalVariable(&model, 2); });
  EXPECT_FALSE(ok);
  EXPECT_NE(out.find("No key frames: the frames cannot be posed.\n"), std::string::npos);
}

TEST(TrackFocalVariable, ScenesWithoutParallaxOrDepthAreSolvedOrRefusedWithFiniteValues) {
  // A camera turning on the spot gives no projective reconstruction; a scene of one plane gives
  // the self-calibration a degenerate structure. Some draws pose the plane's key frames well and
  // the frames between them far off, which the verdict refuses as cameras that do not fit.
  for (const char* preset : {"pan", "planar"}) {
    SCOPED_TRACE(preset);
    SolveBenchScene scene;
    BuildZoomScene(preset, 16, &scene);
    CameraMotion& model = *scene.model;
    bool solved = false;
    const std::string out = tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
    ExpectFiniteModel(model);
    if (solved) {
      // Every frame is posed, or counted apart as posed far worse than the key frames (the pan's
      // zoom solve leaves some frames so): none goes missing.
      EXPECT_EQ(static_cast<int32_t>(tirn::PosedFrames(model).size() +
                                     tirn::FramesPosedFarWorseThanKeys(model).size()),
                model.GetFrameCount());
    } else {
      EXPECT_TRUE(out.find("no projective start") != std::string::npos ||
                  out.find("found no metric camera") != std::string::npos ||
                  out.find("Insufficient error!\n") != std::string::npos ||
                  out.find("No key-frame triple") != std::string::npos ||
                  out.find("Solve it as a rotating camera") != std::string::npos ||
                  out.find("they do not fit the tracks") != std::string::npos ||
                  out.find("the tracks show no zoom to fix the focal lengths by") !=
                      std::string::npos)
          << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    }
  }
}

}  // namespace
