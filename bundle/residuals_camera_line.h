// Residuals that hold a camera centre on a straight line: through a fixed anchor point and a
// second camera's centre, or through the centres of two other cameras.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

namespace tirn {

// The centre C = -R^T t of the pose (ax, ay, az, tx, ty, tz), R = Rz(az) Ry(ay) Rx(ax), and its
// derivatives with respect to the six parameters, column by column. Cx never depends on ax.
struct PoseCentre {
  Vec3 centre = Vec3::Zero();
  Eigen::Matrix<double, 3, 6> jacobian = Eigen::Matrix<double, 3, 6>::Zero();
};
PoseCentre CentreOfPose(const double pose[6], bool with_jacobian);

// One coordinate (Axis 0: x, 1: y, 2: z) of a line condition on camera A's centre, weighted by w:
// - anchored (two cameras): w ((C_A - P) - s (C_B - P)), camera A on the line from the anchor P
//   through camera B's centre;
// - three cameras: w ((C_A - C_B) - s (C_C - C_B)), camera A on the line through B and C.
// The index list names the six pose parameters of each camera in turn, then the line parameter s.
// For fixed line ends the best s projects C_A onto the line, and the three coordinates are then
// w times C_A's perpendicular offset from it.
// The gradient appends the camera blocks in order, then s, leaving out only ax in the x
// coordinate. A variable that two positions of the index list name (the same camera as A and as
// B) is appended once, at its first position, with the sum of its partials, so the optimizer,
// which keeps one value per column, sees the true derivative.
template <int Axis, bool ThreeCameras>
class CameraLineTerm : public CSparseFunction {
 public:
  static constexpr int kCameraCount = ThreeCameras ? 3 : 2;
  static constexpr int kIndexCount = 6 * kCameraCount + 1;

  CameraLineTerm() : indices(kIndexCount, 0) {}

  void SetIndices(const int* list) { indices.assign(list, list + kIndexCount); }
  void SetAnchorAndWeight(const Vec3& point, double term_weight)
    requires(!ThreeCameras)
  {
    anchor[0] = point.x();
    anchor[1] = point.y();
    anchor[2] = point.z();
    weight = term_weight;
  }
  void SetWeight(double term_weight)
    requires ThreeCameras
  {
    weight = term_weight;
  }

  double Value(const VecX& x) override;
  void Gradient(const VecX& x, CSparseVector* row) override;

  double cameras[kCameraCount][6] = {};
  double anchor[3] = {0.0, 0.0, 0.0};
  double line_parameter = 0.0;
  double weight = 1.0;
  std::vector<int> indices;

 private:
  void Load(const VecX& x);
};

extern template class CameraLineTerm<0, false>;
extern template class CameraLineTerm<1, false>;
extern template class CameraLineTerm<2, false>;
extern template class CameraLineTerm<0, true>;
extern template class CameraLineTerm<1, true>;
extern template class CameraLineTerm<2, true>;

}  // namespace tirn

// Camera A on the line from a fixed anchor through camera B: 13 indices.
class CameraPosLineConstraintExpressX final : public tirn::CameraLineTerm<0, false> {};
class CameraPosLineConstraintExpressY final : public tirn::CameraLineTerm<1, false> {};
class CameraPosLineConstraintExpressZ final : public tirn::CameraLineTerm<2, false> {};
// Camera A on the line through cameras B and C: 19 indices.
class CameraPosLineConstraintExpressX2 final : public tirn::CameraLineTerm<0, true> {};
class CameraPosLineConstraintExpressY2 final : public tirn::CameraLineTerm<1, true> {};
class CameraPosLineConstraintExpressZ2 final : public tirn::CameraLineTerm<2, true> {};
