// The spread of the focal variables of a metric adjustment, from its normal matrix.
#include "bundle/focal_spread.h"

#include <cmath>
#include <limits>

#include "bundle/bundle_problem.h"
#include "estimation/sparse_lm.h"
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

// sigma(x_i) / |x_i| for each listed variable: the residuals' variance per degree of freedom
// times entry (i, i) of the inverse normal matrix.
std::vector<double> RelativeSpreads(const MetricBundleProblem& problem, const VecX& x,
                                    const std::vector<int>& variables) {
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
  const double variance =
      EquationOptimizer_LMSparse::ComputeCost(problem.terms, x) / static_cast<double>(rows - columns);
  for (size_t k = 0; k < variables.size(); ++k) {
    const int i = variables[k];
    VecX unit = VecX::Zero(columns);
    unit[i] = 1.0;
    VecX column = VecX::Zero(columns);
    if (!normal.Solve(unit, column) || !(column[i] > 0.0) || x[i] == 0.0) continue;
    spreads[k] = std::sqrt(variance * column[i]) / std::fabs(x[i]);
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
  return RelativeSpreads(problem, problem.Parameters(), {focal}).front();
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
  return RelativeSpreads(problem, problem.Parameters(), focals);
}

}  // namespace tirn
