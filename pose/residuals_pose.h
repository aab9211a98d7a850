// The reprojection cost of one frame's pose against points held fixed.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"
#include "estimation/euler_projection.h"
#include "estimation/feature_point.h"
#include "estimation/residual_interfaces.h"

// A whole cost for ZOptimizerLM over x = (ax, ay, az, tx, ty, tz), the Z-Y-X Euler angles and the
// translation of a world-to-camera pose: the sum over the observations of ex^2 + ey^2 with
// (Xc, Yc, Zc) = R (X, Y, Z) + t, ex = Xc / Zc - x', ey = Yc / Zc - y', x' and y' the feature's
// normalised coordinates (effective K, focal scale included) and X, Y, Z its track's point.
// Gradient and Hessian are exact: the Hessian includes the residuals times their second
// derivatives (it is not 2 J^T J), so far from the solution it need not be positive definite.
// The observations point into the frame's feature arrays, which must not change meanwhile.
class ZRTSolution_Known3DExpress : public ZAnyScaleFunction {
 public:
  ZRTSolution_Known3DExpress();

  void AddObservation(FeaturePoint* feature) { observations_.push_back(feature); }
  int32_t ObservationCount() const { return static_cast<int32_t>(observations_.size()); }

  double Value(const tirn::VecX& x) override;
  // Resized to 6 when its length differs.
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  // The caller's matrix is at least 6 x 6; its leading 6 x 6 block is overwritten.
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  // Keeps, in order, the observations whose pixel error pixel_factor sqrt(ex^2 + ey^2) at x is at
  // most `threshold_px` (an error that is not a number is dropped); returns how many were
  // dropped. The features and their tracks are not changed.
  int32_t RemoveOutliers(const tirn::VecX& x, double pixel_factor, double threshold_px);

 private:
  void GatherVariables(const tirn::VecX& x);

  tirn::EulerProjection projection_;  // the gathered pose, focal multiplier 1
  std::vector<int32_t> indices_;
  std::vector<FeaturePoint*> observations_;
};
