// Camera intrinsics and the camera paths of synthetic sequences (orbit, truck, push, pan and tilt,
// a hand-held walk, a dolly, zoom ramps and sines).
#pragma once

#include <Eigen/Geometry>
#include <optional>
#include <string>
#include <vector>

#include "support/pinhole_camera.h"

namespace tirn::kit {

struct Intrinsics {
  int width = 640;
  int height = 360;
  double focal_px = 560.0;    // fx
  double aspect = 1.0;        // fy / fx
  double skew = 0.0;          // K01 in pixels
  std::optional<double> cx;   // default (width - 1) / 2
  std::optional<double> cy;   // default (height - 1) / 2

  // K with the focal lengths (and skew) multiplied by `focal_factor`.
  Eigen::Matrix3d Matrix(double focal_factor = 1.0) const;
};

enum class PathKind {
  kOrbit,    // circles the vertical axis through the target, looking at it
  kTruck,    // moves along a straight line with a fixed orientation
  kPush,     // moves towards the target along the viewing direction (weak parallax)
  kPanTilt,  // stays at one centre and turns: pan sweep plus a tilt sine (rotation only)
  kWalk,     // walks from start to end looking towards the target's heading, hand held: the
             // centre sways and bobs and the view turns by a small jitter
  kDolly,    // moves along a straight line from start to end, looking at the target
};

enum class ZoomKind { kNone, kRamp, kSine };

struct PathSpec {
  PathKind kind = PathKind::kOrbit;
  int frames = 60;
  Eigen::Vector3d target{0.0, 0.8, -0.5};
  Eigen::Vector3d up{0.0, 1.0, 0.0};
  // Orbit: angles are measured about `up` from the +z side of the target.
  double radius = 9.0;
  double height = 2.8;
  double start_deg = -35.0;
  double sweep_deg = 70.0;
  // Truck: from `start` to `end` looking at the target from the midpoint. Push: from `start`
  // towards the target, covering `push_fraction` of the distance. Pan and tilt: centre `start`.
  Eigen::Vector3d start{-2.0, 2.0, 9.0};
  Eigen::Vector3d end{2.0, 2.0, 9.0};
  double push_fraction = 0.35;
  // Walk: sideways sway and vertical bob of the centre (world units), and the amplitude of the
  // turn jitter about each camera axis (degrees).
  double sway = 0.06;
  double bob = 0.03;
  double jitter_deg = 0.35;
  double pan_deg = 40.0;   // peak-to-peak heading sweep
  double tilt_deg = 8.0;   // amplitude of the tilt sine
  ZoomKind zoom = ZoomKind::kNone;
  double zoom_amount = 0.5;  // ramp: the last focal is (1 + amount) times the first
  double zoom_cycles = 1.0;  // sine: focal = f (1 + amount sin(2 pi cycles s))
  // The camera covers the path over the first half of the frames and comes back along it over
  // the second. On the way back the camera and its look-at point drift by up to
  // `return_offset`, growing from nothing at the turn to all of it at the last frame, so the
  // second pass sees the ground of the first from nearby but not from the same spots.
  bool return_trip = false;
  Eigen::Vector3d return_offset = Eigen::Vector3d::Zero();
};

// "frame0007.png" for ("frame", 7, 4, ".png").
std::string NumberedName(const std::string& prefix, int number, int digits,
                         const std::string& extension);

// One camera per frame, named prefix + zero-padded number + ".png".
std::vector<Camera> MakeCameraPath(const PathSpec& path, const Intrinsics& intrinsics,
                                   const std::string& name_prefix = "frame");

}  // namespace tirn::kit
