// The arcball that turns mouse drags over the view into rotations.
#pragma once

#include <Eigen/Core>

class Trackball {
 public:
  // The client size the mouse positions lie in.
  void SetBounds(int width, int height);
  // Starts a drag at (x, y).
  void Click(int x, int y);
  // The rotation from the drag's start to (x, y) as an unnormalised quaternion (x, y, z, w);
  // (0, 0, 0, 0) when the two points hardly differ.
  Eigen::Vector4f Drag(int x, int y);

  // The rotation matrix of a quaternion (x, y, z, w) of any length; zero length gives identity.
  static Eigen::Matrix3d RotationFromQuaternion(const Eigen::Vector4f& q);

  Eigen::Vector3f start = Eigen::Vector3f::Zero();
  Eigen::Vector3f end = Eigen::Vector3f::Zero();
  float width_factor = 0.0f;
  float height_factor = 0.0f;

 private:
  // (x, y) on the unit sphere over the client area, or on its rim outside it.
  Eigen::Vector3f MapToSphere(int x, int y) const;
};
