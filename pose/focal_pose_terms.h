// What the single-frame focal and pose fits share: the focal-scaled reprojection sum of a frame's
// known points over (s, ax, ay, az, tx, ty, tz) with its exact derivatives, the observations a
// frame gives them, and the weights of their priors.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/euler_projection.h"
#include "estimation/feature_point.h"
#include "estimation/ransac.h"

class VideoFrame;

namespace tirn {

// Unknown order of the focal-and-pose costs. A frame's effective K is its stored K times
// diag(s, s, 1), so against coordinates normalised with the stored K the focal scale s is a plain
// factor of the projection.
inline constexpr ProjectionParameter kFocalPoseParameters[7] = {
    ProjectionParameter::kFocal,        ProjectionParameter::kAngleX,
    ProjectionParameter::kAngleY,       ProjectionParameter::kAngleZ,
    ProjectionParameter::kTranslationX, ProjectionParameter::kTranslationY,
    ProjectionParameter::kTranslationZ};

// The projection of (s, ax, ay, az, tx, ty, tz) read from x at the given positions (0..6 when
// null).
EulerProjection FocalPoseProjection(const VecX& x, const int* indices = nullptr);

// Sum over the observations of the squared residual (s Xc / Zc - x, s Yc / Zc - y), `read` turning
// a list item into its correspondence (x, y against the point X, Y, Z). When asked, the exact
// gradient and the exact Hessian (the residual curvature terms included, not 2 J^T J) over the
// first `count` listed unknowns are written into `gradient` (resized to count) and `hessian`
// (count x count, both triangles).
template <typename List, typename Read>
double SumProjectionObservations(const EulerProjection& projection, const List& observations,
                                 Read read, const ProjectionParameter* parameters, int count,
                                 VecX* gradient = nullptr, MatX* hessian = nullptr) {
  if (gradient != nullptr) gradient->setZero(count);
  if (hessian != nullptr) hessian->setZero(count, count);
  double value = 0.0;
  for (const auto& item : observations) {
    const ProjectionCorrespondence& o = read(item);
    const Vec3 point(o.X, o.Y, o.Z);
    if (gradient == nullptr && hessian == nullptr) {
      value += projection.SquaredError(point, o.x, o.y);
    } else {
      value += projection.Accumulate(point, o.x, o.y, parameters, count, gradient, hessian);
    }
  }
  if (hessian != nullptr) {
    hessian->triangularView<Eigen::StrictlyLower>() = hessian->transpose();
  }
  return value;
}

// The same over all seven focal-and-pose unknowns.
template <typename List, typename Read>
double SumFocalPoseObservations(const EulerProjection& projection, const List& observations,
                                Read read, VecX* gradient = nullptr, MatX* hessian = nullptr) {
  return SumProjectionObservations(projection, observations, read, kFocalPoseParameters, 7,
                                   gradient, hessian);
}

// The correspondence a feature gives the focal-variable costs: its coordinates normalised with
// the stored K (before the focal scale) and its track's point. The feature must have a track.
ProjectionCorrespondence FocalPoseObservation(const FeaturePoint& feature);

// The same with the point moved into the coordinates of a camera [R | t].
ProjectionCorrespondence FocalPoseObservation(const FeaturePoint& feature, const Mat3& rotation,
                                              const Vec3& translation);

// The residual length sqrt(ex^2 + ey^2) of every item, in list order.
template <typename List, typename Read>
std::vector<double> ProjectionResidualLengths(const EulerProjection& projection,
                                              const List& observations, Read read) {
  std::vector<double> lengths;
  lengths.reserve(observations.size());
  for (const auto& item : observations) {
    const ProjectionCorrespondence& o = read(item);
    lengths.push_back(projection.Residual(Vec3(o.X, o.Y, o.Z), o.x, o.y).norm());
  }
  return lengths;
}

// Hands a cost's derivatives to an optimizer the way the dense costs do: a gradient whose length
// differs is resized, then overwritten; a Hessian too small for the block is resized, otherwise
// only its leading block is overwritten and the rest keeps what it held.
void WriteCostGradient(const VecX& gradient, VecX& out);
void WriteCostHessian(const MatX& hessian, MatX& out);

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
