// Single-frame fit of the focal scale and pose to the frame's known 3D points.
#include "solve/pose_focal_fit.h"

#include <cmath>
#include <cstdio>

#include "model/match_set.h"

using tirn::MatX;
using tirn::VecX;

namespace {

// The shared summing and residual templates read each observation through this, so the value, the
// derivatives and the outlier test all see a feature in the same way.
const auto kReadFocalFitFeature = [](const FeaturePoint* feature) {
  return tirn::FocalPoseObservation(*feature);
};

}  // namespace

double ZFRTSolution_Known3DExpress::SumObservations(VecX* gradient, MatX* hessian) const {
  return tirn::SumFocalPoseObservations(projection_, observations_, kReadFocalFitFeature, gradient,
                                        hessian);
}

// x reaches the sums only through GatherVariables, so every entry point here calls it first;
// without it the sums would use the parameters of an earlier call.
double ZFRTSolution_Known3DExpress::ReprojectionSum(const VecX& x) {
  GatherVariables(x);
  return SumObservations(nullptr, nullptr);
}

double ZFRTSolution_Known3DExpress::Value(const VecX& x) { return ReprojectionSum(x); }

void ZFRTSolution_Known3DExpress::Gradient(const VecX& x, VecX& out) {
  GatherVariables(x);
  VecX gradient;
  SumObservations(&gradient, nullptr);
  tirn::WriteCostGradient(gradient, out);
}

void ZFRTSolution_Known3DExpress::Hessian(const VecX& x, MatX& out) {
  GatherVariables(x);
  MatX hessian;
  SumObservations(nullptr, &hessian);
  tirn::WriteCostHessian(hessian, out);
}

// The threshold is in the units of the residuals, not in pixels; the caller divides by its pixel
// factor. Dropped features leave observations_ for good, so later sums and refits run without
// them.
int ZFRTSolution_Known3DExpress::RemoveOutliers(const VecX& x, double threshold) {
  GatherVariables(x);
  const std::vector<double> errors =
      tirn::ProjectionResidualLengths(projection_, observations_, kReadFocalFitFeature);
  std::vector<FeaturePoint*> kept;
  int removed = 0;
  for (size_t i = 0; i < observations_.size(); ++i) {
    if (errors[i] <= threshold) {
      kept.push_back(observations_[i]);
    } else {
      ++removed;  // also a NaN error
    }
  }
  observations_ = std::move(kept);
  return removed;
}
