// Single-frame fit of the focal scale and pose to the frame's known 3D points: the whole cost with
// its exact derivatives and the routine that fits, prunes once, refits and writes back.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "base/math_types.h"
#include "estimation/feature_point.h"
#include "estimation/residual_interfaces.h"
#include "pose/focal_pose_terms.h"

class StructureMotion;

// Sum over the observations of (s Xc / Zc - xK)^2 + (s Yc / Zc - yK)^2, with (xK, yK) a feature's
// coordinates normalised with the frame's stored K and (Xc, Yc, Zc) = R P + t its track's point
// in the camera, over x = (s, ax, ay, az, tx, ty, tz), R = Rz(az) Ry(ay) Rx(ax). Since the
// effective K is the stored K times diag(s, s, 1), the focal scale is a plain factor of the
// projection and the observations need no refresh while s changes. Entries of x past the
// seventh are ignored. Gradient and Hessian are exact (the Hessian is not the Gauss-Newton
// form), so the dense optimizer runs a damped Newton method on it.
class ZFRTSolution_Known3DExpress : public ZAnyScaleFunction {
 public:
  // The feature must have a track and stay in place while the cost is used.
  void AddObservation(FeaturePoint* feature) { observations_.push_back(feature); }
  void GatherVariables(const tirn::VecX& x) {
    scale_ = x[0];
    projection_ = tirn::FocalPoseProjection(x);
  }

  double Value(const tirn::VecX& x) override;
  // Resizes `out` to 7 when its length differs.
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  // Overwrites the leading 7 x 7 block of `out` (resized only when smaller).
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  // Keeps, in order, the observations whose error sqrt(ex^2 + ey^2) at x is at most the
  // threshold (normalised units; an error that is not a number is dropped) and returns how many
  // were dropped. The features and their tracks are not touched.
  int RemoveOutliers(const tirn::VecX& x, double threshold);

  int ObservationCount() const { return static_cast<int>(observations_.size()); }
  // The plain reprojection sum at x, whatever a derived class adds to the value.
  double ReprojectionSum(const tirn::VecX& x);

 protected:
  double SumObservations(tirn::VecX* gradient, tirn::MatX* hessian) const;

  double scale_ = 1.0;  // the focal scale of the last evaluation
  tirn::EulerProjection projection_;
  std::vector<FeaturePoint*> observations_;
};

// Fits the focal scale and pose of one frame to its automatic features whose track has a point
// (status 1 or 2), starting from `pose` and the frame's focal scale; with `fit_pose_first` the
// pose alone is fitted first (focal scale fixed, no outlier pass, same iteration count). With
// `remove_outliers` the observations above 3.5 times the fitted RMSE are dropped once and the fit
// repeated with a third of the iterations, and after the write-back the tracks whose error in the
// frame exceeds `outlier_factor` times the RMSE are marked outliers. Writes the frame's pose,
// inverse pose and focal scale, refreshes its normalised coordinates and copies the pose into
// `pose`. Returns the final RMSE in pixels, measured with the pixel factor of the starting focal
// scale (|K00| for a positive scale); not a number when the frame has no usable feature. The
// tracks in `left_out` are left out of the fit, not of the marking, when enough observations
// remain (EnoughLeftIn).
double OptimizeFramePoseFocal(StructureMotion* model, int32_t frame_index, tirn::Mat4& pose,
                              bool fit_pose_first, bool remove_outliers, int outlier_factor,
                              int iterations,
                              const std::unordered_set<const MatchSet*>* left_out = nullptr);
