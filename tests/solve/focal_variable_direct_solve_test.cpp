// The focal-variable solve that adds key frames directly: a zooming orbit solved with and without
// frame 0 among the key frames, and its clean failures.
#include "solve/focal_variable_direct_solve.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/video_frame.h"
#include "solve/camera_tracker.h"
#include "solve/solve_services.h"
#include "support/capture_output.h"
#include "support/evaluation.h"
#include "support/scene_model.h"
#include "support/solve_bench.h"
#include "tracking/tracking_services.h"

namespace {

using tirn::kit::SolveBenchScene;

// The kit's zoom ramp (the focal length grows by 60%), 24 frames tracked with 0.5 pixel noise and
// 5% outlier tracks, key frames picked by track linking. The focal length starts 10% above frame
// 0's, as a user's guess would: from the default (1.6 times the true one) the three-frame start
// lands in a mirrored reconstruction for some triples.
void BuildZoomScene(SolveBenchScene* scene) {
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  tirn::kit::SolveBenchOptions options;
  options.preset = "zoom-ramp";
  options.frames = 24;
  options.noise_px = 0.5;
  options.outliers = 0.05;
  std::string error;
  ASSERT_TRUE(tirn::kit::BuildSolveBenchScene(options, {}, scene, &error)) << error;
  CameraMotion& model = *scene->model;
  model.camera_model = tirn::kCameraFocalVariable;
  model.fx = model.fy = 1.1 * scene->truth.cameras[0].K(0, 0);
  model.focal_scale = 1.0;
  model.focal_estimated = 0;
  model.ApplyIntrinsicsToAllFrames();
  ASSERT_TRUE(model.SelectKeyFrames());
  ASSERT_GE(model.linked_key_frames.size(), 5u);
}

bool SolveDirect(CameraMotion& model, std::string* out) {
  bool solved = false;
  *out = tirn::test::CaptureStdout([&] { solved = TrackFocalVariableDirect(&model); });
  return solved;
}

TEST(TrackFocalVariableDirect, ZoomingOrbitGetsEveryFrameAndItsFocalLength) {
  // The key frames enter in their linked order (the selection's order is the free-move solves'
  // and tested there). The second row leaves frame 0 out of them, so frame 0 is resected from its
  // own pose, having no frame before it.
  const struct {
    const char* name;
    bool drop_frame_zero;
  } cases[] = {{"linked order", false}, {"linked order without frame 0", true}};
  for (const auto& row : cases) {
    SCOPED_TRACE(row.name);
    SolveBenchScene scene;
    BuildZoomScene(&scene);
    CameraMotion& model = *scene.model;
    model.optimize_initial_frames = false;
    model.solve_key_frames.clear();
    if (row.drop_frame_zero) {
      ASSERT_EQ(model.linked_key_frames.front(), 0);
      model.linked_key_frames.erase(model.linked_key_frames.begin());
    }
    std::string out;
    ASSERT_TRUE(SolveDirect(model, &out)) << out.substr(out.size() > 3000 ? out.size() - 3000 : 0);
    const size_t keys_line = out.find("\nkey frame count:");
    ASSERT_NE(keys_line, std::string::npos);
    const size_t first_time = out.find("\ntrack time:");
    ASSERT_NE(first_time, std::string::npos);
    EXPECT_LT(keys_line, first_time);
    // The second time line closes the output without a line end.
    const size_t last_time = out.rfind("\ntrack time:");
    EXPECT_GT(last_time, first_time);
    EXPECT_EQ(out.find('\n', last_time + 1), std::string::npos);

    ASSERT_EQ(static_cast<int32_t>(tirn::PosedFrames(model).size()), model.GetFrameCount());
    for (const VideoFrame* frame : model.frames) {
      EXPECT_TRUE(frame->pose.allFinite());
      EXPECT_TRUE(std::isfinite(frame->focal_scale));
      EXPECT_TRUE((frame->pose * frame->inverse_pose).isIdentity(1e-9));
    }
    EXPECT_TRUE(model.GetFrame(0)->pose.isIdentity(1e-9));
    tirn::kit::CameraEvaluation evaluation;
    std::string error;
    ASSERT_TRUE(tirn::kit::EvaluateModel(model, scene.truth, nullptr, &evaluation, &error)) << error;
    EXPECT_LT(evaluation.rotation.max, 0.8);
    EXPECT_LT(evaluation.centre.max, 0.005);
    EXPECT_LT(evaluation.focal.median, 0.02);
    EXPECT_LT(evaluation.focal.max, 0.03);
  }
}

TEST(TrackFocalVariableDirect, TooFewKeyFramesOrPointsEndTheSolveWithFalse) {
  SolveBenchScene scene;
  BuildZoomScene(&scene);
  CameraMotion& model = *scene.model;
  model.optimize_initial_frames = false;

  // Without a stored order the linked key frames enter as they are.
  model.solve_key_frames.clear();
  const std::vector<int32_t> keys = model.linked_key_frames;
  model.linked_key_frames.resize(2);
  std::string out;
  EXPECT_FALSE(SolveDirect(model, &out));
  EXPECT_NE(out.find("The solve needs three key frames, 2 given.\n"), std::string::npos) << out;
  EXPECT_EQ(out.find("key frame count"), std::string::npos);

  // A frame between the key frames whose features name no track has nothing to be resected from.
  model.linked_key_frames = keys;
  int32_t blind = 1;
  while (std::find(keys.begin(), keys.end(), blind) != keys.end()) ++blind;
  for (FeaturePoint& feature : model.GetFrame(blind)->features) feature.track = nullptr;
  EXPECT_FALSE(SolveDirect(model, &out));
  EXPECT_NE(out.find("Insufficient error!\n"), std::string::npos);
  EXPECT_EQ(out.find("track time"), std::string::npos);
  for (const VideoFrame* frame : model.frames)
    EXPECT_TRUE((frame->pose * frame->inverse_pose).isIdentity(1e-9));
}

}  // namespace

