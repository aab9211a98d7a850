// Exact first and second derivatives of the focal-scaled reprojection error of one known point.
#include "solve/focal_pose_terms.h"

#include <cmath>

#include "estimation/camera_matrix.h"
#include "model/match_set.h"
#include "model/numeric_helpers.h"
#include "model/video_frame.h"

namespace tirn {

namespace {

using Vec6 = Eigen::Matrix<double, 6, 1>;
using Mat6 = Eigen::Matrix<double, 6, 6>;

// The elementary rotation about one axis and its first and second derivatives in the angle.
struct AxisRotation {
  Mat3 r, d1, d2;
};

AxisRotation RotationAboutX(double a) {
  const double c = std::cos(a), s = std::sin(a);
  AxisRotation m;
  m.r << 1, 0, 0, 0, c, -s, 0, s, c;
  m.d1 << 0, 0, 0, 0, -s, -c, 0, c, -s;
  m.d2 << 0, 0, 0, 0, -c, s, 0, -s, -c;
  return m;
}

AxisRotation RotationAboutY(double a) {
  const double c = std::cos(a), s = std::sin(a);
  AxisRotation m;
  m.r << c, 0, s, 0, 1, 0, -s, 0, c;
  m.d1 << -s, 0, c, 0, 0, 0, -c, 0, -s;
  m.d2 << -c, 0, -s, 0, 0, 0, s, 0, -c;
  return m;
}

AxisRotation RotationAboutZ(double a) {
  const double c = std::cos(a), s = std::sin(a);
  AxisRotation m;
  m.r << c, -s, 0, s, c, 0, 0, 0, 1;
  m.d1 << -s, -c, 0, c, -s, 0, 0, 0, 0;
  m.d2 << -c, s, 0, -s, -c, 0, 0, 0, 0;
  return m;
}

}  // namespace

void EulerRotationDerivatives::Set(double ax, double ay, double az) {
  const AxisRotation x = RotationAboutX(ax);
  const AxisRotation y = RotationAboutY(ay);
  const AxisRotation z = RotationAboutZ(az);
  // The same product order as RotationFromEulerZYX, so both give the same rounding.
  rotation = z.r * (y.r * x.r);
  first[0] = z.r * (y.r * x.d1);
  first[1] = z.r * (y.d1 * x.r);
  first[2] = z.d1 * (y.r * x.r);
  second[0][0] = z.r * (y.r * x.d2);
  second[1][1] = z.r * (y.d2 * x.r);
  second[2][2] = z.d2 * (y.r * x.r);
  second[0][1] = second[1][0] = z.r * (y.d1 * x.d1);
  second[0][2] = second[2][0] = z.d1 * (y.r * x.d1);
  second[1][2] = second[2][1] = z.d1 * (y.d1 * x.r);
}

FocalPose::FocalPose(const VecX& x, const int* indices) {
  auto at = [&](int k) { return x[indices != nullptr ? indices[k] : k]; };
  scale = at(0);
  rotation.Set(at(1), at(2), at(3));
  translation = Vec3(at(4), at(5), at(6));
}

Vec2 FocalPoseResidual(const FocalPose& pose, const ProjectionCorrespondence& o) {
  const Vec3 q = pose.rotation.rotation * Vec3(o.X, o.Y, o.Z) + pose.translation;
  return Vec2(pose.scale * q.x() / q.z() - o.x, pose.scale * q.y() / q.z() - o.y);
}

void AddFocalPoseObservation(const FocalPose& pose, const ProjectionCorrespondence& o,
                             double* value, Vec7* gradient, Mat7* hessian) {
  const Vec3 point(o.X, o.Y, o.Z);
  const Vec3 q = pose.rotation.rotation * point + pose.translation;
  const double s = pose.scale;
  const double u = q.x() / q.z();
  const double v = q.y() / q.z();
  const double ex = s * u - o.x;
  const double ey = s * v - o.y;
  *value += IntegerPower(ex, 2) + IntegerPower(ey, 2);
  if (gradient == nullptr && hessian == nullptr) return;

  // Camera point derivatives over (ax, ay, az, tx, ty, tz): dR/da P for the angles, the unit
  // vectors for the translation.
  Eigen::Matrix<double, 3, 6> jq;
  for (int i = 0; i < 3; ++i) jq.col(i) = pose.rotation.first[i] * point;
  jq.rightCols<3>().setIdentity();
  // The quotient rule for u = Xc / Zc and v = Yc / Zc.
  const Vec6 jz = jq.row(2).transpose();
  const Vec6 du = (jq.row(0).transpose() - u * jz) / q.z();
  const Vec6 dv = (jq.row(1).transpose() - v * jz) / q.z();

  Vec7 jx, jy;  // residual derivatives; s enters as a plain factor of u and v
  jx << u, s * du;
  jy << v, s * dv;
  if (gradient != nullptr) *gradient += 2.0 * (ex * jx + ey * jy);
  if (hessian == nullptr) return;

  // Second derivatives of u and v: the camera point is linear in t, so only the angle block
  // carries d2R / da_i da_j P.
  Mat6 hu = -(du * jz.transpose() + jz * du.transpose()) / q.z();
  Mat6 hv = -(dv * jz.transpose() + jz * dv.transpose()) / q.z();
  for (int i = 0; i < 3; ++i) {
    for (int j = 0; j < 3; ++j) {
      const Vec3 d2 = pose.rotation.second[i][j] * point;
      hu(i, j) += (d2.x() - u * d2.z()) / q.z();
      hv(i, j) += (d2.y() - v * d2.z()) / q.z();
    }
  }
  Mat7 hx = Mat7::Zero();
  Mat7 hy = Mat7::Zero();
  hx.block<1, 6>(0, 1) = du.transpose();
  hx.block<6, 1>(1, 0) = du;
  hx.bottomRightCorner<6, 6>() = s * hu;
  hy.block<1, 6>(0, 1) = dv.transpose();
  hy.block<6, 1>(1, 0) = dv;
  hy.bottomRightCorner<6, 6>() = s * hv;
  *hessian += 2.0 * (jx * jx.transpose() + jy * jy.transpose() + ex * hx + ey * hy);
}

ProjectionCorrespondence FocalPoseObservation(const FeaturePoint& feature) {
  ProjectionCorrespondence o;
  o.x = feature.base_normalized_x;
  o.y = feature.base_normalized_y;
  o.X = feature.track->X;
  o.Y = feature.track->Y;
  o.Z = feature.track->Z;
  return o;
}

ProjectionCorrespondence FocalPoseObservation(const FeaturePoint& feature, const Mat3& rotation,
                                              const Vec3& translation) {
  ProjectionCorrespondence o = FocalPoseObservation(feature);
  const Vec3 moved = rotation * Vec3(o.X, o.Y, o.Z) + translation;
  o.X = moved.x();
  o.Y = moved.y();
  o.Z = moved.z();
  return o;
}

std::vector<FeaturePoint*> FeaturesWithPoints(VideoFrame& frame) {
  std::vector<FeaturePoint*> list;
  for (FeaturePoint& feature : frame.features) {
    if (feature.track != nullptr && feature.track->HasPoint()) list.push_back(&feature);
  }
  return list;
}

RelativeMotion MotionRelativeTo(const Mat4& pose, const Mat4& reference_pose) {
  const Mat3 reference_rotation = GetPoseRotation(reference_pose);
  RelativeMotion motion;
  motion.rotation = GetPoseRotation(pose) * reference_rotation.transpose();
  motion.translation =
      GetPoseTranslation(pose) - motion.rotation * GetPoseTranslation(reference_pose);
  return motion;
}

double StartingPriorWeight(double reference, double strength, double distance) {
  if (distance == 0.0) return 0.0;
  const double weight = reference * IntegerPower(strength / distance, 2);
  return std::isfinite(weight) ? weight : 0.0;
}

}  // namespace tirn
