// Synthetic sequences and the named presets.
#include "support/scene_kit.h"

#include <cmath>
#include <functional>
#include <map>

namespace tirn::kit {

// Leaves name, description and render options at their defaults; MakePreset fills them in
// afterwards. Of the path kinds, only kPanTilt marks the sequence as rotation only, and
// PopulateModel turns that flag into the model's motion type.
SyntheticSequence MakeSequence(const SceneSpec& scene, const PathSpec& path,
                               const Intrinsics& intrinsics) {
  SyntheticSequence sequence;
  sequence.scene = BuildScene(scene);
  sequence.cameras = MakeCameraPath(path, intrinsics);
  sequence.rotation_only = path.kind == PathKind::kPanTilt;
  return sequence;
}

namespace {

// Focal length over picture width of the wide-lens presets: real shots are often this wide,
// wider than the 0.875 of the others.
constexpr double kWideFocalOverWidth = 0.72;

// `configure` receives structs that already hold their defaults, so a preset sets only what
// differs from them.
struct Preset {
  const char* description;
  std::function<void(SceneSpec*, PathSpec*, Intrinsics*, RenderOptions*)> configure;
};

// Built once, on the first call, and kept for the life of the program, so iterators and references
// into it stay valid.
const std::map<std::string, Preset>& Presets() {
  static const std::map<std::string, Preset> presets = {
      {"sample",
       {"the bundled sample: 60 frames, 640x360, orbiting the textured set",
        [](SceneSpec*, PathSpec* path, Intrinsics*, RenderOptions* render) {
          path->frames = 60;
          render->supersampling = 2;
        }}},
      {"orbit",
       {"48 frames orbiting the textured set with a wide sweep",
        [](SceneSpec*, PathSpec* path, Intrinsics*, RenderOptions*) {
          path->frames = 48;
          path->start_deg = -50.0;
          path->sweep_deg = 100.0;
        }}},
      {"truck",
       {"40 frames moving sideways past the set",
        [](SceneSpec*, PathSpec* path, Intrinsics*, RenderOptions*) {
          path->kind = PathKind::kTruck;
          path->frames = 40;
        }}},
      {"push",
       {"40 frames pushing in towards the set (weak parallax)",
        [](SceneSpec*, PathSpec* path, Intrinsics*, RenderOptions*) {
          path->kind = PathKind::kPush;
          path->frames = 40;
          path->start = Eigen::Vector3d(0.5, 2.2, 9.5);
        }}},
      {"pan",
       {"40 frames panning and tilting about a fixed centre (rotation only)",
        [](SceneSpec*, PathSpec* path, Intrinsics*, RenderOptions*) {
          path->kind = PathKind::kPanTilt;
          path->frames = 40;
          path->start = Eigen::Vector3d(0.0, 2.2, 8.5);
        }}},
      {"zoom-ramp",
       {"40 frames orbiting while the focal length grows by 60%",
        [](SceneSpec*, PathSpec* path, Intrinsics*, RenderOptions*) {
          path->frames = 40;
          path->zoom = ZoomKind::kRamp;
          path->zoom_amount = 0.6;
        }}},
      {"zoom-sine",
       {"40 frames orbiting while the focal length swings by 30%",
        [](SceneSpec*, PathSpec* path, Intrinsics*, RenderOptions*) {
          path->frames = 40;
          path->zoom = ZoomKind::kSine;
          path->zoom_amount = 0.3;
        }}},
      {"walk",
       {"40 frames of a hand-held walk towards the set, turning by about a degree, wide lens",
        [](SceneSpec*, PathSpec* path, Intrinsics* intrinsics, RenderOptions*) {
          path->kind = PathKind::kWalk;
          path->frames = 40;
          path->start = Eigen::Vector3d(0.4, 1.7, 9.0);
          path->end = Eigen::Vector3d(0.1, 1.6, 4.5);
          path->target = Eigen::Vector3d(0.2, 1.1, -5.0);
          // Written as a ratio of the width: 640 pixels give 460.8. A width override in MakePreset
          // scales the focal length in proportion, so the ratio survives it.
          intrinsics->focal_px = kWideFocalOverWidth * intrinsics->width;
        }}},
      {"dolly-zoom",
       {"40 frames trucking and dollying back while zooming in by 60%, wide lens",
        [](SceneSpec*, PathSpec* path, Intrinsics* intrinsics, RenderOptions*) {
          path->kind = PathKind::kDolly;
          path->frames = 40;
          path->start = Eigen::Vector3d(-1.5, 1.9, 5.5);
          path->end = Eigen::Vector3d(1.5, 2.4, 9.5);
          path->target = Eigen::Vector3d(0.0, 0.8, -1.0);
          path->zoom = ZoomKind::kRamp;
          path->zoom_amount = 0.6;
          intrinsics->focal_px = kWideFocalOverWidth * intrinsics->width;
        }}},
      {"tripod",
       {"40 frames turning on a tripod, with a few far points above the set",
        [](SceneSpec* scene, PathSpec* path, Intrinsics*, RenderOptions*) {
          // Makes BuildScene append the backdrop. It is marked distant, so its points join the
          // scene without enlarging the scene size.
          scene->far_backdrop = true;
          path->kind = PathKind::kPanTilt;
          path->frames = 40;
          path->start = Eigen::Vector3d(0.0, 1.6, 8.5);
          path->target = Eigen::Vector3d(0.0, 3.6, -5.0);
          path->pan_deg = 16.0;
          path->tilt_deg = 2.0;
        }}},
      {"planar",
       {"40 frames orbiting above the ground plane alone",
        [](SceneSpec* scene, PathSpec* path, Intrinsics*, RenderOptions*) {
          // BuildScene then skips the walls and boxes, and with no free points requested every
          // scene point lies in one plane.
          scene->planar_only = true;
          path->frames = 40;
          path->target = Eigen::Vector3d(0.0, 0.0, 0.0);
          path->height = 6.0;
          path->radius = 7.0;
        }}},
      {"out-and-back",
       {"60 frames orbiting 80 degrees round the set and back, a little higher",
        [](SceneSpec*, PathSpec* path, Intrinsics*, RenderOptions*) {
          path->frames = 60;
          path->start_deg = -40.0;
          path->sweep_deg = 80.0;
          path->return_trip = true;
          path->return_offset = Eigen::Vector3d(0.0, 0.4, 0.0);
        }}},
      {"degraded",
       {"40 orbit frames with brightness drift and flicker, 3 blurred, 1 blank, 1 missing",
        [](SceneSpec*, PathSpec* path, Intrinsics*, RenderOptions* render) {
          path->frames = 40;
          render->brightness_ramp = 0.4;
          render->brightness_flicker = 0.05;
          // These frame numbers are fixed and do not follow a changed sequence length: with
          // options.frames = 15, frames 20 and 30 lie past the end.
          render->blurred_frames = {10, 11, 12};
          render->blur_sigma_px = 1.5;
          render->blank_frames = {20};
          render->missing_frames = {30};
        }}},
  };
  return presets;
}

}  // namespace

// Names come out in the map's sorted order, starting with "degraded", and not in the order they
// are written above.
std::vector<std::string> PresetNames() {
  std::vector<std::string> names;
  for (const auto& [name, preset] : Presets()) names.push_back(name);
  return names;
}

// Validates first, then applies the preset, then the overrides, and builds the scene last.
// *sequence is written only on success and *error only on failure, so a failed call leaves the
// caller's sequence as it was.
bool MakePreset(const std::string& name, const PresetOptions& options, SyntheticSequence* sequence,
                std::string* error) {
  const auto found = Presets().find(name);
  if (found == Presets().end()) {
    *error = "unknown preset '" + name + "'";
    return false;
  }
  // Zero passes because it means "keep the preset's value". The negated comparison also rejects a
  // NaN focal length, and isfinite rejects infinity.
  if (options.frames < 0 || options.width < 0 || options.height < 0 || options.supersampling < 0 ||
      !(options.focal_px >= 0.0) || !std::isfinite(options.focal_px)) {
    *error = "frame count, picture size, supersampling and focal length must be positive";
    return false;
  }
  SceneSpec scene;
  PathSpec path;
  Intrinsics intrinsics;
  RenderOptions render;
  // The preset must run before the overrides below, or it would overwrite what the caller asked
  // for.
  found->second.configure(&scene, &path, &intrinsics, &render);
  if (options.frames > 0) path.frames = options.frames;
  if (options.width > 0) {
    // Has to use the old width, so it comes before the new one is stored. Going from 640 to 1280
    // doubles the focal length and keeps the horizontal field of view.
    intrinsics.focal_px *= static_cast<double>(options.width) / intrinsics.width;
    intrinsics.width = options.width;
  }
  // The focal length is left alone here, so a new height changes the vertical field of view.
  if (options.height > 0) intrinsics.height = options.height;
  // Applied after the width scaling, so the caller's value is final and is not scaled again.
  if (options.focal_px > 0.0) intrinsics.focal_px = options.focal_px;
  // One seed drives both the scene and the rendering; zero keeps the seeds already set.
  if (options.seed != 0) scene.seed = render.seed = options.seed;
  if (options.supersampling > 0) render.supersampling = options.supersampling;

  // The scene is built only now because BuildScene reads the final seed, and the camera path the
  // final frame count and intrinsics.
  SyntheticSequence result = MakeSequence(scene, path, intrinsics);
  result.name = name;
  result.description = found->second.description;
  result.render = render;
  *sequence = std::move(result);
  return true;
}

}  // namespace tirn::kit
