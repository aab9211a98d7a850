// Pose fit of one frame relative to a reference camera, with a prior that keeps the frame's camera
// centre near the reference camera's.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"
#include "estimation/ransac.h"
#include "estimation/residual_interfaces.h"
#include "pose/focal_pose_terms.h"

class StructureMotion;

// Over x = (ax, ay, az, tx, ty, tz): the sum over copied records (u, v, X, Y, Z) of
// (s Xc / Zc - u)^2 + (s Yc / Zc - v)^2 with (Xc, Yc, Zc) = Rz(az) Ry(ay) Rx(ax) P + t and a fixed
// projection scale s, plus wR |angles - angles0|^2 + wT |t - t0|^2. Exact gradient and exact
// Hessian (not the Gauss-Newton form).
class ZRTVar_3DKnown_SmoothExpress : public ZAnyScaleFunction {
 public:
  void AddObservation(const ProjectionCorrespondence& observation) {
    observations_.push_back(observation);
  }
  void SetPrior(double ax0, double ay0, double az0, double tx0, double ty0, double tz0,
                double projection_scale, double weight_rotation, double weight_translation);
  void GatherVariables(const tirn::VecX& x);

  double Value(const tirn::VecX& x) override;
  // Resizes `out` to 6 when its length differs.
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  // Overwrites the leading 6 x 6 block of `out` (resized only when smaller).
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  // sqrt(data sum / n) without the priors; not a number without observations.
  double ComputeRMSE(const tirn::VecX& x);
  int ObservationCount() const { return static_cast<int>(observations_.size()); }

 private:
  using Vec6 = Eigen::Matrix<double, 6, 1>;
  double SumObservations(tirn::VecX* gradient, tirn::MatX* hessian) const;
  Vec6 PriorDifference(const tirn::VecX& x) const { return x.head<6>() - prior_; }

  tirn::EulerProjection projection_;
  Vec6 prior_ = Vec6::Zero();
  double projection_scale_ = 1.0;
  double weight_rotation_ = 0.0;
  double weight_translation_ = 0.0;
  std::vector<ProjectionCorrespondence> observations_;
};

// Fits the frame's pose as a motion [M | d] relative to `reference_pose` (world to camera, only
// read), starting from the frame's current pose, to its automatic features whose track has a
// point, using their coordinates normalised with the stored K and a projection scale of 1. The
// translation prior has the weight (c / |d|)^2 n / p^2 (p the pixel factor |s K00| / s), so that
// at the start it equals the data sum of n observations off by c pixels each; it is left out
// (weight 0) when the frame's camera centre starts at the reference centre or the weight is not
// finite. Sets the frame's pose to [M' Rref | M' tref + d'] (the inverse pose is not refreshed)
// and returns the error after the fit in pixels, the prior included.
double OptimizeFramePoseRelative(StructureMotion* model, int32_t frame_index,
                                 const tirn::Mat4& reference_pose, double position_strength,
                                 int iterations);
