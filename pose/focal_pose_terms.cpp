// What the single-frame focal and pose fits share: observations, relative motion, prior weights.
#include "pose/focal_pose_terms.h"

#include <cmath>

#include "base/numeric_helpers.h"
#include "estimation/camera_matrix.h"
#include "model/match_set.h"
#include "model/video_frame.h"

namespace tirn {

// Prepares a frame's data for the focal and pose fits and copies their derivatives out. An
// observation pairs a feature's base normalised coordinates with its track's point, which can be
// moved into a reference camera; MotionRelativeTo expresses a pose against that same camera, so
// the two belong together. StartingPriorWeight scales a prior against the cost at the start of a
// fit.
EulerProjection FocalPoseProjection(const VecX& x, const int* indices) {
  auto at = [&](int k) { return x[indices != nullptr ? indices[k] : k]; };
  EulerProjection projection;
  projection.Set(at(0), at(1), at(2), at(3), Vec3(at(4), at(5), at(6)));
  return projection;
}

void WriteCostGradient(const VecX& gradient, VecX& out) {
  if (out.size() != gradient.size()) out.resize(gradient.size());
  out = gradient;
}

void WriteCostHessian(const MatX& hessian, MatX& out) {
  const Eigen::Index n = hessian.rows();
  // Unlike a conservative resize this drops the old contents, and a larger dimension is given up
  // too: 3 x 9 with n = 7 becomes 7 x 7.
  if (out.rows() < n || out.cols() < n) out.resize(n, n);
  out.topLeftCorner(n, n) = hessian;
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

// Only the point moves; the image pair stays as measured, because the same camera sees the point
// whichever coordinates express it.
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
  // The transpose stands in for the inverse, which holds only while the reference rotation is
  // orthonormal.
  motion.rotation = GetPoseRotation(pose) * reference_rotation.transpose();
  motion.translation =
      GetPoseTranslation(pose) - motion.rotation * GetPoseTranslation(reference_pose);
  return motion;
}

double StartingPriorWeight(double reference, double strength, double distance) {
  if (distance == 0.0) return 0.0;
  // With reference 8, strength 0.5 and distance 0.25 the ratio is 2 and the weight 32; the prior
  // then starts at 32 x 0.25^2 = 2, which is 0.5^2 x 8.
  const double weight = reference * IntegerPower(strength / distance, 2);
  return std::isfinite(weight) ? weight : 0.0;
}

}  // namespace tirn
