// The reprojection cost of one frame's pose against points held fixed.
#include "pose/residuals_pose.h"

#include "model/match_set.h"

using tirn::MatX;
using tirn::ProjectionParameter;
using tirn::Vec3;
using tirn::VecX;

namespace {

// The unknowns in the order of the parameter vector.
constexpr ProjectionParameter kPoseParameters[6] = {
    ProjectionParameter::kAngleX,       ProjectionParameter::kAngleY,
    ProjectionParameter::kAngleZ,       ProjectionParameter::kTranslationX,
    ProjectionParameter::kTranslationY, ProjectionParameter::kTranslationZ};

}  // namespace

// Identity mapping: unknown i is read from x[i]. Gradient and Hessian write in the fixed order of
// kPoseParameters, so they agree with x only under this mapping.
ZRTSolution_Known3DExpress::ZRTSolution_Known3DExpress() : indices_{0, 1, 2, 3, 4, 5} {}

void ZRTSolution_Known3DExpress::GatherVariables(const VecX& x) {
  double p[6];
  for (int i = 0; i < 6; ++i) p[i] = x[indices_[i]];
  // The sines and cosines are taken once per evaluation, not once per observation.
  projection_.Set(1.0, p[0], p[1], p[2], Vec3(p[3], p[4], p[5]));
}

double ZRTSolution_Known3DExpress::Value(const VecX& x) {
  GatherVariables(x);
  double value = 0.0;
  // The track's point is looked up at each evaluation rather than stored, so every added feature
  // needs a track.
  for (const FeaturePoint* f : observations_)
    value += projection_.SquaredError(f->track->GetPoint(), f->normalized_x, f->normalized_y);
  return value;
}

void ZRTSolution_Known3DExpress::Gradient(const VecX& x, VecX& out) {
  GatherVariables(x);
  // The resize leaves the entries undefined and a vector of the right length still holds old
  // values; both are cleared next because the observations are summed into it.
  if (out.size() != static_cast<Eigen::Index>(indices_.size())) out.resize(6);
  out.setZero();
  for (const FeaturePoint* f : observations_) {
    // The null last argument asks for the gradient alone; Hessian does the reverse.
    projection_.Accumulate(f->track->GetPoint(), f->normalized_x, f->normalized_y, kPoseParameters,
                           6, &out, nullptr);
  }
}

void ZRTSolution_Known3DExpress::Hessian(const VecX& x, MatX& out) {
  GatherVariables(x);
  // Summed in a local matrix of exactly 6 x 6, so a larger caller's matrix keeps its entries
  // outside the leading block.
  MatX h = MatX::Zero(6, 6);
  for (const FeaturePoint* f : observations_) {
    projection_.Accumulate(f->track->GetPoint(), f->normalized_x, f->normalized_y, kPoseParameters,
                           6, nullptr, &h);
  }
  // The upper triangle was filled; mirror it.
  h.triangularView<Eigen::StrictlyLower>() = h.transpose();
  out.topLeftCorner<6, 6>() = h;
}

int32_t ZRTSolution_Known3DExpress::RemoveOutliers(const VecX& x, double pixel_factor,
                                                   double threshold_px) {
  // The projection may still hold the pose of an earlier evaluation, so it is set from x before
  // errors are measured.
  GatherVariables(x);
  std::vector<double> errors;
  errors.reserve(observations_.size());
  // Residuals are in normalised units; pixel_factor converts them. A residual length of 0.002 with
  // a factor of 1500 is 3 pixels.
  for (const FeaturePoint* f : observations_)
    errors.push_back(pixel_factor *
                     projection_.Residual(f->track->GetPoint(), f->normalized_x, f->normalized_y).norm());
  std::vector<FeaturePoint*> kept;
  for (size_t i = 0; i < observations_.size(); ++i)
    if (errors[i] <= threshold_px) kept.push_back(observations_[i]);  // not a number: dropped
  // Counted before the swap, since afterwards the two lists have changed places and the difference
  // would be negative.
  const auto dropped = static_cast<int32_t>(observations_.size() - kept.size());
  observations_.swap(kept);
  return dropped;
}
