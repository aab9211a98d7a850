// A frame's ground-truth camera: x ~ K (R X + t), with R and t mapping world to camera.
#pragma once

#include <Eigen/Geometry>
#include <string>

namespace tirn::kit {

// Pixel coordinates have their origin at the centre of the top-left pixel, x right and y down;
// pixel (i, j) covers [i - 0.5, i + 0.5] x [j - 0.5, j + 0.5]. The camera looks down +z.
struct Camera {
  std::string name;  // picture file name, without folder
  int width = 0;
  int height = 0;
  Eigen::Matrix3d K = Eigen::Matrix3d::Identity();  // [fx, s, cx; 0, fy, cy; 0, 0, 1]
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();

  Eigen::Vector3d Centre() const { return -R.transpose() * t; }
  Eigen::Vector3d ToCamera(const Eigen::Vector3d& world) const { return R * world + t; }
  // False when the point is not in front of the camera (depth <= 0).
  bool Project(const Eigen::Vector3d& world, Eigen::Vector2d* pixel) const;
  bool InsideImage(const Eigen::Vector2d& pixel) const;
};

// World-to-camera rotation of a camera at `eye` looking at `target`, with `up` pointing up in the
// picture (so the camera's y axis, which points down in the picture, is against `up`).
Eigen::Matrix3d LookAtRotation(const Eigen::Vector3d& eye, const Eigen::Vector3d& target,
                               const Eigen::Vector3d& up);

// Rotation angle of a rotation matrix in degrees, accurate for small angles as well.
double RotationAngleDeg(const Eigen::Matrix3d& rotation);

// Rotation by `angle_rad` about the unit vector `axis`.
Eigen::Matrix3d AxisAngle(const Eigen::Vector3d& axis, double angle_rad);

}  // namespace tirn::kit
