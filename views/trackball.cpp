// The arcball of the rotate tool.
#include "views/trackball.h"

#include <Eigen/Geometry>
#include <algorithm>
#include <cmath>

// Maps mouse positions onto a unit sphere and turns the arc between two of them into a rotation.
// SetBounds must come first, since its factors scale pixels to -1..1: a width of 201 gives 0.01,
// so x = 0, 100 and 200 map to -1, 0 and 1. Click stores the start, and each Drag measures from
// that same start, not from the previous position.
void Trackball::SetBounds(int width, int height) {
  // A client one pixel wide would divide by zero; such a view has nothing to drag over anyway.
  width_factor = 1.0f / (static_cast<float>(std::max(width - 1, 1)) * 0.5f);
  height_factor = 1.0f / (static_cast<float>(std::max(height - 1, 1)) * 0.5f);
}

Eigen::Vector3f Trackball::MapToSphere(int x, int y) const {
  const float px = static_cast<float>(x) * width_factor - 1.0f;
  const float py = 1.0f - static_cast<float>(y) * height_factor;
  const float length = px * px + py * py;
  if (length > 1.0f) {
    const float norm = 1.0f / std::sqrt(length);
    return {px * norm, py * norm, 0.0f};
  }
  return {px, py, std::sqrt(1.0f - length)};
}

void Trackball::Click(int x, int y) { start = MapToSphere(x, y); }

Eigen::Vector4f Trackball::Drag(int x, int y) {
  end = MapToSphere(x, y);
  // For unit vectors the cross product has the sine of the angle between them as its length and
  // the dot product is its cosine. Read as a quaternion, that turns by twice the angle: a quarter
  // arc gives half a turn.
  const Eigen::Vector3f perpendicular = start.cross(end);
  if (perpendicular.norm() > 0.00001f) {
    return {perpendicular.x(), perpendicular.y(), perpendicular.z(), start.dot(end)};
  }
  return Eigen::Vector4f::Zero();
}

Eigen::Matrix3d Trackball::RotationFromQuaternion(const Eigen::Vector4f& q) {
  const double x = q[0], y = q[1], z = q[2], w = q[3];
  const double n = x * x + y * y + z * z + w * w;
  const double s = n > 0.0 ? 2.0 / n : 0.0;
  Eigen::Matrix3d r;
  r << 1.0 - s * (y * y + z * z), s * (x * y - w * z), s * (x * z + w * y),
      s * (x * y + w * z), 1.0 - s * (x * x + z * z), s * (y * z - w * x),
      s * (x * z - w * y), s * (y * z + w * x), 1.0 - s * (x * x + y * y);
  return r;
}
