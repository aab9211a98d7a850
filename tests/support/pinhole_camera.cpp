// A frame's ground-truth camera and small rotation helpers.
#include "support/pinhole_camera.h"

#include <Eigen/Geometry>
#include <cmath>

namespace tirn::kit {

// Projects world points into a picture and builds or measures the rotations that place a camera.
// Project applies the pose, then K, then divides by depth, leaving the output untouched when it
// fails. It accepts pixels beyond the border, so callers who care ask InsideImage as well.
bool Camera::Project(const Eigen::Vector3d& world, Eigen::Vector2d* pixel) const {
  const Eigen::Vector3d x = K * ToCamera(world);
  // Written as a negation so that a NaN depth fails too.
  if (!(x.z() > 0.0)) return false;
  *pixel = Eigen::Vector2d(x.x() / x.z(), x.y() / x.z());
  return true;
}

bool Camera::InsideImage(const Eigen::Vector2d& pixel) const {
  // A width of 640 accepts x from -0.5 to just below 639.5.
  return pixel.x() >= -0.5 && pixel.x() < width - 0.5 && pixel.y() >= -0.5 &&
         pixel.y() < height - 0.5;
}

Eigen::Matrix3d LookAtRotation(const Eigen::Vector3d& eye, const Eigen::Vector3d& target,
                               const Eigen::Vector3d& up) {
  const Eigen::Vector3d forward = (target - eye).normalized();
  // `up` must not be parallel to the view, or this product is zero.
  const Eigen::Vector3d right = forward.cross(up).normalized();
  const Eigen::Vector3d down = forward.cross(right);
  Eigen::Matrix3d rotation;
  rotation.row(0) = right.transpose();
  rotation.row(1) = down.transpose();
  rotation.row(2) = forward.transpose();
  return rotation;
}

double RotationAngleDeg(const Eigen::Matrix3d& rotation) {
  // atan2 of sine and cosine keeps precision near 0, where acos of the trace loses it.
  const Eigen::Vector3d axis(rotation(2, 1) - rotation(1, 2), rotation(0, 2) - rotation(2, 0),
                             rotation(1, 0) - rotation(0, 1));
  // Never negative, so the angle lies between 0 and 180.
  const double sine = 0.5 * axis.norm();
  const double cosine = 0.5 * (rotation.trace() - 1.0);
  return std::atan2(sine, cosine) * 180.0 / M_PI;
}

Eigen::Matrix3d AxisAngle(const Eigen::Vector3d& axis, double angle_rad) {
  return Eigen::AngleAxisd(angle_rad, axis.normalized()).toRotationMatrix();
}

}  // namespace tirn::kit
