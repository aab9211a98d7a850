// Kit scenes in a project model for the focal-variable fits: true poses and points, noisy
// observations, and every frame's focal length carried by its focal scale over a shared K.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <memory>
#include <string>

#include "estimation/camera_matrix.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "support/scene_kit.h"
#include "support/focal_scenes.h"
#include "support/pinhole_camera.h"
#include "support/scene_model.h"
#include "support/solve_bench.h"
#include "support/scene_tracks.h"

namespace focal_fit_test {

// The frame the single-frame tests fit, and its neighbour that serves as the reference camera.
constexpr int kFitFrame = 5;
constexpr int kReferenceFrame = 4;

// A turn by `degrees` about a fixed oblique axis.
inline tirn::Mat3 TurnByDegrees(double degrees) {
  return tirn::kit::AxisAngle(tirn::Vec3(0.3, 1.0, -0.2).normalized(), degrees * M_PI / 180);
}

struct KitScene {
  std::unique_ptr<tirn::kit::SolveBenchScene> bench = std::make_unique<tirn::kit::SolveBenchScene>();

  CameraMotion* model() const { return bench->model.get(); }
  const tirn::kit::ModelTruth& truth() const { return bench->truth; }
  VideoFrame* Frame(int index) const { return model()->GetFrame(index); }
  double TrueFocalScale(int index) const {
    return tirn::kit::TrueFocalScale(truth(), *model(), index);
  }
  // Number of automatic features of the frame whose track has a point.
  int PointCount(int index) const {
    int count = 0;
    for (const FeaturePoint& f : Frame(index)->features) count += f.track && f.track->HasPoint();
    return count;
  }
};

// The preset's first `frames` frames. Every frame stores the shared K of frame 0 and the focal
// scale of its true focal length over it, and holds its true pose; every track holds its true
// point (status 2). Observations carry Gaussian noise of `noise_px`.
inline KitScene MakeKitScene(const std::string& preset, int frames, double noise_px,
                             uint64_t seed = 1) {
  KitScene kit;
  tirn::kit::SolveBenchOptions options;
  options.preset = preset;
  options.frames = frames;
  options.noise_px = noise_px;
  options.seed = seed;
  tirn::kit::ModelOptions model_options;
  model_options.true_poses = true;
  model_options.true_points = true;
  std::string error;
  EXPECT_TRUE(tirn::kit::BuildSolveBenchScene(options, model_options, kit.bench.get(), &error))
      << error;
  tirn::kit::ShareStoredIntrinsics(kit.bench->truth, kit.model());
  return kit;
}

// The number printed right after the `occurrence`-th appearance of `label` (counted from 0);
// not a number when the label is missing.
inline double PrintedNumber(const std::string& text, const std::string& label, int occurrence = 0) {
  size_t at = 0;
  for (int i = 0; i <= occurrence; ++i) {
    at = text.find(label, i == 0 ? 0 : at + label.size());
    if (at == std::string::npos) return std::nan("");
  }
  return std::strtod(text.c_str() + at + label.size(), nullptr);
}

}  // namespace focal_fit_test
