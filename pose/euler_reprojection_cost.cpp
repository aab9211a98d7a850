// The whole reprojection cost of one frame's known points under an Euler-angle rotation, shared by
// the single-frame rotation fits and the fixed-translation fits.
#include "pose/euler_reprojection_cost.h"

#include <algorithm>
#include <cmath>

#include "model/match_set.h"
#include "model/video_frame.h"

namespace tirn {

// Evaluates a reprojection cost, its derivatives and its outlier cut over one list of
// observations. Value, Gradient, Hessian and ResidualLengths first call GatherVariables, which
// loads x into the shared projection_, then read each observation into a point and an image pair
// and hand both to that projection. RemoveOutliers works from the lengths and shrinks the list
// that later evaluations sum over. Two free functions serve the callers: one picks the features to
// add, the other gives the factor from normalised units to pixels.
FeatureList FeaturesWithPoints(VideoFrame& frame, bool include_manual) {
  FeatureList list;
  for (FeaturePoint& f : frame.features) {
    // The null test must come first, since HasPoint is called through the pointer. The list holds
    // addresses into the frame's own storage, so it is valid only while that storage stays in
    // place.
    if (f.track != nullptr && f.track->HasPoint()) list.push_back(&f);
  }
  if (!include_manual) return list;
  for (FeaturePoint& f : frame.manual_features) {
    if (f.track != nullptr && f.track->HasPoint()) list.push_back(&f);
  }
  return list;
}

double EffectiveFocalLength(const VideoFrame& frame) {
  return std::fabs(frame.K(0, 0) * frame.focal_scale);
}
namespace {

struct EulerCostObservation {
  Vec3 point;
  double x, y;
};

// The track is dereferenced without a test, so a feature must have one before it is added. Its
// point is read again at every evaluation, so moving the point changes the cost.
EulerCostObservation ReadEulerCostObservation(FeaturePoint* const& feature) {
  const MatchSet& track = *feature->track;
  return {Vec3(track.X, track.Y, track.Z), feature->normalized_x, feature->normalized_y};
}

EulerCostObservation ReadEulerCostObservation(const ProjectionCorrespondence& record) {
  return {Vec3(record.X, record.Y, record.Z), record.x, record.y};
}

}  // namespace

template <class Observation>
EulerReprojectionCost<Observation>::EulerReprojectionCost(
    std::initializer_list<ProjectionParameter> parameters)
    : parameters_(parameters) {}

template <class Observation>
void EulerReprojectionCost<Observation>::GatherVariables(const VecX& x) {
  // An unknown that is not listed keeps its value from here: with only the three angles listed, x
  // = (0.1, 0.2, 0.3) sets the angles and the focal factor stays 1.
  double focal = 1.0, angles[3] = {0.0, 0.0, 0.0};
  for (size_t j = 0; j < parameters_.size(); ++j) {
    const double value = x[static_cast<Eigen::Index>(j)];
    switch (parameters_[j]) {
      case ProjectionParameter::kFocal: focal = value; break;
      case ProjectionParameter::kAngleX: angles[0] = value; break;
      case ProjectionParameter::kAngleY: angles[1] = value; break;
      case ProjectionParameter::kAngleZ: angles[2] = value; break;
      default: break;  // the translation is fixed in these costs
    }
  }
  projection_.Set(focal, angles[0], angles[1], angles[2], translation_);
}

template <class Observation>
double EulerReprojectionCost<Observation>::Value(const VecX& x) {
  GatherVariables(x);
  double sum = 0.0;
  for (const Observation& o : observations_) {
    const EulerCostObservation d = ReadEulerCostObservation(o);
    sum += projection_.SquaredError(d.point, d.x, d.y);
  }
  return sum;
}

template <class Observation>
void EulerReprojectionCost<Observation>::Gradient(const VecX& x, VecX& out) {
  GatherVariables(x);
  const int n = ParameterCount();
  if (out.size() != n) out.resize(n);
  // Accumulate adds each observation's share to out, so values left from an earlier call would
  // otherwise enter the sum.
  out.setZero();
  for (const Observation& o : observations_) {
    const EulerCostObservation d = ReadEulerCostObservation(o);
    projection_.Accumulate(d.point, d.x, d.y, parameters_.data(), n, &out, nullptr);
  }
}

template <class Observation>
void EulerReprojectionCost<Observation>::Hessian(const VecX& x, MatX& out) {
  GatherVariables(x);
  const int n = ParameterCount();
  if (out.rows() < n || out.cols() < n) {
    // Taking the larger size per dimension never shrinks the matrix, and entries outside the block
    // survive: a 3 x 6 matrix with n = 4 becomes 4 x 6.
    out.conservativeResize(std::max<Eigen::Index>(out.rows(), n), std::max<Eigen::Index>(out.cols(), n));
  }
  out.topLeftCorner(n, n).setZero();
  for (const Observation& o : observations_) {
    const EulerCostObservation d = ReadEulerCostObservation(o);
    projection_.Accumulate(d.point, d.x, d.y, parameters_.data(), n, nullptr, &out);
  }
  // The accumulated values are taken from the upper triangle only; this mirrors them so that the
  // block is symmetric.
  for (int j = 0; j < n; ++j) {
    for (int k = j + 1; k < n; ++k) out(k, j) = out(j, k);
  }
}

template <class Observation>
std::vector<double> EulerReprojectionCost<Observation>::ResidualLengths(const VecX& x) {
  GatherVariables(x);
  std::vector<double> lengths;
  lengths.reserve(observations_.size());
  for (const Observation& o : observations_) {
    const EulerCostObservation d = ReadEulerCostObservation(o);
    lengths.push_back(projection_.Residual(d.point, d.x, d.y).norm());
  }
  return lengths;
}

template <class Observation>
void EulerReprojectionCost<Observation>::RemoveOutliers(const VecX& x, int factor,
                                                        double fraction) {
  const std::vector<double> errors = ResidualLengths(x);
  std::vector<double> sorted = errors;
  std::sort(sorted.begin(), sorted.end());
  // The cast rounds down: a fraction of 0.5 over 7 observations gives m = 3.
  const auto m = static_cast<size_t>(fraction * static_cast<double>(errors.size()));
  // Below two observations the trimmed set is empty and 0 / 0 would drop everything.
  if (m == 0) return;
  double sum = 0.0;
  for (size_t i = 0; i < std::min(m, sorted.size()); ++i) sum += sorted[i] * sorted[i];
  // With lengths 1, 1, 2, 10, fraction 0.5 and factor 3, m is 2, the sum is 2 and the cut is 3, so
  // only the 10 goes. Large errors stay out of the mean and cannot raise their own limit.
  const double cut = factor * std::sqrt(sum / static_cast<double>(m));
  std::vector<Observation> kept;
  for (size_t i = 0; i < errors.size(); ++i) {
    // Equality counts as kept, so when the trimmed lengths are all 0 and the cut is 0, the exact
    // observations remain.
    if (errors[i] <= cut) kept.push_back(observations_[i]);
  }
  observations_.swap(kept);
}

// The member templates are defined in this source file, so another observation type needs an
// instantiation here and a matching ReadEulerCostObservation overload.
template class EulerReprojectionCost<FeaturePoint*>;
template class EulerReprojectionCost<ProjectionCorrespondence>;

}  // namespace tirn
