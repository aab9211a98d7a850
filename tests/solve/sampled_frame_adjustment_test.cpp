// The bounded frame sample of the adjustments of every frame, and a long walk solved through it.
#include "solve/sampled_frame_adjustment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "solve/freemove_solve.h"
#include "solve/solve_services.h"
#include "support/capture_output.h"
#include "support/evaluation.h"
#include "support/solve_bench.h"
#include "tracking/tracking_services.h"

namespace {

using tirn::kit::CameraEvaluation;

TEST(AdjustedFrames, ShortShotsKeepEveryFrameAndLongOnesABoundedSampleWithTheKeys) {
  struct Case {
    int32_t frames;
    std::vector<int32_t> keys;
    size_t most;
  };
  const Case cases[] = {
      {24, {0, 11, 23}, 80},           // the rendered shots: every frame, as before
      {80, {0, 40, 79}, 80},           // exactly the bound
      {81, {0, 40, 80}, 80},           // one past it
      {1000, {0, 499, 999}, 80},       // the slow walk's three keys
      {1000, {0, 13, 14, 15, 700}, 8},  // keys close together and a small bound
      {300, {0, 50, 100, 150, 200, 250, 299}, 5},  // more keys than the bound: all kept
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.frames);
    CameraMotion model;
    model.CreateFrames(c.frames);
    const std::vector<int32_t> sample = tirn::AdjustedFrames(model, c.keys, c.most);
    ASSERT_FALSE(sample.empty());
    EXPECT_TRUE(std::is_sorted(sample.begin(), sample.end()));
    EXPECT_EQ(std::adjacent_find(sample.begin(), sample.end()), sample.end());
    EXPECT_EQ(sample.front(), 0);
    EXPECT_EQ(sample.back(), c.frames - 1);
    if (static_cast<size_t>(c.frames) <= c.most) {
      EXPECT_EQ(sample.size(), static_cast<size_t>(c.frames));
      continue;
    }
    for (int32_t k : c.keys) EXPECT_TRUE(std::binary_search(sample.begin(), sample.end(), k)) << k;
    const size_t keys_and_ends = c.keys.size() + 1;
    EXPECT_LE(sample.size(), std::max(c.most, keys_and_ends));
    if (c.keys.size() + 2 < c.most) {
      // Evenly spread: no gap much longer than the shot over the sample's size.
      int32_t widest = 0;
      for (size_t i = 1; i < sample.size(); ++i) widest = std::max(widest, sample[i] - sample[i - 1]);
      EXPECT_LE(widest, 2 * c.frames / static_cast<int32_t>(c.most - c.keys.size()) + 1);
      EXPECT_GE(sample.size(), c.most - c.keys.size());
    }
  }
  CameraMotion empty;
  EXPECT_TRUE(tirn::AdjustedFrames(empty, {}, 80).empty());
}

// The kit's hand-held walk spread over 120 frames, more than the sample holds: its four key frames
// leave the focal length to the adjustment of every frame, which takes the sample, and the frames
// outside it are posed against the sample's points. Focal length and camera path stay within the
// bands of the long-walk benchmark (every frame adjusted whole ended 0.08% off; the sample 0.15%).
TEST(SampledFrameAdjustment, ALongWalkIsSolvedThroughASampleWithinTheBands) {
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  tirn::Random15 random(1);
  tirn::ScopedProcessRandom scoped_random(random);
  tirn::kit::SolveBenchOptions options;
  options.preset = "walk";
  options.frames = 120;
  options.noise_px = 0.25;
  options.outliers = 0.05;
  tirn::kit::ModelOptions model_options;
  model_options.true_intrinsics = false;
  tirn::kit::SolveBenchScene scene;
  std::string error;
  ASSERT_TRUE(tirn::kit::BuildSolveBenchScene(options, model_options, &scene, &error)) << error;
  CameraMotion& model = *scene.model;
  model.camera_model = tirn::kCameraFocalConstant;
  model.focal_estimated = 1;
  model.solve_random_seed = 1;
  ASSERT_TRUE(model.SelectKeyFrames());
  bool solved = false;
  const std::string out = tirn::test::CaptureStdout([&] { solved = model.SolveCamera(); });
  ASSERT_TRUE(solved) << out.substr(out.size() > 2000 ? out.size() - 2000 : 0);
  EXPECT_NE(out.find("frames posed against the points of the"), std::string::npos)
      << "the adjustment of every frame did not take a sample";
  CameraEvaluation evaluation;
  ASSERT_TRUE(tirn::kit::EvaluateModel(model, scene.truth, nullptr, &evaluation, &error)) << error;
  EXPECT_EQ(evaluation.frames_posed, evaluation.frames_total);
  EXPECT_LT(evaluation.focal.max, 0.0025);
  EXPECT_LT(evaluation.centre.max, 0.0005);
  EXPECT_LT(evaluation.rotation.max, 0.05);
}

}  // namespace
