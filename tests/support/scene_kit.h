// Synthetic sequences for tests and benchmarks: a scene, one ground-truth camera per frame and
// the options to draw it; and the named presets that tirn-scene renders.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/camera_paths.h"
#include "support/pinhole_camera.h"
#include "support/scene_geometry.h"
#include "support/scene_render.h"

namespace tirn::kit {

struct SyntheticSequence {
  std::string name;
  std::string description;
  Scene scene;
  std::vector<Camera> cameras;  // ground truth, one per frame, named frame0000.png ...
  RenderOptions render;
  bool rotation_only = false;   // every camera shares one centre
};

SyntheticSequence MakeSequence(const SceneSpec& scene, const PathSpec& path,
                               const Intrinsics& intrinsics);

// Changes to a preset; zero keeps the preset's own value.
struct PresetOptions {
  int frames = 0;
  int width = 0;   // the focal length scales with the width
  int height = 0;
  uint64_t seed = 0;
  int supersampling = 0;
  double focal_px = 0.0;  // the true focal length in pixels, after any change of width
};

// "sample" is the bundled sample sequence: 60 frames, 640x360, orbiting the textured set.
std::vector<std::string> PresetNames();
bool MakePreset(const std::string& name, const PresetOptions& options, SyntheticSequence* sequence,
                std::string* error);

}  // namespace tirn::kit
