// Focal-and-pose costs of one frame with quadratic priors that hold the focal scale (and the
// pose) near expected values, for the focal-variable single-frame steps.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/ransac.h"
#include "estimation/residual_interfaces.h"
#include "pose/pose_focal_fit.h"

// The reprojection sum P of ZFRTSolution_Known3DExpress plus w (s - f0)^2. With the
// constructor's weight 0 it is that cost exactly.
class ZFRT_Known3D_FSmoothExpress : public ZFRTSolution_Known3DExpress {
 public:
  void SetFocalPrior(double f0, double weight) {
    f0_ = f0;
    weight_ = weight;
  }

  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  // sqrt(P / n) without the prior; not a number without observations.
  double ComputeRMSE(const tirn::VecX& x);

 private:
  double f0_ = 1.0;
  double weight_ = 0.0;
};

// Reprojection sum over copied records (x, y: coordinates normalised with the stored K; X, Y, Z:
// the point) plus wF (s - f0)^2 + wR |angles - angles0|^2 + wT |t - t0|^2. Each weight
// multiplies its squared difference directly. With the constructor's weights (all 0) it equals
// ZFRTSolution_Known3DExpress over the same observations.
class ZFRT_Known3D_SmoothExpress : public ZAnyScaleFunction {
 public:
  void AddObservation(const ProjectionCorrespondence& observation) {
    observations_.push_back(observation);
  }
  void SetPriors(double f0, double ax0, double ay0, double az0, double tx0, double ty0,
                 double tz0, double weight_focal, double weight_rotation,
                 double weight_translation);
  void GatherVariables(const tirn::VecX& x) {
    unknowns_ = x.head<7>();
    projection_ = tirn::FocalPoseProjection(x);
  }

  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  // sqrt(P / n) without the priors; not a number without observations.
  double ComputeRMSE(const tirn::VecX& x);
  int ObservationCount() const { return static_cast<int>(observations_.size()); }

 private:
  using Vec7 = Eigen::Matrix<double, 7, 1>;
  double SumObservations(tirn::VecX* gradient, tirn::MatX* hessian) const;

  Vec7 unknowns_ = Vec7::Zero();  // of the last evaluation
  tirn::EulerProjection projection_;
  Vec7 prior_ = (Vec7() << 1.0, 0, 0, 0, 0, 0, 0).finished();
  // Per unknown: wF, then wR three times, then wT three times.
  Vec7 weights_ = Vec7::Zero();
  std::vector<ProjectionCorrespondence> observations_;
};
