// Camera intrinsics and the camera paths of synthetic sequences.
#include "support/camera_paths.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace tirn::kit {

Eigen::Matrix3d Intrinsics::Matrix(double focal_factor) const {
  const double fx = focal_px * focal_factor;
  Eigen::Matrix3d k;
  k << fx, skew * focal_factor, cx.value_or((width - 1) * 0.5),  //
      0.0, fx * aspect, cy.value_or((height - 1) * 0.5),        //
      0.0, 0.0, 1.0;
  return k;
}

std::string NumberedName(const std::string& prefix, int number, int digits,
                         const std::string& extension) {
  char buffer[32];
  std::snprintf(buffer, sizeof buffer, "%0*d", digits, number);
  return prefix + buffer + extension;
}

namespace {

double FocalFactor(const PathSpec& path, double s) {
  switch (path.zoom) {
    case ZoomKind::kRamp: return 1.0 + path.zoom_amount * s;
    case ZoomKind::kSine: return 1.0 + path.zoom_amount * std::sin(2.0 * M_PI * path.zoom_cycles * s);
    case ZoomKind::kNone: break;
  }
  return 1.0;
}

// The walk's turn jitter at s: small rotations about the camera's own axes, each a sine of its
// own frequency and phase, so that the view wobbles the way a hand-held camera does.
Eigen::Matrix3d WalkJitter(const PathSpec& path, double s) {
  const double a = path.jitter_deg * M_PI / 180.0;
  const double pitch = a * std::sin(2.0 * M_PI * 1.3 * s + 0.4);
  const double yaw = a * std::sin(2.0 * M_PI * 0.9 * s + 1.9);
  const double roll = a * std::sin(2.0 * M_PI * 1.7 * s + 3.1);
  return AxisAngle(Eigen::Vector3d::UnitX(), pitch) * AxisAngle(Eigen::Vector3d::UnitY(), yaw) *
         AxisAngle(Eigen::Vector3d::UnitZ(), roll);
}

// Eye position and look-at point of the path at s in [0, 1].
void PathPose(const PathSpec& path, double s, Eigen::Vector3d* eye, Eigen::Vector3d* look_at) {
  const Eigen::Vector3d up = path.up.normalized();
  switch (path.kind) {
    case PathKind::kOrbit: {
      const double angle = (path.start_deg + path.sweep_deg * s) * M_PI / 180.0;
      // Orbit in the plane through the target perpendicular to `up`, starting from its +z side.
      Eigen::Vector3d ahead = Eigen::Vector3d::UnitZ() - up * up.z();
      if (ahead.norm() < 1e-9) ahead = Eigen::Vector3d::UnitX();
      ahead.normalize();
      const Eigen::Vector3d side = up.cross(ahead);
      *eye = path.target + path.radius * (std::cos(angle) * ahead + std::sin(angle) * side) +
             path.height * up;
      *look_at = path.target;
      return;
    }
    case PathKind::kTruck: {
      *eye = path.start + s * (path.end - path.start);
      *look_at = path.target + (*eye - 0.5 * (path.start + path.end));
      return;
    }
    case PathKind::kPush: {
      *eye = path.start + s * path.push_fraction * (path.target - path.start);
      *look_at = path.target;
      return;
    }
    case PathKind::kWalk: {
      const Eigen::Vector3d ahead = (path.end - path.start).normalized();
      const Eigen::Vector3d side = ahead.cross(up).normalized();
      // Two steps per second-ish: the centre sways once and bobs twice per stride.
      *eye = path.start + s * (path.end - path.start) +
             path.sway * std::sin(2.0 * M_PI * 2.0 * s) * side +
             path.bob * std::sin(2.0 * M_PI * 4.0 * s) * up;
      // The heading stays that of the target from the start; the jitter is added afterwards.
      *look_at = *eye + (path.target - path.start);
      return;
    }
    case PathKind::kDolly: {
      *eye = path.start + s * (path.end - path.start);
      *look_at = path.target;
      return;
    }
    case PathKind::kPanTilt: {
      const Eigen::Vector3d base = (path.target - path.start).normalized();
      const double pan = (s - 0.5) * path.pan_deg * M_PI / 180.0;
      const double tilt = path.tilt_deg * std::sin(2.0 * M_PI * s) * M_PI / 180.0;
      Eigen::Vector3d heading = AxisAngle(up, pan) * base;
      const Eigen::Vector3d right = heading.cross(up).normalized();
      heading = AxisAngle(right, tilt) * heading;
      *eye = path.start;
      *look_at = path.start + heading;
      return;
    }
  }
}

}  // namespace

std::vector<Camera> MakeCameraPath(const PathSpec& path, const Intrinsics& intrinsics,
                                   const std::string& name_prefix) {
  std::vector<Camera> cameras;
  const int count = path.frames > 0 ? path.frames : 0;
  cameras.reserve(count);
  for (int i = 0; i < count; ++i) {
    const double u = count > 1 ? static_cast<double>(i) / (count - 1) : 0.0;
    const double s = path.return_trip ? 1.0 - std::fabs(2.0 * u - 1.0) : u;
    Eigen::Vector3d eye, look_at;
    PathPose(path, s, &eye, &look_at);
    if (path.return_trip) {
      const double back = std::max(0.0, 2.0 * u - 1.0);
      eye += back * path.return_offset;
      look_at += back * path.return_offset;
    }
    Camera camera;
    camera.name = NumberedName(name_prefix, i, 4, ".png");
    camera.width = intrinsics.width;
    camera.height = intrinsics.height;
    camera.K = intrinsics.Matrix(FocalFactor(path, s));
    camera.R = LookAtRotation(eye, look_at, path.up);
    if (path.kind == PathKind::kWalk) camera.R = WalkJitter(path, s) * camera.R;
    camera.t = -camera.R * eye;
    cameras.push_back(camera);
  }
  return cameras;
}

}  // namespace tirn::kit
