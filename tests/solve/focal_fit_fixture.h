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
#include "support/pinhole_camera.h"
#include "support/scene_model.h"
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
  std::unique_ptr<CameraMotion> model = std::make_unique<CameraMotion>();
  tirn::kit::ModelTruth truth;

  VideoFrame* Frame(int index) const { return model->GetFrame(index); }
  double TrueFocalScale(int index) const {
    return truth.cameras[index].K(0, 0) / model->fx;
  }
  tirn::Mat4 TruePose(int index) const {
    return MakePoseFromRT(truth.cameras[index].R, truth.cameras[index].t);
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
  KitScene scene;
  tirn::kit::SyntheticSequence sequence;
  tirn::kit::PresetOptions preset_options;
  preset_options.frames = frames;
  std::string error;
  EXPECT_TRUE(tirn::kit::MakePreset(preset, preset_options, &sequence, &error)) << error;
  tirn::kit::TrackOptions track_options;
  track_options.noise_px = noise_px;
  track_options.seed = seed;
  const auto tracks = tirn::kit::MakeTracks(sequence.scene, sequence.cameras, track_options);
  tirn::kit::ModelOptions options;
  options.true_poses = true;
  options.true_points = true;
  tirn::kit::PopulateModel(sequence, tracks, options, scene.model.get(), &scene.truth);
  const tirn::Mat3 shared = scene.model->GetIntrinsicMatrix();
  for (int f = 0; f < frames; ++f) {
    VideoFrame* frame = scene.Frame(f);
    frame->K = shared;
    frame->focal_scale = scene.TrueFocalScale(f);
    frame->UpdateNormalizedCoordinates();
  }
  return scene;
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
