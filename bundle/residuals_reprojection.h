// Reprojection residuals of a calibrated, freely moving camera: one x and one y term per
// observation, with the focal length known or scaled by a focal variable, and with the camera
// free or held fixed.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

namespace tirn {

// Camera coordinates (u, v, w) = R P + t of a point P under the pose of Euler angles
// (ax, ay, az), R = Rz(az) Ry(ay) Rx(ax), and their derivatives with respect to
// (ax, ay, az, tx, ty, tz, X, Y, Z), column by column.
struct MetricProjection {
  double u = 0.0;
  double v = 0.0;
  double w = 0.0;
  Eigen::Matrix<double, 3, 9> jacobian;
};

// sin and cos of the three angles, in the order sin ax, cos ax, sin ay, cos ay, sin az, cos az.
void EulerSinesCosines(double ax, double ay, double az, double out6[6]);
// The rotation of the pose from its cached sines and cosines.
Mat3 RotationFromSinesCosines(const double trig6[6]);
// Fills out; the jacobian only when asked for.
void ProjectMetricPoint(const double trig6[6], const double t[3], const double point[3],
                        bool with_jacobian, MetricProjection* out);

// One coordinate (Axis 0: x, 1: y) of the residual (f u / w - o) s, where o is the observed
// normalised coordinate and s the weight. Without a focal variable f is 1 and the index list
// names (ax, ay, az, tx, ty, tz, X, Y, Z); with one it names (f, ax, ..., Z). A fixed camera
// receives its pose once through SetCamera and differentiates only the point (and f), so its six
// camera indices are never read. The gradient appends, in index order, every derivative that is
// not identically zero: the x term never names ty, the y term never tx.
template <int Axis, bool HasFocal, bool FixedCamera>
class MetricReprojectionTerm : public CSparseFunction {
 public:
  static constexpr int kIndexCount = HasFocal ? 10 : 9;

  MetricReprojectionTerm() : indices(kIndexCount, 0) {}

  // Both terms of an observation receive the same pair; each reads its own coordinate.
  void SetObservation(double observed_x, double observed_y, double term_weight) {
    ox = observed_x;
    oy = observed_y;
    weight = term_weight;
  }
  void SetIndices(const int* list) { indices.assign(list, list + kIndexCount); }
  // The first six values: ax, ay, az, tx, ty, tz. Called once, before the first Value.
  void SetCamera(const VecX& camera)
    requires FixedCamera
  {
    angles[0] = camera[0];
    angles[1] = camera[1];
    angles[2] = camera[2];
    translation[0] = camera[3];
    translation[1] = camera[4];
    translation[2] = camera[5];
    EulerSinesCosines(angles[0], angles[1], angles[2], trig);
  }

  double Value(const VecX& x) override;
  void Gradient(const VecX& x, CSparseVector* row) override;

  double f = 1.0;
  double angles[3] = {0.0, 0.0, 0.0};
  double translation[3] = {0.0, 0.0, 0.0};
  double trig[6] = {0.0, 1.0, 0.0, 1.0, 0.0, 1.0};
  double point[3] = {0.0, 0.0, 0.0};
  double ox = 0.0;
  double oy = 0.0;
  double weight = 1.0;
  std::vector<int> indices;

 private:
  static constexpr int kCameraOffset = HasFocal ? 1 : 0;
  static constexpr int kPointOffset = kCameraOffset + 6;
  void Load(const VecX& x);
};

extern template class MetricReprojectionTerm<0, false, false>;
extern template class MetricReprojectionTerm<1, false, false>;
extern template class MetricReprojectionTerm<0, false, true>;
extern template class MetricReprojectionTerm<1, false, true>;
extern template class MetricReprojectionTerm<0, true, false>;
extern template class MetricReprojectionTerm<1, true, false>;
extern template class MetricReprojectionTerm<0, true, true>;
extern template class MetricReprojectionTerm<1, true, true>;

}  // namespace tirn

// Focal length known: normalised coordinates, nine indices.
class Reprojection_XSparseExpress final : public tirn::MetricReprojectionTerm<0, false, false> {};
class Reprojection_YSparseExpress final : public tirn::MetricReprojectionTerm<1, false, false> {};
class ReprojectionFixCam_XSparseExpress final : public tirn::MetricReprojectionTerm<0, false, true> {};
class ReprojectionFixCam_YSparseExpress final : public tirn::MetricReprojectionTerm<1, false, true> {};
// A focal variable scales the projection: ten indices, the focal variable first.
class ReprojectionF_XSparseExpress final : public tirn::MetricReprojectionTerm<0, true, false> {};
class ReprojectionF_YSparseExpress final : public tirn::MetricReprojectionTerm<1, true, false> {};
class ReprojectionFFixCam_XSparseExpress final : public tirn::MetricReprojectionTerm<0, true, true> {};
class ReprojectionFFixCam_YSparseExpress final : public tirn::MetricReprojectionTerm<1, true, true> {};
