// The whole reprojection cost of one frame's known points under an Euler-angle rotation, shared by
// the single-frame rotation fits and the fixed-translation fits.
#pragma once

#include <cmath>
#include <initializer_list>
#include <vector>

#include "estimation/euler_projection.h"
#include "estimation/feature_point.h"
#include "estimation/ransac.h"
#include "estimation/residual_interfaces.h"

class VideoFrame;

namespace tirn {

// What the single-frame fits read of their frame: the features whose track has a point (the
// automatic ones in array order, then, when asked, the manual ones), and |K00 x focal scale|,
// which turns normalised errors into pixels.
FeatureList FeaturesWithPoints(VideoFrame& frame, bool include_manual);
double EffectiveFocalLength(const VideoFrame& frame);

// Sum over the observations of (f Nx / Nz - x)^2 + (f Ny / Nz - y)^2, N = R P + t with
// R = Rz(az) Ry(ay) Rx(ax): no weights, no division by the count. The parameter vector holds the
// unknowns listed at construction (a subset of f, ax, ay, az in that order); f not listed is 1
// and t is fixed (0 until SetTranslation). Gradient and Hessian are exact, the Hessian including
// the residual terms (not 2 J^T J), so the optimizer runs a damped Newton method on it.
//
// An observation is either a feature (its normalised pair x', y' against its track's point; the
// cost keeps the pointer, so the feature and its track must outlive it) or a record of image
// x, y and point X, Y, Z held by value. One object serves one evaluation at a time.
template <class Observation>
class EulerReprojectionCost : public ZAnyScaleFunction {
 public:
  void AddObservation(const Observation& observation) { observations_.push_back(observation); }
  const std::vector<Observation>& observations() const { return observations_; }
  int GetFeatureCount() const { return static_cast<int>(observations_.size()); }
  int ParameterCount() const { return static_cast<int>(parameters_.size()); }
  void SetTranslation(double tx, double ty, double tz) { translation_ = Vec3(tx, ty, tz); }

  // Copies the unknowns from x and prepares the rotation and its derivatives.
  void GatherVariables(const VecX& x);
  double Value(const VecX& x) override;
  // Resized to the parameter count when its length differs; zeroed first.
  void Gradient(const VecX& x, VecX& out) override;
  // The leading parameter-count block is replaced; a smaller matrix is enlarged first.
  void Hessian(const VecX& x, MatX& out) override;

  // sqrt(Value(x) / observation count): the RMS residual length (NaN without observations).
  double RootMeanSquare(const VecX& x) { return std::sqrt(Value(x) / GetFeatureCount()); }
  // Length of each observation's residual pair at x, in list order.
  std::vector<double> ResidualLengths(const VecX& x);
  // Keeps, in order, the observations whose residual length e is at most
  // factor sqrt(mean of e^2 over the smallest int(fraction n)). When that trimmed count is 0 the
  // cut is undefined and every observation is kept.
  void RemoveOutliers(const VecX& x, int factor, double fraction);

 protected:
  EulerReprojectionCost(std::initializer_list<ProjectionParameter> parameters);

 private:
  std::vector<ProjectionParameter> parameters_;
  EulerProjection projection_;
  Vec3 translation_ = Vec3::Zero();
  std::vector<Observation> observations_;
};

extern template class EulerReprojectionCost<FeaturePoint*>;
extern template class EulerReprojectionCost<ProjectionCorrespondence>;

}  // namespace tirn
