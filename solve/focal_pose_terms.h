// What the single-frame focal and pose fits share: the exact first and second derivatives of the
// focal-scaled reprojection error of one known point with respect to a frame's focal scale, Z-Y-X
// Euler angles and translation, the observations a frame gives them, and their prior weights.
#pragma once

#include <Eigen/Core>
#include <vector>

#include "estimation/math_types.h"
#include "estimation/ransac.h"

class VideoFrame;

namespace tirn {

using Vec7 = Eigen::Matrix<double, 7, 1>;
using Mat7 = Eigen::Matrix<double, 7, 7>;

// Unknown order of the focal-and-pose costs: s, ax, ay, az, tx, ty, tz.
inline constexpr int kFocalPoseUnknowns = 7;

// R = Rz(az) Ry(ay) Rx(ax) with its partial derivatives up to second order in the three angles,
// computed once per evaluation so that every observation costs only matrix-vector products.
struct EulerRotationDerivatives {
  EulerRotationDerivatives() = default;
  EulerRotationDerivatives(double ax, double ay, double az) { Set(ax, ay, az); }
  void Set(double ax, double ay, double az);

  Mat3 rotation;
  Mat3 first[3];      // dR / da_i, angles in the order x, y, z
  Mat3 second[3][3];  // d2R / da_i da_j, symmetric in i and j
};

// The seven unknowns of one evaluation, with the rotation's derivatives.
struct FocalPose {
  FocalPose() = default;
  // Reads s, ax, ay, az, tx, ty, tz from x at the given positions (0..6 when null).
  explicit FocalPose(const VecX& x, const int* indices = nullptr);

  double scale = 1.0;
  EulerRotationDerivatives rotation;
  Vec3 translation = Vec3::Zero();
};

// (s Xc / Zc - u, s Yc / Zc - v) with (Xc, Yc, Zc) = R P + t, for the observation (u, v) of the
// point P = (X, Y, Z) of the correspondence.
Vec2 FocalPoseResidual(const FocalPose& pose, const ProjectionCorrespondence& observation);

// Adds the squared residual of one observation to *value and, when given, its exact gradient
// and exact Hessian (including the terms with the second derivatives of the residuals, not the
// Gauss-Newton form) to *gradient and *hessian, in the unknown order s, ax, ay, az, tx, ty, tz.
void AddFocalPoseObservation(const FocalPose& pose, const ProjectionCorrespondence& observation,
                             double* value, Vec7* gradient, Mat7* hessian);

// Value, gradient and Hessian of the sum over a list of observations; `read` turns a list item
// into the correspondence it stands for. Gradient and Hessian are skipped when null.
template <typename List, typename Read>
double SumFocalPoseObservations(const FocalPose& pose, const List& observations, Read read,
                                Vec7* gradient = nullptr, Mat7* hessian = nullptr) {
  double value = 0.0;
  if (gradient != nullptr) gradient->setZero();
  if (hessian != nullptr) hessian->setZero();
  for (const auto& item : observations) {
    AddFocalPoseObservation(pose, read(item), &value, gradient, hessian);
  }
  return value;
}

// The observation a feature gives the focal-variable costs: its coordinates normalised with the
// stored K (before the focal scale) and its track's point. The feature must have a track.
ProjectionCorrespondence FocalPoseObservation(const FeaturePoint& feature);

// The same with the point moved into the coordinates of a camera [R | t].
ProjectionCorrespondence FocalPoseObservation(const FeaturePoint& feature, const Mat3& rotation,
                                              const Vec3& translation);

// Hands a cost's derivatives to an optimizer the way the dense costs do: a gradient whose length
// differs is resized, then overwritten; a Hessian too small for the block is resized, otherwise
// only its leading block is overwritten and the rest keeps what it held.
template <typename Derived>
void WriteCostGradient(const Eigen::MatrixBase<Derived>& gradient, VecX& out) {
  if (out.size() != gradient.size()) out.resize(gradient.size());
  out = gradient;
}

template <typename Derived>
void WriteCostHessian(const Eigen::MatrixBase<Derived>& hessian, MatX& out) {
  const Eigen::Index n = hessian.rows();
  if (out.rows() < n || out.cols() < n) out.resize(n, n);
  out.topLeftCorner(n, n) = hessian;
}

// Every automatic feature of the frame whose track has a point (status 1 or 2), in array order;
// manual features are not used.
std::vector<FeaturePoint*> FeaturesWithPoints(VideoFrame& frame);

// The pose of a frame relative to a reference camera: with [R | t] = [M | d] [Rr | tr],
// M = R Rr^T and d = t - M tr.
struct RelativeMotion {
  Mat3 rotation;
  Vec3 translation;
};
RelativeMotion MotionRelativeTo(const Mat4& pose, const Mat4& reference_pose);

// The weight that makes a prior on a quantity start at strength^2 times a reference cost:
// reference (strength / distance)^2, distance being how far the quantity starts from its target.
// A prior whose distance is 0 (or whose weight is not finite) has no defined weight and is left
// out: the result is then 0.
double StartingPriorWeight(double reference, double strength, double distance);

}  // namespace tirn
