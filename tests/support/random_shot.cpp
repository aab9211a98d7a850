// Random shots of the textured set drawn from a seed.
#include "support/random_shot.h"

#include <algorithm>
#include <cmath>
#include <map>

#include "base/text_numbers.h"
#include "support/kit_random.h"
#include "support/scene_raycast.h"
#include "support/scene_tracks.h"

namespace tirn::kit {

const char* MoveKindName(MoveKind kind) {
  switch (kind) {
    case MoveKind::kOrbit: return "orbit";
    case MoveKind::kTruck: return "truck";
    case MoveKind::kDolly: return "dolly";
    case MoveKind::kPush: return "push";
    case MoveKind::kWalk: return "walk";
    case MoveKind::kPan: return "pan";
  }
  return "?";
}

namespace {

using V3 = Eigen::Vector3d;

const V3 kUp = V3::UnitY();

// Draws tried per seed before giving up; a draw fails its checks about one time in three.
constexpr int kMaxAttempts = 200;
// The renderer's samples per pixel side: 2 x 2 keeps the texture from aliasing at half the cost
// of the presets' 3 x 3.
constexpr int kSupersampling = 2;

// What makes a shot trackable. Frames are checked in pairs at up to kCheckedPairs places.
constexpr int kCheckedPairs = 16;
constexpr int kMinVisiblePoints = 40;       // scene points in view in every frame checked
constexpr int kMinPointsOffMainPlane = 10;  // of them, points off the surface holding most
constexpr double kMaxMedianStepWidths = 0.03;  // median point motion between frames / width
constexpr double kMinClearance = 1.0;       // world units between the camera and any surface
constexpr double kLargeSurfaceArea = 30.0;  // ground and walls: the camera stays in front of them
constexpr double kMaxPitchDeg = 60.0;       // how far the camera looks up or down

// Where the camera starts: a look-at point on the set and a camera this many focal lengths (in
// picture widths) away from it, so that a long lens still sees a few metres of the set.
constexpr double kMinDistancePerFocalWidth = 4.0;
constexpr double kMaxDistancePerFocalWidth = 7.0;
constexpr double kMinDistance = 4.5;
constexpr double kMaxDistance = 16.0;

// Camera and look-at point at the start of a segment.
struct PathState {
  V3 eye = V3::Zero();
  V3 look_at = V3::Zero();
};

// A segment with everything drawn for it.
struct SegmentMove {
  MoveSegment segment;
  PathState start;
  V3 offset = V3::Zero();  // truck and dolly: the camera's move; walk: its forward move
  double tilt_deg = 0.0;   // pan: amplitude of the tilt sine
  double sway = 0.0;       // walk: sideways sway and vertical bob of the centre
  double bob = 0.0;
  int strides = 1;
  double jitter_deg = 0.0;  // walk: amplitude of the turn jitter about each camera axis
  int jitter_waves[3] = {2, 3, 4};
};

double Sign(KitRandom& random) { return random.Uniform() < 0.5 ? -1.0 : 1.0; }

V3 Horizontal(const V3& v) {
  V3 h = v - v.dot(kUp) * kUp;
  return h.norm() > 1e-12 ? h.normalized() : V3::UnitZ();
}

// The camera at s in [0, 1] of the segment: its centre, look-at point and the turn it adds to
// the look-at orientation (the walk's jitter, nothing otherwise).
void SegmentPose(const SegmentMove& move, double s, PathState* state, Eigen::Matrix3d* jitter) {
  const PathState& a = move.start;
  *state = a;
  *jitter = Eigen::Matrix3d::Identity();
  switch (move.segment.kind) {
    case MoveKind::kOrbit:
      state->eye = a.look_at + AxisAngle(kUp, move.segment.amount * s * M_PI / 180.0) * (a.eye - a.look_at);
      return;
    case MoveKind::kPan: {
      V3 heading = AxisAngle(kUp, move.segment.amount * s * M_PI / 180.0) * (a.look_at - a.eye);
      const V3 right = heading.cross(kUp).normalized();
      heading = AxisAngle(right, move.tilt_deg * std::sin(2.0 * M_PI * s) * M_PI / 180.0) * heading;
      state->look_at = a.eye + heading;
      return;
    }
    case MoveKind::kTruck:
      state->eye = a.eye + s * move.offset;
      state->look_at = a.look_at + s * move.offset;
      return;
    case MoveKind::kDolly:
      state->eye = a.eye + s * move.offset;
      return;
    case MoveKind::kPush:
      state->eye = a.eye + s * move.segment.amount * (a.look_at - a.eye);
      return;
    case MoveKind::kWalk: {
      const V3 side = Horizontal(move.offset).cross(kUp).normalized();
      state->eye = a.eye + s * move.offset + move.sway * std::sin(2.0 * M_PI * move.strides * s) * side +
                   move.bob * std::sin(4.0 * M_PI * move.strides * s) * kUp;
      state->look_at = a.look_at + (state->eye - a.eye);
      // Whole half waves: the jitter vanishes where the walk meets its neighbours.
      const double r = move.jitter_deg * M_PI / 180.0;
      *jitter = AxisAngle(V3::UnitX(), r * std::sin(M_PI * move.jitter_waves[0] * s)) *
                AxisAngle(V3::UnitY(), r * std::sin(M_PI * move.jitter_waves[1] * s)) *
                AxisAngle(V3::UnitZ(), r * std::sin(M_PI * move.jitter_waves[2] * s));
      return;
    }
  }
}

// Draws what the segment of `kind` does from `start`.
SegmentMove DrawSegment(MoveKind kind, const PathState& start, KitRandom& random) {
  SegmentMove move;
  move.segment.kind = kind;
  move.start = start;
  const V3 view = start.look_at - start.eye;
  const double distance = view.norm();
  const V3 ahead = Horizontal(view);
  const V3 side = ahead.cross(kUp).normalized();
  switch (kind) {
    case MoveKind::kOrbit:
      move.segment.amount = Sign(random) * random.Uniform(12.0, 75.0);
      break;
    case MoveKind::kPan:
      move.segment.amount = Sign(random) * random.Uniform(8.0, 50.0);
      move.tilt_deg = Sign(random) * random.Uniform(0.0, 6.0);
      break;
    case MoveKind::kTruck: {
      const double length = random.Uniform(0.12, 0.5) * distance;
      move.offset = Sign(random) * length * side + random.Uniform(-0.2, 0.2) * length * kUp;
      move.segment.amount = move.offset.norm();
      break;
    }
    case MoveKind::kDolly:
      move.offset = Sign(random) * random.Uniform(0.1, 0.45) * distance * side +
                    random.Uniform(-0.25, 0.25) * distance * ahead +
                    random.Uniform(-0.1, 0.1) * distance * kUp;
      move.segment.amount = move.offset.norm();
      break;
    case MoveKind::kPush:
      move.segment.amount = (random.Uniform() < 0.75 ? 1.0 : -1.0) * random.Uniform(0.12, 0.4);
      break;
    case MoveKind::kWalk:
      move.offset = random.Uniform(0.15, 0.45) * distance * ahead;
      move.segment.amount = move.offset.norm();
      move.sway = random.Uniform(0.01, 0.03) * distance;
      move.bob = 0.5 * move.sway;
      move.strides = 1 + random.Index(3);
      move.jitter_deg = random.Uniform(0.2, 1.0);
      for (int& waves : move.jitter_waves) waves = 2 + random.Index(4);
      break;
  }
  return move;
}

// The focal length factor of frame `frame` of `frames`.
double ZoomFactor(const RandomShot& shot, int frame) {
  const double u = shot.frames > 1 ? static_cast<double>(frame) / (shot.frames - 1) : 0.0;
  switch (shot.zoom) {
    case ZoomKind::kRamp: return 1.0 + shot.zoom_amount * u;
    case ZoomKind::kSine: return 1.0 + shot.zoom_amount * std::sin(2.0 * M_PI * shot.zoom_cycles * u);
    case ZoomKind::kNone: break;
  }
  return 1.0;
}

// Distance from `p` to the rectangle of `surface`.
double DistanceToSurface(const Surface& surface, const V3& p) {
  const V3 d = p - surface.origin;
  const double u = std::clamp(d.dot(surface.axis_u), 0.0, surface.size_u);
  const double v = std::clamp(d.dot(surface.axis_v), 0.0, surface.size_v);
  return (p - surface.At(u, v)).norm();
}

// The camera stands clear of every surface, in front of the ground and the walls, and looks
// neither too far up nor down.
bool CameraPlacedWell(const Scene& scene, const Camera& camera) {
  const V3 centre = camera.Centre();
  for (const Surface& surface : scene.surfaces) {
    if (surface.distant) continue;
    if (DistanceToSurface(surface, centre) < kMinClearance) return false;
    if (surface.size_u * surface.size_v >= kLargeSurfaceArea &&
        surface.Normal().dot(centre - surface.origin) <= 0.0) {
      return false;
    }
  }
  const double up = -camera.R.row(2).dot(kUp);  // the viewing direction's rise (y points down)
  return std::fabs(up) <= std::sin(kMaxPitchDeg * M_PI / 180.0);
}

std::map<int, Eigen::Vector2d> VisiblePoints(const Scene& scene, const Camera& camera) {
  const FrameRaycaster raycaster(scene, camera);
  std::map<int, Eigen::Vector2d> visible;
  for (int p = 0; p < static_cast<int>(scene.points.size()); ++p) {
    Eigen::Vector2d pixel;
    if (PointVisible(scene, raycaster, camera, p, &pixel)) visible.emplace(p, pixel);
  }
  return visible;
}

// Enough points in view, not all on one surface, moving little enough between frames for a
// tracker to follow them; fills the shot's figures of the checks.
bool ShotTrackable(const Scene& scene, RandomShot* shot) {
  const std::vector<Camera>& cameras = shot->sequence.cameras;
  const int frames = static_cast<int>(cameras.size());
  const int pairs = std::min(kCheckedPairs, frames - 1);
  shot->min_visible_points = static_cast<int>(scene.points.size());
  shot->max_median_step_px = 0.0;
  for (int k = 0; k < pairs; ++k) {
    const int first = pairs > 1 ? static_cast<int>(std::lround(k * (frames - 2.0) / (pairs - 1))) : 0;
    const std::map<int, Eigen::Vector2d> a = VisiblePoints(scene, cameras[first]);
    const std::map<int, Eigen::Vector2d> b = VisiblePoints(scene, cameras[first + 1]);
    std::map<int, int> per_surface;
    for (const auto& [point, pixel] : a) ++per_surface[scene.points[point].surface];
    int most = 0;
    for (const auto& [surface, count] : per_surface) most = std::max(most, count);
    const int visible = static_cast<int>(a.size());
    shot->min_visible_points = std::min(shot->min_visible_points, visible);
    if (visible < kMinVisiblePoints || visible - most < kMinPointsOffMainPlane) return false;
    std::vector<double> steps;
    for (const auto& [point, pixel] : a) {
      const auto found = b.find(point);
      if (found != b.end()) steps.push_back((found->second - pixel).norm());
    }
    if (static_cast<int>(steps.size()) < kMinVisiblePoints) return false;
    std::nth_element(steps.begin(), steps.begin() + steps.size() / 2, steps.end());
    const double median = steps[steps.size() / 2];
    shot->max_median_step_px = std::max(shot->max_median_step_px, median);
    if (median > kMaxMedianStepWidths * shot->width) return false;
  }
  return true;
}

int DrawWidth(const RandomShotRanges& ranges, KitRandom& random) {
  const int first = (ranges.min_width + 31) / 32, last = ranges.max_width / 32;
  if (first > last) return ranges.min_width + random.Index(ranges.max_width - ranges.min_width + 1);
  return 32 * (first + random.Index(last - first + 1));
}

// The lens and zoom: the zoom first, then a first focal length that keeps every frame's inside
// the limits, spread evenly on a log scale.
void DrawLens(KitRandom& random, RandomShot* shot) {
  const double u = random.Uniform();
  shot->zoom = u < 0.4 ? ZoomKind::kNone : u < 0.7 ? ZoomKind::kRamp : ZoomKind::kSine;
  if (shot->zoom != ZoomKind::kNone) {
    shot->zoom_amount =
        Sign(random) * random.Uniform(RandomShotLimits::kMinZoom, RandomShotLimits::kMaxZoom);
  }
  if (shot->zoom == ZoomKind::kSine) shot->zoom_cycles = random.Uniform(0.5, 1.5);
  double lowest = 1.0, highest = 1.0;
  for (int f = 0; f < shot->frames; ++f) {
    lowest = std::min(lowest, ZoomFactor(*shot, f));
    highest = std::max(highest, ZoomFactor(*shot, f));
  }
  const double low = std::log(RandomShotLimits::kMinFocalWidths / lowest);
  const double high = std::log(RandomShotLimits::kMaxFocalWidths / highest);
  shot->focal_px = shot->width * std::exp(random.Uniform(low, high));
  shot->focal_min_px = shot->focal_px * lowest;
  shot->focal_max_px = shot->focal_px * highest;
}

// The segments' kinds and frames.
std::vector<MoveSegment> DrawSegments(KitRandom& random, int frames) {
  constexpr double kSinglePanShare = 0.2;
  const int count = random.Uniform() < 0.55 ? 1 : 2 + random.Index(RandomShotLimits::kMaxSegments - 1);
  std::vector<double> weights(count);
  double total = 0.0;
  for (double& w : weights) total += w = random.Uniform(0.6, 1.4);
  std::vector<MoveSegment> segments(count);
  double sum = 0.0;
  for (int i = 0; i < count; ++i) {
    // A camera that only turns takes a solve of its own: one shot of one kind in five is a pan.
    if (count == 1 && random.Uniform() < kSinglePanShare) {
      segments[i].kind = MoveKind::kPan;
    } else {
      segments[i].kind = static_cast<MoveKind>(random.Index(count == 1 ? kMoveKindCount - 1 : kMoveKindCount));
    }
    segments[i].first_frame = i == 0 ? 0 : segments[i - 1].last_frame;
    sum += weights[i];
    segments[i].last_frame = static_cast<int>(std::lround(sum / total * (frames - 1)));
  }
  return segments;
}

PathState DrawStart(KitRandom& random, double focal_widths) {
  const double distance =
      std::clamp(focal_widths * random.Uniform(kMinDistancePerFocalWidth, kMaxDistancePerFocalWidth),
                 kMinDistance, kMaxDistance);
  PathState start;
  start.look_at = V3(random.Uniform(-2.5, 3.0), random.Uniform(0.3, 1.5), random.Uniform(-3.0, 0.5));
  const double azimuth = random.Uniform(-55.0, 55.0) * M_PI / 180.0;
  const double rise = std::clamp((random.Uniform(1.2, 4.5) - start.look_at.y()) / distance, -0.3, 0.8);
  const double level = std::sqrt(1.0 - rise * rise);
  start.eye = start.look_at +
              distance * V3(level * std::sin(azimuth), rise, level * std::cos(azimuth));
  return start;
}

// One draw: parameters, cameras and checks. False when the shot fails a check.
bool DrawOnce(uint64_t seed, int attempt, const RandomShotRanges& ranges, const Scene& scene,
              RandomShot* shot) {
  KitRandom random(HashInts(seed, attempt, 0x73686f74));
  *shot = RandomShot();
  shot->seed = seed;
  shot->attempt = attempt;
  shot->frames = ranges.min_frames + random.Index(ranges.max_frames - ranges.min_frames + 1);
  shot->width = DrawWidth(ranges, random);
  shot->height = (shot->width * 9 + 8) / 16;
  shot->noise_grey = random.Uniform(RandomShotLimits::kMinNoiseGrey, RandomShotLimits::kMaxNoiseGrey);
  DrawLens(random, shot);
  shot->segments = DrawSegments(random, shot->frames);

  std::vector<SegmentMove> moves;
  PathState state = DrawStart(random, std::sqrt(shot->focal_min_px * shot->focal_max_px) / shot->width);
  shot->rotation_only = true;
  for (const MoveSegment& segment : shot->segments) {
    SegmentMove move = DrawSegment(segment.kind, state, random);
    move.segment.first_frame = segment.first_frame;
    move.segment.last_frame = segment.last_frame;
    Eigen::Matrix3d ignored;
    SegmentPose(move, 1.0, &state, &ignored);
    shot->rotation_only = shot->rotation_only && segment.kind == MoveKind::kPan;
    moves.push_back(move);
  }
  for (size_t i = 0; i < moves.size(); ++i) shot->segments[i] = moves[i].segment;

  Intrinsics intrinsics;
  intrinsics.width = shot->width;
  intrinsics.height = shot->height;
  intrinsics.focal_px = shot->focal_px;
  std::vector<Camera>& cameras = shot->sequence.cameras;
  size_t current = 0;
  for (int f = 0; f < shot->frames; ++f) {
    while (current + 1 < moves.size() && f > moves[current].segment.last_frame) ++current;
    const MoveSegment& segment = moves[current].segment;
    const int span = segment.last_frame - segment.first_frame;
    const double s = span > 0 ? static_cast<double>(f - segment.first_frame) / span : 0.0;
    PathState pose;
    Eigen::Matrix3d jitter;
    SegmentPose(moves[current], s, &pose, &jitter);
    Camera camera;
    camera.name = NumberedName("frame", f, 4, ".png");
    camera.width = shot->width;
    camera.height = shot->height;
    camera.K = intrinsics.Matrix(ZoomFactor(*shot, f));
    camera.R = jitter * LookAtRotation(pose.eye, pose.look_at, kUp);
    camera.t = -camera.R * pose.eye;
    if (!CameraPlacedWell(scene, camera)) return false;
    // A pan's centres differ by roundings only: its path has no length.
    if (f > 0 && !shot->rotation_only) shot->path_length += (camera.Centre() - cameras.back().Centre()).norm();
    cameras.push_back(camera);
  }
  return ShotTrackable(scene, shot);
}

}  // namespace

bool DrawRandomShot(uint64_t seed, const RandomShotRanges& ranges, RandomShot* shot,
                    std::string* error) {
  if (ranges.min_frames < 2 || ranges.min_frames > ranges.max_frames || ranges.min_width < 64 ||
      ranges.min_width > ranges.max_width) {
    *error = "the frame counts must start at 2 or more and the widths at 64 or more, the smallest "
             "first";
    return false;
  }
  SceneSpec layout;
  layout.seed = seed;
  const Scene scene = BuildScene(layout);
  for (int attempt = 0; attempt < kMaxAttempts; ++attempt) {
    RandomShot drawn;
    if (!DrawOnce(seed, attempt, ranges, scene, &drawn)) continue;
    drawn.sequence.name = "random";
    drawn.sequence.description = "random shot " + std::to_string(seed) + ": " + MotionName(drawn);
    drawn.sequence.scene = scene;
    drawn.sequence.rotation_only = drawn.rotation_only;
    drawn.sequence.render.supersampling = kSupersampling;
    drawn.sequence.render.noise_grey = drawn.noise_grey;
    drawn.sequence.render.seed = seed;
    *shot = std::move(drawn);
    return true;
  }
  *error = "no shot drawn from seed " + std::to_string(seed) + " in " + std::to_string(kMaxAttempts) +
           " draws could be tracked";
  return false;
}

std::string MotionName(const RandomShot& shot) {
  std::string name;
  for (const MoveSegment& segment : shot.segments) {
    if (!name.empty()) name += ", ";
    name += MoveKindName(segment.kind);
  }
  return name;
}

namespace {

std::string SegmentText(const MoveSegment& segment) {
  const char* unit = segment.kind == MoveKind::kOrbit || segment.kind == MoveKind::kPan ? " deg"
                     : segment.kind == MoveKind::kPush                                   ? " of the way"
                                                                                          : " units";
  return FormatC("%s frames %d-%d %.3f%s", MoveKindName(segment.kind), segment.first_frame,
                segment.last_frame, segment.amount, unit);
}

std::string ZoomText(const RandomShot& shot) {
  switch (shot.zoom) {
    case ZoomKind::kRamp: return FormatC("ramp %+.1f%%", 100.0 * shot.zoom_amount);
    case ZoomKind::kSine:
      return FormatC("swing %+.1f%% over %.2f cycles", 100.0 * shot.zoom_amount, shot.zoom_cycles);
    case ZoomKind::kNone: break;
  }
  return "none";
}

}  // namespace

std::string DescribeRandomShot(const RandomShot& shot) {
  std::string segments;
  for (const MoveSegment& segment : shot.segments) {
    if (!segments.empty()) segments += "; ";
    segments += SegmentText(segment);
  }
  std::string text;
  text += FormatC("seed: %llu\n", static_cast<unsigned long long>(shot.seed));
  text += "motion: " + MotionName(shot) + "\n";
  text += "segments: " + segments + "\n";
  text += FormatC("rotation only: %s\n", shot.rotation_only ? "yes" : "no");
  text += "zoom: " + ZoomText(shot) + "\n";
  text += FormatC("focal: %.3f px (first frame)\n", shot.focal_px);
  text += FormatC("focal range: %.3f to %.3f px\n", shot.focal_min_px, shot.focal_max_px);
  text += FormatC("frames: %d\n", shot.frames);
  text += FormatC("size: %dx%d\n", shot.width, shot.height);
  text += FormatC("noise: %.2f grey levels\n", shot.noise_grey);
  text += FormatC("path length: %.6f\n", shot.path_length);
  text += FormatC("checks: %d points in view or more, median step %.2f px or less, draw %d\n",
                 shot.min_visible_points, shot.max_median_step_px, shot.attempt);
  return text;
}

}  // namespace tirn::kit
