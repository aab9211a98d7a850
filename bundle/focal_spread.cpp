// The spread of the focal variables of a metric adjustment, from its normal matrix.
#include "bundle/focal_spread.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "bundle/bundle_problem.h"
#include "estimation/sparse_normal_equations.h"
#include "model/match_set.h"
#include "model/structure_motion.h"

namespace tirn {

namespace {

// Damping relative to each diagonal entry. The adjustment leaves the scale of the scene free
// (every translation and point may grow together), so its normal matrix is singular; this much
// damping makes it factor without changing the variance of a focal variable, which the scale
// does not move, by more than the same fraction.
constexpr double kGaugeDamping = 1e-9;

// The variance of u^T J^T r when the residuals of one track may err together while different
// tracks err independently: the spread over the tracks of their terms a_t = (J_t u) . r_t, the
// rows of each track taken together. The terms are taken about their mean, so that a solution
// short of its minimum (whose terms add up to the gradient) does not count its gradient as
// spread. A track's rows are consecutive and each touches the track's own point, whose variables
// come after every camera variable, so a row's largest column names its track.
double TrackClusteredVariance(const CompressedRowJacobian& jacobian, const VecX& residuals,
                              const VecX& u) {
  const std::vector<int>& starts = jacobian.row_starts();
  const std::vector<int>& columns = jacobian.column_indices();
  const std::vector<double>& values = jacobian.values();
  std::vector<double> terms;
  int track = -1;
  for (int row = 0; row < jacobian.rows(); ++row) {
    double projected = 0.0;
    int last = -1;
    for (int e = starts[static_cast<size_t>(row)]; e < starts[static_cast<size_t>(row) + 1]; ++e) {
      projected += values[static_cast<size_t>(e)] * u[columns[static_cast<size_t>(e)]];
      last = std::max(last, columns[static_cast<size_t>(e)]);
    }
    if (last != track || terms.empty()) {
      terms.push_back(0.0);
      track = last;
    }
    terms.back() += projected * residuals[row];
  }
  if (terms.size() < 2) return 0.0;
  double mean = 0.0;
  for (double a : terms) mean += a;
  mean /= static_cast<double>(terms.size());
  double spread = 0.0;
  for (double a : terms) spread += (a - mean) * (a - mean);
  return spread * static_cast<double>(terms.size()) / static_cast<double>(terms.size() - 1);
}

// sigma(x_i) / |x_i| for each listed variable: the residuals' variance per degree of freedom
// times entry (i, i) of the inverse normal matrix. With `by_track`, also from the residuals
// grouped by track (TrackClusteredVariance of u = N^-1 e_i, scaled by the same degrees of
// freedom), and the larger of the two counts. Both agree when every observation errs on its own;
// a tracker that drifts leaves errors that agree along each track, which the first takes for
// independent noise: over short tracks in small pictures it then found the focal length fixed to
// 1% while it lay 40% off.
std::vector<double> RelativeSpreads(const MetricBundleProblem& problem, const VecX& x,
                                    const std::vector<int>& variables, bool by_track) {
  const double open = std::numeric_limits<double>::infinity();
  std::vector<double> spreads(variables.size(), open);
  const int rows = static_cast<int>(problem.terms.size());
  const int columns = static_cast<int>(x.size());
  if (rows <= columns) return spreads;
  CompressedRowJacobian jacobian(rows, columns);
  jacobian.Fill(problem.terms, x);
  NormalMatrix normal;
  normal.Compute(jacobian, nullptr);
  for (Eigen::Index i = 0; i < columns; ++i) normal.Diagonal(i) *= 1.0 + kGaugeDamping;
  VecX residuals(rows);
  for (int row = 0; row < rows; ++row) residuals[row] = problem.terms[static_cast<size_t>(row)]->Value(x);
  const double degrees = static_cast<double>(rows - columns);
  double cost = 0.0;  // summed in row order, as the adjustments sum it
  for (int row = 0; row < rows; ++row) cost += residuals[row] * residuals[row];
  const double variance = cost / degrees;
  for (size_t k = 0; k < variables.size(); ++k) {
    const int i = variables[k];
    VecX unit = VecX::Zero(columns);
    unit[i] = 1.0;
    VecX column = VecX::Zero(columns);
    if (!normal.Solve(unit, column) || !(column[i] > 0.0) || x[i] == 0.0) continue;
    double focal_variance = variance * column[i];
    if (by_track) {
      const double clustered = TrackClusteredVariance(jacobian, residuals, column) *
                               static_cast<double>(rows) / degrees;
      focal_variance = std::max(focal_variance, clustered);
    }
    spreads[k] = std::sqrt(focal_variance) / std::fabs(x[i]);
  }
  return spreads;
}

TrackEntry SeenTwiceIn(const std::vector<int32_t>& frames, double manual_weight) {
  TrackEntry entry;
  entry.enters = [&frames](const MatchSet& track) {
    return track.CountObservedFrames(frames) >= 2;
  };
  entry.manual_weight = manual_weight;
  return entry;
}

}  // namespace

double SharedFocalSpread(StructureMotion* model, const std::vector<int32_t>& frames) {
  if (frames.size() < 2) return std::numeric_limits<double>::infinity();
  MetricBundleProblem problem(model, frames);
  const int focal = problem.AddSharedFocal(model->focal_scale);
  problem.SetRole(0, {-1, focal, false});
  for (size_t p = 1; p < frames.size(); ++p) {
    problem.SetRole(p, {problem.AddCameraBlock(frames[p], false), focal, false});
  }
  problem.AddTracks(SeenTwiceIn(frames, model->manual_track_weight));
  return RelativeSpreads(problem, problem.Parameters(), {focal}, true).front();
}

std::vector<double> FrameFocalSpreads(StructureMotion* model, const std::vector<int32_t>& frames) {
  if (frames.size() < 2) {
    return std::vector<double>(frames.size(), std::numeric_limits<double>::infinity());
  }
  MetricBundleProblem problem(model, frames);
  std::vector<int> focals = {problem.AddFrameFocal(frames[0])};
  problem.SetRole(0, {-1, focals[0], true});
  for (size_t p = 1; p < frames.size(); ++p) {
    const int block = problem.AddCameraBlock(frames[p], true);
    problem.SetRole(p, {block + 1, block, true});
    focals.push_back(block);
  }
  problem.AddTracks(SeenTwiceIn(frames, 1.0));
  // Each track's errors taken together, as for one focal length: a zoom's focal lengths drift
  // with the tracks as much as one focal length does.
  return RelativeSpreads(problem, problem.Parameters(), focals, true);
}

}  // namespace tirn
