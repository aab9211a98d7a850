// The free-move solve with a known or constant focal length: accuracy on kit tracks with noise
// and outlier tracks, the stop request, the progress it reports and its clean failures.
#include "solve/freemove_solve.h"
#include "solve/solve_verdict.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "base/math_types.h"
#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/focal_determination.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/track_linker.h"
#include "model/track_progress.h"
#include "model/video_frame.h"
#include "solve/camera_tracker.h"
#include "solve/motion_checks.h"
#include "solve/solve_services.h"
#include "support/capture_output.h"
#include "support/evaluation.h"
#include "support/solve_bench.h"
#include "support/solve_progress_recorder.h"
#include "support/solve_scenes.h"
#include "tracking/tracking_services.h"

namespace {

using tirn::kit::CameraEvaluation;
using tirn::kit::ModelOptions;
using tirn::kit::SolveBenchOptions;
using tirn::kit::SolveBenchScene;


// The kit's orbit, 30 frames, tracked with 0.5 pixel noise and 5% outlier tracks (unless said),
// key frames picked by track linking. A constant focal length starts from the model's default (1.586 x the
// width, far from the true 560 pixels).
void BuildFreeMoveScene(const char* preset, int frames, bool known_focal, SolveBenchScene* scene,
                        uint64_t seed = 1, double noise_px = 0.5, double outliers = 0.05,
                        double lag = 0.0) {
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  SolveBenchOptions options;
  options.seed = seed;
  options.preset = preset;
  options.frames = frames;
  options.noise_px = noise_px;
  options.outliers = outliers;
  options.lag = lag;
  ModelOptions model_options;
  model_options.true_intrinsics = known_focal;
  std::string error;
  ASSERT_TRUE(tirn::kit::BuildSolveBenchScene(options, model_options, scene, &error)) << error;
  CameraMotion& model = *scene->model;
  model.camera_model = known_focal ? tirn::kCameraAllKnown : tirn::kCameraFocalConstant;
  model.focal_estimated = known_focal ? 0 : 1;
  model.solve_random_seed = static_cast<int64_t>(seed);
  ASSERT_TRUE(model.SelectKeyFrames());
}

void BuildFreeMoveOrbit(bool known_focal, SolveBenchScene* scene) {
  BuildFreeMoveScene("orbit", 30, known_focal, scene);
  ASSERT_GE(scene->model->linked_key_frames.size(), 6u);
}

double FrameZeroMedianDepth(const CameraMotion& model) {
  std::vector<double> depths;
  for (const FeaturePoint& feature : model.GetFrame(0)->features) {
    if (!feature.track || !feature.track->HasPoint()) continue;
    depths.push_back(feature.track->Z);
  }
  if (depths.empty()) return NAN;
  std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
  return depths[depths.size() / 2];
}

void ExpectOrbitSolvedWithinBands(const CameraMotion& model, const tirn::kit::ModelTruth& truth) {
  const std::vector<int32_t> posed = tirn::PosedFrames(model);
  ASSERT_EQ(static_cast<int32_t>(posed.size()), model.GetFrameCount());
  CameraEvaluation evaluation;
  std::string error;
  ASSERT_TRUE(tirn::kit::EvaluateModel(model, truth, nullptr, &evaluation, &error)) << error;
  EXPECT_LT(evaluation.centre.max, 0.01);
  EXPECT_LT(evaluation.rotation.max, 0.2);
  EXPECT_LT(evaluation.focal.max, 0.01);
  ASSERT_TRUE(evaluation.outliers.has_value());
  EXPECT_GE(evaluation.outliers->recall, 0.8);
  // The world sits at frame 0's camera and the scene is scaled to a median depth of 300 there.
  EXPECT_TRUE(model.GetFrame(0)->pose.isIdentity(1e-12));
  EXPECT_NEAR(FrameZeroMedianDepth(model), 300.0, 1e-6);
}

TEST(TrackFocalConstant, OrbitTracksFromTheDefaultFocalMeetTheBandsWithProgressFromZeroToOne) {
  SolveBenchScene scene;
  BuildFreeMoveOrbit(false, &scene);
  CameraMotion& model = *scene.model;
  auto* progress = new tirn::test::SolveProgressRecorder;
  model.progress.reset(progress);
  bool solved = false;
  const std::string out = tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
  ASSERT_TRUE(solved) << out;
  ExpectOrbitSolvedWithinBands(model, scene.truth);
  EXPECT_NE(out.find("keylist:\t"), std::string::npos);
  EXPECT_NE(out.find("To final bundle Adjust!"), std::string::npos);

  // 0 and 0.1 around the selection, one step per key frame from the third on, 0.9, then 1.
  const size_t n = model.solve_key_frames.size();
  std::vector<double> expected = {0.0, 0.1};
  for (size_t i = 2; i < n; ++i) expected.push_back((i + 1.0) / n * 0.8 + 0.1);
  expected.push_back(0.9);
  expected.push_back(1.0);
  ASSERT_EQ(progress->positions.size(), expected.size());
  for (size_t i = 0; i < expected.size(); ++i) EXPECT_NEAR(progress->positions[i], expected[i], 1e-12);

  // No worst-key adjustment: the key frames keep their poses, the other frames are refitted
  // near where they were.
  std::vector<tirn::Mat4> before;
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) before.push_back(model.GetFrame(f)->pose);
  tirn::test::CaptureStdout([&] { EXPECT_TRUE(RefineAllFocalConstant(&model, 0)); });
  for (int32_t k : model.linked_key_frames) EXPECT_EQ(model.GetFrame(k)->pose, before[k]) << k;
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) {
    EXPECT_LT((model.GetFrame(f)->pose - before[f]).cwiseAbs().maxCoeff(), 0.05 * 300.0) << f;
  }

  // An adjustment stopped by the user ends at its next check and changes no pose.
  before.clear();
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) before.push_back(model.GetFrame(f)->pose);
  model.BeginStoppableRun();
  model.Stop();
  bool refined = true;
  const std::string stopped =
      tirn::test::CaptureStdout([&] { refined = RefineAllFocalConstant(&model, 3); });
  model.EndStoppableRun();
  EXPECT_FALSE(refined);
  EXPECT_EQ(stopped, "Adjustment stopped after 0 of 3 key-frame refinements.\n");
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) EXPECT_EQ(model.GetFrame(f)->pose, before[f]) << f;
}

TEST(TrackFocalKnown, OrbitTracksWithTheTrueFocalMeetTheBands) {
  SolveBenchScene scene;
  BuildFreeMoveOrbit(true, &scene);
  CameraMotion& model = *scene.model;
  bool solved = false;
  const std::string out = tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
  ASSERT_TRUE(solved) << out;
  EXPECT_EQ(out.rfind("Intrinsic Known Camera Tracking!\n", 0), 0u) << out.substr(0, 80);
  ExpectOrbitSolvedWithinBands(model, scene.truth);
  EXPECT_DOUBLE_EQ(model.fx, scene.truth.cameras[0].K(0, 0));
}

TEST(TrackFocalConstant, AStopAfterTheSecondAddedKeyFrameResetsTheSolution) {
  SolveBenchScene scene;
  BuildFreeMoveOrbit(false, &scene);
  CameraMotion& model = *scene.model;
  model.optimize_initial_frames = false;  // the linked order: the test knows n up front
  auto* progress = new tirn::test::SolveProgressRecorder;
  progress->model = &model;
  const size_t n = model.linked_key_frames.size();
  progress->stop_at = (4 + 1.0) / n * 0.8 + 0.1;  // reached after the entry at position 4
  model.progress.reset(progress);
  model.SetStatus(tirn::kRunRunning);
  bool solved = true;
  const std::string out = tirn::test::CaptureStdout([&] { solved = TrackFocalConstant(&model); });
  EXPECT_FALSE(solved);
  EXPECT_NE(out.find("Stop Track!\n"), std::string::npos);
  EXPECT_EQ(out.find("To final bundle Adjust!"), std::string::npos);
  EXPECT_EQ(progress->positions.back(), progress->stop_at);
  for (const VideoFrame* frame : model.frames) EXPECT_TRUE(frame->pose.isIdentity(0.0));
  for (const MatchSet* track : model.linker->all_tracks) EXPECT_FALSE(track->HasPoint());
}

TEST(TrackFocalConstant, AWeakOrFlatSceneIsSolvedOrRefusedButNeverLeavesANonFiniteValue) {
  // A push straight ahead gives the two-view start almost no parallax; a scene of one plane
  // gives the self-calibration of the triples a degenerate structure.
  for (const auto& [preset, frames] : {std::pair{"push", 20}, std::pair{"planar", 40}}) {
    SolveBenchScene scene;
    BuildFreeMoveScene(preset, frames, false, &scene);
    CameraMotion& model = *scene.model;
    bool solved = false;
    const std::string out = tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
    EXPECT_TRUE(std::isfinite(model.fx * model.focal_scale)) << preset;
    for (const VideoFrame* frame : model.frames) {
      EXPECT_TRUE(frame->pose.allFinite() && frame->inverse_pose.allFinite()) << preset;
      EXPECT_TRUE(frame->GetIntrinsicMatrix().allFinite()) << preset;
    }
    for (const MatchSet* track : model.linker->all_tracks) {
      if (track->HasPoint()) {
        EXPECT_TRUE(track->GetPoint().allFinite()) << preset;
      }
    }
    if (solved) {
      EXPECT_EQ(static_cast<int32_t>(tirn::PosedFrames(model).size()), model.GetFrameCount());
    } else {
      EXPECT_NE(out.find("No key-frame triple to start the solve from.\n"), std::string::npos)
          << preset;
    }
  }
}

// The kit's push, 30 frames dollying in, solved from tracks with 0.5 px noise and 5% outlier
// tracks under a random sequence of its own, so the outcome does not hang on earlier tests.
// Checks the cameras against the bands of the orbit and returns the solver's lines.
std::string SolvePushWithinBands(bool known_focal, uint64_t seed) {
  tirn::Random15 random(static_cast<uint32_t>(seed));
  tirn::ScopedProcessRandom scoped_random(random);
  SolveBenchScene scene;
  BuildFreeMoveScene("push", 30, known_focal, &scene, seed);
  CameraMotion& model = *scene.model;
  bool solved = false;
  const std::string out = tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
  EXPECT_TRUE(solved) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  if (!solved) return out;
  CameraEvaluation evaluation;
  std::string error;
  EXPECT_TRUE(tirn::kit::EvaluateModel(model, scene.truth, nullptr, &evaluation, &error)) << error;
  EXPECT_EQ(evaluation.frames_posed, model.GetFrameCount());
  EXPECT_LT(evaluation.centre.max, 0.01);
  EXPECT_LT(evaluation.rotation.max, 0.2);
  EXPECT_GT(FrameZeroMedianDepth(model), 0.0);
  return out;
}

TEST(TrackFocalKnown, APushStraightAheadIsSolvedFacingTheScene) {
  // Near-parallel rays let a camera moving straight ahead reach the mirror image of the scene,
  // behind the cameras, which fits the tracks as well: every seed must end facing the scene.
  for (uint64_t seed = 1; seed <= 6; ++seed) {
    SCOPED_TRACE(seed);
    const std::string out = SolvePushWithinBands(true, seed);
    // A push alone does not fix a focal length: the given one is kept, and said to be unconfirmed.
    EXPECT_NE(out.find("The pictures cannot confirm the given focal length of"), std::string::npos);
  }
}

TEST(FaceSceneForward, TurnsAMirroredSolveRoundAndLeavesAForwardOneAlone) {
  tirn::Random15 random(1u);
  tirn::ScopedProcessRandom scoped_random(random);
  SolveBenchScene scene;
  BuildFreeMoveScene("push", 30, true, &scene, 1);
  CameraMotion& model = *scene.model;
  bool solved = false;
  tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
  ASSERT_TRUE(solved);
  const std::vector<int32_t> keys = model.linked_key_frames;
  ASSERT_FALSE(keys.empty());
  const double depth = FrameZeroMedianDepth(model);
  ASSERT_GT(depth, 0.0);

  // A forward solve is left as it is, without a line.
  EXPECT_EQ(tirn::test::CaptureStdout([&] { tirn::FaceSceneForward(&model, keys); }), "");
  EXPECT_EQ(FrameZeroMedianDepth(model), depth);

  // Its mirror image through the origin projects the same and lies behind the cameras.
  model.TransformTrackPoints(tirn::Vec4(-1.0, -1.0, -1.0, 1.0).asDiagonal().toDenseMatrix());
  for (VideoFrame* frame : model.frames) frame->pose.block<3, 1>(0, 3) *= -1.0;
  model.UpdateInversePoses();
  ASSERT_LT(FrameZeroMedianDepth(model), 0.0);
  const std::string out = tirn::test::CaptureStdout([&] { tirn::FaceSceneForward(&model, keys); });
  EXPECT_NE(out.find("the scene is mirrored to face them.\n"), std::string::npos) << out;
  EXPECT_NEAR(FrameZeroMedianDepth(model), depth, 1e-9 * depth);
  CameraEvaluation evaluation;
  std::string error;
  ASSERT_TRUE(tirn::kit::EvaluateModel(model, scene.truth, nullptr, &evaluation, &error)) << error;
  EXPECT_LT(evaluation.centre.max, 0.01);
  EXPECT_LT(evaluation.rotation.max, 0.2);
}

TEST(TrackFocalConstant, APushStraightAheadIsSolvedAndItsFocalLengthFlaggedAsOpen) {
  // A camera that never turns does not fix a constant unknown focal length: the solve says so.
  const std::string out = SolvePushWithinBands(false, 1);
  EXPECT_NE(out.find("The pictures do not determine the focal length"), std::string::npos);
}

// A point-cloud scene's true cameras and points, for the verdict to judge as a solve's.
ModelOptions TrueCamerasAndPoints() {
  ModelOptions options;
  options.true_poses = true;
  options.true_points = true;
  return options;
}

// The verdict on the model's cameras, the linked key frames' focal spread measured first as a
// solve does; what the two printed goes to `out`.
tirn::SolveVerdict JudgeLinkedKeyFrames(CameraMotion& model, std::string* out) {
  tirn::SolveVerdict verdict;
  *out = tirn::test::CaptureStdout([&] {
    tirn::MeasureKeyFrameFocalSpread(model, model.linked_key_frames);
    verdict = tirn::JudgeSolve(&model, tirn::SolveEntryPoints{});
  });
  return verdict;
}

TEST(SolveVerdict, RefusesKeysThatDoNotFitTheirTracksAndFlagsAFocalLengthTheTracksLeaveOpen) {
  struct Case {
    const char* name;
    tirn::kit::PathKind path;
    double noise_px;
    std::function<void(CameraMotion&)> change;
    tirn::SolveOutcome outcome;
    const char* line;  // a line the focal spread or the verdict prints
  };
  const std::vector<Case> cases = {
      // Three keys of 60 points 0.3 px off fix the focal length to about 3%, 3 px off to 30%:
      // the cameras fit, the focal length is loose.
      {"the true orbit", tirn::kit::PathKind::kOrbit, 0.3, [](CameraMotion&) {},
       tirn::SolveOutcome::kFocalOpen,
       "The pictures do not determine the focal length: the 560.0 px found may be far off "
       "(relative spread 0.03"},
      // Tracks 3 px off: the error is as large as the tracks' own scatter, not a wrong solve.
      {"noisy tracks", tirn::kit::PathKind::kOrbit, 3.0, [](CameraMotion&) {},
       tirn::SolveOutcome::kFocalOpen, "The pictures do not determine the focal length: "},
      // A key frame 0.3 scene units off its place reprojects many pixels off.
      {"a key moved off its place", tirn::kit::PathKind::kOrbit, 0.3,
       [](CameraMotion& m) {
         m.GetFrame(6)->pose(0, 3) += 0.3;
         m.GetFrame(11)->pose(1, 3) -= 0.3;
       },
       tirn::SolveOutcome::kRefused, "The cameras found reproject their tracks with an RMSE of "},
      // Sideways without turning: the cameras fit, the focal length is open.
      {"keys that do not turn", tirn::kit::PathKind::kTruck, 0.3, [](CameraMotion&) {},
       tirn::SolveOutcome::kFocalOpen, "The pictures do not determine the focal length: "},
      // The key frames in place and nine frames of twelve far off theirs: the cameras do not
      // follow the shot, however well the key frames fit.
      {"most frames off their places", tirn::kit::PathKind::kOrbit, 0.3,
       [](CameraMotion& m) {
         for (int32_t f : {1, 2, 3, 4, 5, 7, 8, 9, 10}) m.GetFrame(f)->pose(0, 3) += 0.3;
       },
       tirn::SolveOutcome::kRefused,
       "Only 3 of 12 frames fit the cameras found (the others reproject their tracks far above "
       "the key frames' "},
      // The scene reflected through the origin reprojects exactly as before, every point behind
      // the camera that sees it.
      {"the scene reflected through the origin", tirn::kit::PathKind::kOrbit, 0.3,
       [](CameraMotion& m) {
         m.TransformTrackPoints(tirn::Vec4(-1.0, -1.0, -1.0, 1.0).asDiagonal().toDenseMatrix());
         for (VideoFrame* frame : m.frames) frame->pose.block<3, 1>(0, 3) *= -1.0;
         m.UpdateInversePoses();
       },
       tirn::SolveOutcome::kRefused,
       "12 of the 12 frames posed see nearly all of their points behind them: the cameras found "
       "are no camera path."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tirn::kit::PointCloudSetup setup = tirn::kit::OrbitPointCloud(60, 12, 30.0, c.noise_px);
    setup.path.kind = c.path;
    tirn::kit::PointCloudModel scene(setup, TrueCamerasAndPoints());
    CameraMotion& model = *scene.model;
    model.linked_key_frames = {0, 6, 11};
    c.change(model);
    std::string out;
    const tirn::SolveVerdict verdict = JudgeLinkedKeyFrames(model, &out);
    EXPECT_EQ(verdict.outcome, c.outcome) << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    // The model test is printed whatever the verdict.
    EXPECT_NE(out.find("Model test (reprojection RMSE of the key frames) of a freely moving "
                       "camera: the tracks stray "),
              std::string::npos)
        << out;
  }
}

TEST(SolveVerdict, AVaryingFocalLengthFittingFarWorseThanItsProjectiveCamerasIsLeftOpen) {
  // The true cameras of a varying focal length, the tracks 0.3 px off, the projective
  // reconstruction's fit set at a share of their fit: near it they are solved, far below it the
  // metric cameras are one of several the projective ones allow.
  struct Case {
    const char* name;
    double projective_share;  // the projective fit over the metric one; 0: no projective fit
    tirn::SolveOutcome outcome;
  };
  const std::vector<Case> cases = {
      {"no projective reconstruction", 0.0, tirn::SolveOutcome::kSolved},
      {"as close as the projective cameras", 1.0, tirn::SolveOutcome::kSolved},
      {"a tenth above them", 1.0 / 1.1, tirn::SolveOutcome::kSolved},
      {"a third above them", 1.0 / 1.35, tirn::SolveOutcome::kFocalOpen},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tirn::kit::PointCloudModel scene(tirn::kit::OrbitPointCloud(60, 12, 30.0, 0.3),
                                     TrueCamerasAndPoints());
    CameraMotion& model = *scene.model;
    model.linked_key_frames = {0, 6, 11};
    model.camera_model = tirn::kCameraFocalVariable;
    model.solved_focal_spread = 0.001;
    const double metric_px = tirn::KeyFramesRmsePx(model, model.linked_key_frames);
    model.projective_key_rmse_px = c.projective_share > 0.0
                                       ? c.projective_share * metric_px
                                       : std::numeric_limits<double>::quiet_NaN();
    tirn::SolveVerdict verdict;
    const std::string out = tirn::test::CaptureStdout(
        [&] { verdict = tirn::JudgeSolve(&model, tirn::SolveEntryPoints{}); });
    EXPECT_EQ(verdict.outcome, c.outcome) << out;
    const bool open = c.outcome == tirn::SolveOutcome::kFocalOpen;
    EXPECT_EQ(out.find("The key frames' projective reconstruction fits their tracks at ") !=
                  std::string::npos,
              open)
        << out;
    EXPECT_EQ(tirn::FocalDetermined(model), !open);
  }
}

TEST(TrackFocalConstant, TracksThatFallBehindTheMotionAreRefusedRatherThanSolvedDegreesOff) {
  // Each observation trails its true position by a tenth of how far the point has moved since
  // its track began, as with a tracker that leaves part of every step behind. One focal length
  // then fits the keys only by turning too little (about 5 degrees off over the orbit), at 1.4 px
  // RMSE against a floor of 0.54 px: the key pairs whose tracks are young stray that little, the
  // later ones more, as the lag grows with the tracks' age. (The orbit without the lag is solved
  // within its bands by OrbitTracksFromTheDefaultFocalMeetTheBandsWithProgressFromZeroToOne.)
  SolveBenchScene scene;
  BuildFreeMoveScene("orbit", 30, false, &scene, 1, 0.3, 0.0, 0.1);
  CameraMotion& model = *scene.model;
  const double start_fx = model.fx;
  bool solved = true;
  const std::string out = tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
  EXPECT_FALSE(solved);
  EXPECT_NE(out.find("while the tracks stray 0.5"), std::string::npos) << out;
  EXPECT_NE(out.find("they do not fit the tracks"), std::string::npos);
  // Nothing of the rejected cameras is left, their focal length included.
  EXPECT_TRUE(tirn::PosedFrames(model).empty());
  EXPECT_EQ(model.fx, start_fx);
}

TEST(TrackFocalConstant, AHandHeldWalkLandsOnTheTrueFocalLengthFromShortAndLongStarts) {
  // The walk turns by about a degree: only that fixes its focal length, in a long valley of the
  // adjustments' cost, and a solve that trusts its start or stops on a small cost decrease ends
  // next to where it started. Its four key frames fix the focal length to a relative spread of
  // about 0.02 and their minimum lies up to 0.8% off, depending on the start; every frame
  // together fixes it to 0.005 and within 0.1% of the truth. bench_focal_starts runs the whole
  // table of presets and starts.
  // Starts as factors of the true focal length; 0 keeps the model's default start (2.2 times the
  // truth). From 0.6 and 0.933 times the truth the initial triple starts from other focal lengths
  // and marks other tracks as outliers before its first adjustment; the solution must not keep
  // those marks (they moved it by 0.1%).
  std::vector<double> focals;
  for (const double start_factor : {0.6, 0.933, 0.0}) {
    SCOPED_TRACE(start_factor);
    tirn::Random15 random(1);
    tirn::ScopedProcessRandom scoped_random(random);
    SolveBenchScene scene;
    // Tracks as good as those a tracker follows over rendered pictures of the walk.
    BuildFreeMoveScene("walk", 0, false, &scene, 1, 0.25);
    CameraMotion& model = *scene.model;
    const double truth = scene.truth.cameras[0].K(0, 0);
    if (start_factor > 0.0) {
      model.focal_estimated = 0;
      model.fx = model.fy = start_factor * truth;
    }
    bool solved = false;
    const std::string out = tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
    ASSERT_TRUE(solved) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    EXPECT_TRUE(tirn::FocalDetermined(model));
    EXPECT_NEAR(model.fx * model.focal_scale / truth, 1.0, 0.005);
    focals.push_back(model.fx * model.focal_scale);
    CameraEvaluation evaluation;
    std::string error;
    ASSERT_TRUE(tirn::kit::EvaluateModel(model, scene.truth, nullptr, &evaluation, &error)) << error;
    EXPECT_LT(evaluation.rotation.max, 0.05);
  }
  ASSERT_EQ(focals.size(), 3u);
  // One answer from every start.
  for (const double focal : focals) EXPECT_NEAR(focal / focals[0], 1.0, 1e-4);
}

TEST(SolveVerdict, AnOpenFocalLengthStandsOnlyWhereTheCamerasDoNotMoveWithIt) {
  // Key frames that keep their viewing direction leave the focal length open. Along a straight
  // line their cameras are right at any focal length; on a path that comes back nearer the scene
  // the centres follow the focal length in depth only: at k times the focal length the world and
  // the path are stretched k times along the view, which gives the same pictures. That is the
  // open focal length itself, reported as such, and the cameras stand. Key frames that turn a
  // little as well move with the focal length beyond that stretch and are refused.
  struct Case {
    const char* name;
    tirn::kit::PathKind path;
    Eigen::Vector3d return_offset;
    tirn::SolveOutcome outcome;
    const char* line;
  };
  const Case cases[] = {
      {"a straight truck", tirn::kit::PathKind::kTruck, Eigen::Vector3d::Zero(),
       tirn::SolveOutcome::kFocalOpen,
       "Verdict: solved, but the pictures leave the focal length open."},
      {"a truck that comes back nearer", tirn::kit::PathKind::kTruck,
       Eigen::Vector3d(0.0, 0.0, -3.0), tirn::SolveOutcome::kFocalOpen,
       "Verdict: solved, but the pictures leave the focal length open."},
      {"a walk that comes back nearer", tirn::kit::PathKind::kWalk,
       Eigen::Vector3d(0.0, 0.0, -3.0), tirn::SolveOutcome::kRefused,
       "The pictures leave the focal length open, and the cameras move with it: held at "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tirn::kit::PointCloudSetup setup = tirn::kit::OrbitPointCloud(80, 12, 30.0, 0.3);
    setup.path.kind = c.path;
    setup.path.return_trip = true;
    setup.path.return_offset = c.return_offset;
    tirn::kit::PointCloudModel scene(setup, TrueCamerasAndPoints());
    CameraMotion& model = *scene.model;
    model.linked_key_frames = {0, 3, 6, 9, 11};
    std::string out;
    const tirn::SolveVerdict verdict = JudgeLinkedKeyFrames(model, &out);
    EXPECT_EQ(verdict.outcome, c.outcome) << out;
    EXPECT_NE(out.find(c.line), std::string::npos) << out;
    // The cameras judged are left as they were.
    CameraEvaluation evaluation;
    std::string error;
    ASSERT_TRUE(tirn::kit::EvaluateModel(model, scene.truth, nullptr, &evaluation, &error)) << error;
    EXPECT_LT(evaluation.centre.max, 1e-6);
  }
}

TEST(SolveVerdict, AVaryingFocalLengthDoesNotStandWhereOneFitsAsWell) {
  // The truck that comes back nearer the scene, solved from its tracks with a focal length per
  // key frame: one focal length fits as well, its cameras open only by that focal length's
  // stretch in depth. The varying one is refused, with the advice of the one, tried.
  tirn::Random15 random(1);
  tirn::ScopedProcessRandom scoped_random(random);
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  tirn::kit::PointCloudSetup setup = tirn::kit::OrbitPointCloud(120, 24, 30.0, 0.2);
  setup.path.kind = tirn::kit::PathKind::kTruck;
  setup.path.return_trip = true;
  setup.path.return_offset = Eigen::Vector3d(0.0, 0.0, -3.0);
  ModelOptions options;
  options.true_intrinsics = false;
  tirn::kit::PointCloudModel scene(setup, options);
  CameraMotion& model = *scene.model;
  model.camera_model = tirn::kCameraFocalVariable;
  model.solve_random_seed = 1;
  ASSERT_TRUE(model.SelectKeyFrames());
  bool solved = true;
  const std::string out = tirn::test::CaptureStdout([&] {
    auto* tracker = dynamic_cast<CameraTracker*>(model.camera_tracker.get());
    ASSERT_NE(tracker, nullptr);
    tracker->PrepareForSolve();
    solved = tracker->TrackFocalVariableDirect();
  });
  EXPECT_FALSE(solved);
  EXPECT_NE(out.find("the tracks show no zoom to fix the focal lengths by. Solve it with one "
                     "unknown focal length (0x1112): so solved, the key frames fit their tracks"),
            std::string::npos)
      << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
}

TEST(SolveVerdict, ADirectSolveGivesWayToTheUsualRouteWhereThatPassesAndFitsBetter) {
  // A zooming orbit solved with a varying focal length. Its true cameras stand for a direct solve
  // that passed: they are left alone. The same cameras with two key frames moved off stand for a
  // direct solve that ended unfit: the usual route, solved on a copy, passes and replaces them,
  // and its cameras are right.
  tirn::Random15 random(1);
  tirn::ScopedProcessRandom scoped_random(random);
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  tirn::kit::PointCloudSetup setup = tirn::kit::OrbitPointCloud(80, 24, 30.0, 0.2);
  setup.path.zoom = tirn::kit::ZoomKind::kRamp;
  setup.path.zoom_amount = 0.4;
  tirn::kit::PointCloudModel scene(setup, TrueCamerasAndPoints());
  CameraMotion& model = *scene.model;
  model.camera_model = tirn::kCameraFocalVariable;
  model.focal_estimated = 1;
  model.solve_random_seed = 1;
  model.linked_key_frames = {0, 8, 16, 23};
  CameraEvaluation evaluation;
  std::string error;
  bool taken = true;
  std::string out = tirn::test::CaptureStdout([&] {
    tirn::ReportFrameFocalSpread(&model, model.linked_key_frames);
    taken = tirn::TakeUsualRouteWhereItFitsClearlyBetter(&model, tirn::SolveServiceEntryPoints(),
                                                         true);
  });
  EXPECT_FALSE(taken) << out;
  ASSERT_TRUE(tirn::kit::EvaluateModel(model, scene.truth, nullptr, &evaluation, &error)) << error;
  EXPECT_LT(evaluation.centre.max, 1e-6);

  model.GetFrame(8)->pose(0, 3) += 0.3;
  model.GetFrame(16)->pose(1, 3) -= 0.3;
  out = tirn::test::CaptureStdout([&] {
    taken = tirn::TakeUsualRouteWhereItFitsClearlyBetter(&model, tirn::SolveServiceEntryPoints(),
                                                         false);
  });
  const std::string tail = out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  ASSERT_TRUE(taken) << tail;
  EXPECT_NE(out.find("The direct solve was refused; solved from their projective reconstruction"),
            std::string::npos)
      << tail;
  ASSERT_TRUE(tirn::kit::EvaluateModel(model, scene.truth, nullptr, &evaluation, &error)) << error;
  EXPECT_LT(evaluation.centre.max, 0.01);
  EXPECT_LT(evaluation.rotation.max, 0.2);
  EXPECT_LT(evaluation.focal.max, 0.02);
}

TEST(SolveVerdict, OneFocalLengthEndedFarFromItsTracksIsSolvedAgainFromOtherStarts) {
  // True cameras, spoilt, stand for a solve that started or drew badly and ended in a minimum its
  // tracks do not fit: an orbit's written at 2.5 times the focal length where it is unknown; a
  // truck's (whose tracks leave the focal length open, so that no solve of an unknown one can
  // vouch for the given one) with two key frames moved off their places where the true one is
  // given. The camera model fits the tracks: solved again from other draws, the cameras come out
  // right, where the refusal named the focal length for the user to give (the given one itself,
  // in the second case).
  struct Case {
    const char* name;
    tirn::kit::PathKind path;
    int32_t camera_model;
    tirn::SolveOutcome outcome;
    const char* line;
  };
  const Case cases[] = {
      {"one unknown focal length", tirn::kit::PathKind::kOrbit, tirn::kCameraFocalConstant,
       tirn::SolveOutcome::kSolved,
       "The solve of one unknown focal length ended far from its tracks"},
      {"the true focal length given", tirn::kit::PathKind::kTruck, tirn::kCameraAllKnown,
       tirn::SolveOutcome::kFocalOpen,
       "The solve with the given focal length ended far from its tracks: the cameras of a solve "
       "drawn with seed "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    tirn::Random15 random(1);
    tirn::ScopedProcessRandom scoped_random(random);
    tirn::InstallTrackingServices();
    tirn::InstallSolveServices();
    tirn::kit::PointCloudSetup setup = tirn::kit::OrbitPointCloud(80, 24, 30.0, 0.2);
    setup.path.kind = c.path;
    tirn::kit::PointCloudModel scene(setup, TrueCamerasAndPoints());
    CameraMotion& model = *scene.model;
    model.camera_model = c.camera_model;
    model.focal_estimated = c.camera_model == tirn::kCameraAllKnown ? 0 : 1;
    model.solve_random_seed = 1;
    model.linked_key_frames = {0, 8, 16, 23};
    const double true_px = model.fx;
    if (c.camera_model == tirn::kCameraAllKnown) {
      model.GetFrame(8)->pose(0, 3) += 0.3;
      model.GetFrame(16)->pose(1, 3) -= 0.3;
    } else {
      model.fx = model.fy = 2.5 * true_px;
      model.ApplyIntrinsicsToAllFrames();
    }
    tirn::SolveVerdict verdict;
    const std::string out = tirn::test::CaptureStdout([&] {
      tirn::MeasureKeyFrameFocalSpread(model, model.linked_key_frames);
      verdict = tirn::JudgeSolve(&model, tirn::SolveServiceEntryPoints());
    });
    const std::string tail = out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    ASSERT_EQ(verdict.outcome, c.outcome) << tail;
    EXPECT_NE(out.find(c.line), std::string::npos) << tail;
    EXPECT_EQ(model.camera_model, c.camera_model);
    EXPECT_NEAR(model.fx * model.focal_scale / true_px, 1.0, 0.02);
    CameraEvaluation evaluation;
    std::string error;
    ASSERT_TRUE(tirn::kit::EvaluateModel(model, scene.truth, nullptr, &evaluation, &error))
        << error;
    EXPECT_LT(evaluation.centre.max, 0.01);
    EXPECT_LT(evaluation.rotation.max, 0.2);
  }
}

TEST(TrackFocalConstant, AKeyFrameNoDrawPlacesIsTriedFromTwoOtherSeedsBeforeTheSolveEnds) {
  // The last key frame's features scattered 20 px: no resection from any sample fits it. The
  // solve tries the key frames again from the draws of two other seeds, then ends with the line,
  // and the model keeps its own seed.
  SolveBenchScene scene;
  BuildFreeMoveScene("orbit", 30, false, &scene, 1, 0.3, 0.0);
  CameraMotion& model = *scene.model;
  VideoFrame* last = model.GetFrame(model.linked_key_frames.back());
  tirn::Random15 scatter(7);
  for (FeaturePoint& feature : last->features) {
    feature.x += 20.0 * (scatter.Next() / 32767.0 - 0.5) * 2.0;
    feature.y += 20.0 * (scatter.Next() / 32767.0 - 0.5) * 2.0;
  }
  last->UpdateNormalizedCoordinates();
  bool solved = true;
  const std::string out = tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
  EXPECT_FALSE(solved);
  const size_t second = out.find("The key frames are solved again from the draws of seed 2.");
  const size_t third = out.find("The key frames are solved again from the draws of seed 3.");
  EXPECT_NE(second, std::string::npos) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
  EXPECT_NE(third, std::string::npos);
  EXPECT_LT(second, third);
  EXPECT_NE(out.find("no camera placed from its points fits them.", third), std::string::npos);
  EXPECT_EQ(model.solve_random_seed, 1);
  EXPECT_TRUE(tirn::PosedFrames(model).empty());
}

TEST(TrackFocalConstant, TracksThatDriftInSmallPicturesDoNotPassForAFixedFocalLength) {
  // The sample at 160x90 as a tracker follows it: three points in ten tracked, each for 3 to 12
  // frames, with 0.2 px noise and a drift of 0.15 px a frame, so the errors of a track agree with
  // each other. Taken as independent noise they fixed the focal length to 1.4% while it lay 3.3%
  // off, and the solve called it determined.
  tirn::Random15 random(2);
  tirn::ScopedProcessRandom scoped_random(random);
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  SolveBenchOptions options;
  options.preset = "sample";
  options.frames = 30;
  options.width = 160;
  options.height = 90;
  options.noise_px = 0.2;
  options.drift_px = 0.15;
  options.min_lifetime = 3;
  options.max_lifetime = 12;
  options.keep = 0.3;
  options.seed = 2;
  SolveBenchScene scene;
  ModelOptions model_options;
  model_options.true_intrinsics = false;
  std::string error;
  ASSERT_TRUE(tirn::kit::BuildSolveBenchScene(options, model_options, &scene, &error)) << error;
  CameraMotion& model = *scene.model;
  model.camera_model = tirn::kCameraFocalConstant;
  model.solve_random_seed = 2;
  ASSERT_TRUE(model.SelectKeyFrames());
  bool solved = false;
  const std::string out = tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
  ASSERT_TRUE(solved) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  const double focal_error = std::fabs(model.fx * model.focal_scale / scene.truth.cameras[0].K(0, 0) - 1.0);
  // A focal length called determined lies within the 2% its spread allows.
  if (tirn::FocalDetermined(model)) {
    EXPECT_LT(focal_error, 0.02) << "spread " << model.solved_focal_spread;
  } else {
    EXPECT_NE(out.find("The pictures do not determine the focal length"), std::string::npos);
  }
}

TEST(CameraSolve, MotionsThePicturesCannotHoldAreRefusedOrFlagged) {
  struct Case {
    const char* preset;
    int frames;
    int32_t motion_type;
    int32_t camera_model;
    bool direct;  // the varying focal length's solve that adds key frames one by one
    bool solved;
    bool focal_determined;
    const char* line;
  };
  constexpr int32_t kOne = tirn::kCameraFocalConstant, kVarying = tirn::kCameraFocalVariable;
  // Advice is named only once a copy solved so has passed the verdict: it then says what the
  // copy found ("so solved, the key frames fit ...").
  const Case cases[] = {
      // Sideways without turning: any focal length fits once the scene is stretched with it.
      {"truck", 24, FREE_MOVE, kOne, false, true, false,
       "The pictures do not determine the focal length: "},
      // Turning on the spot: no parallax to place a moving camera, whichever solve is asked.
      {"pan", 24, FREE_MOVE, kOne, false, false, true,
       "Solve it as a rotating camera (ROTATION_ONLY): so solved, the key frames fit"},
      {"pan", 24, FREE_MOVE, kVarying, true, false, true,
       "Solve it as a rotating camera (ROTATION_ONLY)"},
      // Two pictures: too few for any solve, so no advice to turn to another motion.
      {"pan", 2, FREE_MOVE, kOne, false, false, true, "needs three candidate key frames, 2 given.\n"},
      // Orbiting: no turn about one centre explains the tracks.
      {"orbit", 24, ROTATION_ONLY, kOne, false, false, true,
       "Solve it as a freely moving camera (FREE_MOVE): so solved, the key frames fit"},
      // Moving without turning: the turning solve finds no focal length for its homographies,
      // and the refusal still names the motion that fits.
      {"truck", 24, ROTATION_ONLY, kOne, false, false, true,
       "the camera moves. Solve it as a freely moving camera (FREE_MOVE): so solved, the key "
       "frames fit"},
      {"push", 24, ROTATION_ONLY, kOne, false, false, true,
       "the camera moves. Solve it as a freely moving camera (FREE_MOVE): so solved, the key "
       "frames fit"},
      // One lens solved with a focal length per key frame: whatever focal lengths the solve
      // found, one fits as well, so the tracks fix no zoom and the advice is one focal length.
      {"walk", 24, FREE_MOVE, kVarying, true, false, true,
       "the tracks show no zoom to fix the focal lengths by. Solve it with one unknown focal "
       "length (0x1112): so solved, the key frames fit"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.preset) + " " + std::to_string(c.frames) + (c.direct ? " direct" : ""));
    tirn::Random15 random(1);
    tirn::ScopedProcessRandom scoped_random(random);
    SolveBenchScene scene;
    BuildFreeMoveScene(c.preset, c.frames, false, &scene);
    CameraMotion& model = *scene.model;
    model.motion_type = c.motion_type;
    model.camera_model = c.camera_model;
    bool solved = !c.solved;
    const std::string out = tirn::test::CaptureStdout([&] {
      if (!c.direct) {
        solved = model.SolveCamera();
        return;
      }
      auto* tracker = dynamic_cast<CameraTracker*>(model.camera_tracker.get());
      ASSERT_NE(tracker, nullptr);
      tracker->PrepareForSolve();
      solved = tracker->TrackFocalVariableDirect();
    });
    EXPECT_EQ(solved, c.solved);
    if (solved) EXPECT_EQ(tirn::FocalDetermined(model), c.focal_determined);
    EXPECT_NE(out.find(c.line), std::string::npos)
        << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
    if (c.frames < 3) {
      EXPECT_EQ(out.find("Solve it as"), std::string::npos);
    }
  }
}

// With nearly noiseless tracks the spread over every frame of a camera that only trucks is small
// (its solved turns break the symmetry a little), and it alone would call a focal length 90% off
// fixed; holding the focal length off and fitting again shows every frame fits as well.
TEST(CameraSolve, ATruckWithNearlyNoiselessTracksLeavesTheFocalLengthOpen) {
  tirn::Random15 random(1);
  tirn::ScopedProcessRandom scoped_random(random);
  SolveBenchScene scene;
  BuildFreeMoveScene("truck", 16, false, &scene, 1, 0.01);
  CameraMotion& model = *scene.model;
  bool solved = false;
  const std::string out = tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
  ASSERT_TRUE(solved) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  EXPECT_FALSE(tirn::FocalDetermined(model)) << "spread " << model.solved_focal_spread;
  EXPECT_NE(out.find("fit as well with the focal length held 20% lower or 25% higher"),
            std::string::npos);
}

// Three frames of a small orbit, every point seen in every frame, all three linked key frames.
struct FreeMoveFixture {
  explicit FreeMoveFixture(int points, int frames = 12)
      : scene(tirn::kit::OrbitPointCloud(points, frames, 30.0, 0.3), ModelOptions{}) {
    scene.model->camera_model = tirn::kCameraAllKnown;
    scene.model->optimize_initial_frames = false;
    scene.model->linked_key_frames = {0, frames / 2, frames - 1};
  }
  tirn::kit::PointCloudModel scene;
};

TEST(FreeMoveSolve, EndsWithALineAndFalseWhenItCannotStart) {
  struct Case {
    const char* name;
    std::vector<int32_t> linked;
    std::vector<int32_t> stored;  // the order an earlier selection stored
    bool select;
    const char* line;
  };
  const std::vector<Case> cases = {
      // No selection ran yet: the linked order is used, and two keys cannot start a solve.
      {"two linked keys", {0, 11}, {}, false, "The solve needs three key frames, 2 given.\n"},
      {"two stored keys", {0, 5, 11}, {0, 11}, false, "The solve needs three key frames, 2 given.\n"},
      // The selection has no triple to score.
      {"selection of two", {0, 11}, {}, true, "No key-frame triple to start the solve from.\n"},
  };
  for (const Case& c : cases) {
    for (bool constant : {false, true}) {
      FreeMoveFixture fixture(60);
      CameraMotion& model = *fixture.scene.model;
      model.linked_key_frames = c.linked;
      model.solve_key_frames = c.stored;
      model.optimize_initial_frames = c.select;
      model.SetStatus(tirn::kRunRunning);
      bool solved = true;
      const std::string out = tirn::test::CaptureStdout(
          [&] { solved = constant ? TrackFocalConstant(&model) : TrackFocalKnown(&model); });
      EXPECT_FALSE(solved) << c.name;
      EXPECT_NE(out.find(c.line), std::string::npos) << c.name << ": " << out;
      for (const VideoFrame* frame : model.frames) EXPECT_TRUE(frame->pose.isIdentity(0.0)) << c.name;
    }
  }
}

TEST(FreeMoveSolve, TooFewPointsEndTheSolveWithALineAndFalse) {
  // Five points: the initial triple's resection cannot run.
  for (bool constant : {false, true}) {
    FreeMoveFixture fixture(5);
    CameraMotion& model = *fixture.scene.model;
    model.SetStatus(tirn::kRunRunning);
    bool solved = true;
    const std::string out = tirn::test::CaptureStdout(
        [&] { solved = constant ? TrackFocalConstant(&model) : TrackFocalKnown(&model); });
    EXPECT_FALSE(solved);
    EXPECT_NE(out.find("Insufficient error!\n"), std::string::npos) << out;
    for (const VideoFrame* frame : model.frames) {
      EXPECT_TRUE(frame->pose.allFinite());
      EXPECT_TRUE((frame->pose * frame->inverse_pose).isIdentity(1e-9));
    }
  }
}

TEST(RefineWorstKeyFrame, NeedsTwoKeyFramesAndLeavesTheModelAloneWithFewer) {
  FreeMoveFixture fixture(60);
  CameraMotion& model = *fixture.scene.model;
  model.linked_key_frames = {3};
  const std::string out = tirn::test::CaptureStdout([&] {
    EXPECT_EQ(RefineWorstKeyFrameFocalKnown(&model), 0.0);
    EXPECT_EQ(RefineWorstKeyFrameFocalConstant(&model), 0.0);
  });
  EXPECT_NE(out.find("The refinement needs two key frames, 1 given.\n"), std::string::npos);
  for (const VideoFrame* frame : model.frames) EXPECT_TRUE(frame->pose.isIdentity(0.0));
}

}  // namespace
