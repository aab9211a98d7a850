// Focal-and-pose costs of one frame with quadratic priors on the focal scale and the pose.
#include "pose/residuals_focal_prior.h"

#include <cmath>

#include "base/numeric_helpers.h"

using tirn::MatX;
using tirn::VecX;

// --- ZFRT_Known3D_FSmoothExpress ---

double ZFRT_Known3D_FSmoothExpress::Value(const VecX& x) {
  // Taken in a statement of its own so that it has finished before scale_ is read; inside one
  // expression C++ would leave the order of the two operands open.
  const double reprojection = ReprojectionSum(x);
  return reprojection + weight_ * IntegerPower(scale_ - f0_, 2);
}

void ZFRT_Known3D_FSmoothExpress::Gradient(const VecX& x, VecX& out) {
  GatherVariables(x);
  VecX gradient;
  SumObservations(&gradient, nullptr);
  // Entry 0 is the focal scale, the only unknown this prior touches. With weight 0.1, f0 = 1 and
  // scale 1.2 it adds 2 * 0.1 * 0.2 = 0.04.
  gradient[0] += 2.0 * weight_ * (scale_ - f0_);
  tirn::WriteCostGradient(gradient, out);
}

void ZFRT_Known3D_FSmoothExpress::Hessian(const VecX& x, MatX& out) {
  GatherVariables(x);
  MatX hessian;
  SumObservations(nullptr, &hessian);
  // The second derivative of the prior is the same at every scale, so f0 does not appear here.
  hessian(0, 0) += 2.0 * weight_;
  tirn::WriteCostHessian(hessian, out);
}

double ZFRT_Known3D_FSmoothExpress::ComputeRMSE(const VecX& x) {
  return std::sqrt(ReprojectionSum(x) / ObservationCount());
}

// --- ZFRT_Known3D_SmoothExpress ---

void ZFRT_Known3D_SmoothExpress::SetPriors(double f0, double ax0, double ay0, double az0,
                                           double tx0, double ty0, double tz0,
                                           double weight_focal, double weight_rotation,
                                           double weight_translation) {
  prior_ << f0, ax0, ay0, az0, tx0, ty0, tz0;
  // Same order as the unknowns: focal scale, three angles, three translations. Value reads only
  // entries 0, 1 and 4, so the repeated entries must stay equal or the cost would disagree with
  // its derivatives.
  weights_ << weight_focal, weight_rotation, weight_rotation, weight_rotation,
      weight_translation, weight_translation, weight_translation;
}

double ZFRT_Known3D_SmoothExpress::SumObservations(VecX* gradient, MatX* hessian) const {
  // Works on the projection_ of the last GatherVariables, so each caller gathers first. The
  // lambda's explicit return type keeps it from copying every record.
  return tirn::SumFocalPoseObservations(
      projection_, observations_,
      [](const ProjectionCorrespondence& o) -> const ProjectionCorrespondence& { return o; },
      gradient, hessian);
}

double ZFRT_Known3D_SmoothExpress::Value(const VecX& x) {
  GatherVariables(x);
  // Angles are subtracted as plain numbers without wrapping: 3.1 against a prior of -3.1 counts as
  // 6.2.
  const Vec7 d = unknowns_ - prior_;
  const double angles = IntegerPower(d[1], 2) + IntegerPower(d[2], 2) + IntegerPower(d[3], 2);
  const double shift = IntegerPower(d[4], 2) + IntegerPower(d[5], 2) + IntegerPower(d[6], 2);
  return SumObservations(nullptr, nullptr) + weights_[0] * IntegerPower(d[0], 2) +
         weights_[1] * angles + weights_[4] * shift;
}

void ZFRT_Known3D_SmoothExpress::Gradient(const VecX& x, VecX& out) {
  GatherVariables(x);
  VecX gradient;
  SumObservations(&gradient, nullptr);
  gradient += 2.0 * weights_.cwiseProduct(unknowns_ - prior_);
  tirn::WriteCostGradient(gradient, out);
}

void ZFRT_Known3D_SmoothExpress::Hessian(const VecX& x, MatX& out) {
  GatherVariables(x);
  MatX hessian;
  SumObservations(nullptr, &hessian);
  // Each prior term involves a single unknown, so only the diagonal changes; positive weights
  // raise it by twice their value.
  hessian.diagonal() += 2.0 * weights_;
  tirn::WriteCostHessian(hessian, out);
}

double ZFRT_Known3D_SmoothExpress::ComputeRMSE(const VecX& x) {
  GatherVariables(x);
  return std::sqrt(SumObservations(nullptr, nullptr) / ObservationCount());
}
