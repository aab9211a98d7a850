// Random shots of the textured set drawn from a seed: the camera's path (one kind of move or a
// chain of them), its lens and zoom, the frame count, picture size and picture noise, redrawn
// until a tracker could follow the shot. The solve sweeps hunt wrong solves with them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/camera_paths.h"
#include "support/pinhole_camera.h"
#include "support/scene_kit.h"

namespace tirn::kit {

// tirn-scene's name for a random shot, and the file beside its pictures that says what it drew.
inline constexpr const char* kRandomShotName = "random";
inline constexpr const char* kRandomShotFileName = "shot.txt";

enum class MoveKind { kOrbit, kTruck, kDolly, kPush, kWalk, kPan };  // the pan last: the draws count on it
inline constexpr int kMoveKindCount = 6;
const char* MoveKindName(MoveKind kind);

// One stretch of the path, frames `first_frame` to `last_frame` (the last is the next one's first).
struct MoveSegment {
  MoveKind kind = MoveKind::kOrbit;
  int first_frame = 0;
  int last_frame = 0;
  // Orbit: degrees about the vertical through the look-at point; pan: degrees of heading; truck,
  // dolly and walk: distance travelled, in world units; push: the fraction of the way to the
  // look-at point covered (negative: pulling out).
  double amount = 0.0;
};

// What a draw may pick from. Picture heights are 9/16 of the width; widths are multiples of 32
// unless the range holds none.
struct RandomShotRanges {
  int min_frames = 24;
  int max_frames = 240;
  int min_width = 320;
  int max_width = 960;
};

// The bounds every draw keeps to.
struct RandomShotLimits {
  static constexpr double kMinFocalWidths = 0.4;  // every frame's focal length / picture width
  static constexpr double kMaxFocalWidths = 3.0;
  static constexpr double kMinZoom = 0.15;  // a ramp's or a swing's amount, when there is one
  static constexpr double kMaxZoom = 0.7;
  static constexpr double kMinNoiseGrey = 0.3;
  static constexpr double kMaxNoiseGrey = 3.0;
  static constexpr int kMaxSegments = 3;
};

struct RandomShot {
  uint64_t seed = 1;
  int attempt = 0;  // the draw from the seed that passed the checks
  int frames = 0;
  int width = 0;
  int height = 0;
  std::vector<MoveSegment> segments;
  bool rotation_only = false;  // every segment a pan: the camera keeps one centre
  ZoomKind zoom = ZoomKind::kNone;
  double zoom_amount = 0.0;  // ramp: last focal = first (1 + amount); swing: f (1 + amount sin)
  double zoom_cycles = 0.0;  // swing: sine periods over the shot
  double focal_px = 0.0;     // the first frame's
  double focal_min_px = 0.0;
  double focal_max_px = 0.0;
  double noise_grey = 0.0;
  double path_length = 0.0;  // summed distance between consecutive camera centres
  int min_visible_points = 0;      // over the frames checked
  double max_median_step_px = 0.0;  // the largest median point motion between two frames checked
  SyntheticSequence sequence;       // scene, true cameras and render options
};

// Draws the shot of `seed` within `ranges`. Deterministic on every machine: the draws use the
// kit's own random numbers. False, with a reason, when no draw passes the checks or the ranges
// are empty.
bool DrawRandomShot(uint64_t seed, const RandomShotRanges& ranges, RandomShot* shot,
                    std::string* error);

// "orbit", "truck, pan, orbit" ...: the kinds of the segments in order.
std::string MotionName(const RandomShot& shot);

// The truth of the shot, one "key: value" line each: seed, motion, segments, rotation only, zoom,
// focal, focal range, frames, size, noise, path length and the checks' figures.
std::string DescribeRandomShot(const RandomShot& shot);

}  // namespace tirn::kit
