// Plane-to-plane homography: linear and nonlinear estimators, transfer error and the match filter.
#include "estimation/homography.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <memory>

#include "estimation/linear_fit.h"
#include "estimation/optimizer_lm.h"
#include "estimation/residuals_homography.h"

using tirn::VecX;

namespace tirn {

double TransferDistance(const Mat3& H, double x, double y, double x2, double y2) {
  // The scale of H cancels in the divisions by s, so any non-zero multiple of H gives the same
  // distance. The point must not map to infinity (s = 0).
  const double p = H(0, 0) * x + H(0, 1) * y + H(0, 2);
  const double q = H(1, 0) * x + H(1, 1) * y + H(1, 2);
  const double s = H(2, 0) * x + H(2, 1) * y + H(2, 2);
  const double dx = x2 - p / s, dy = y2 - q / s;
  return std::sqrt(dx * dx + dy * dy);
}

}  // namespace tirn

namespace {

double MatchDistance(const tirn::Mat3& H, const FeatureCorrespondence& m) {
  return tirn::TransferDistance(H, m.first->x, m.first->y, m.second->x, m.second->y);
}

// Each pair adds one x and one y residual, so four pairs supply the eight equations for h0 to h7.
// The solver takes ownership of the terms and makes a single undamped step from zero, which is
// enough because the residuals are linear.
HomoTransform EstimateLinear(const std::vector<PointPair>& pairs, double* final_cost = nullptr) {
  std::vector<std::unique_ptr<ZAnyScaleFunction>> terms;
  terms.reserve(2 * pairs.size());
  for (const PointPair& p : pairs) {
    auto rx = std::make_unique<HomoExpressX>();
    rx->SetData(p.x, p.y, p.x2, p.y2);
    terms.push_back(std::move(rx));
    auto ry = std::make_unique<HomoExpressY>();
    ry->SetData(p.x, p.y, p.x2, p.y2);
    terms.push_back(std::move(ry));
  }
  const VecX h = tirn::SolveLinearResiduals(std::move(terms), 8, final_cost);
  HomoTransform H;
  H << h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0;
  return H;
}

double RootMeanCost(HomoNonLinearExpress& cost, const VecX& h) {
  const double n = static_cast<double>(cost.PointCount());
  return std::sqrt(cost.Value(h) / n);
}

// Shared steps of both refinements once the cost is filled.
void Refine(HomoNonLinearExpress& cost, HomoTransform& H, bool print_identity_start) {
  // The optimiser varies only eight entries, so h8 must be scaled to 1 before the others are
  // copied out. The start needs a non-zero h8; a default-constructed, all-zero H would turn into
  // NaN here.
  H *= 1.0 / H(2, 2);
  VecX h(8);
  h << H(0, 0), H(0, 1), H(0, 2), H(1, 0), H(1, 1), H(1, 2), H(2, 0), H(2, 1);
  if (print_identity_start) {
    VecX identity(8);
    identity << 1, 0, 0, 0, 1, 0, 0, 0;
    std::printf("I:%f\n", RootMeanCost(cost, identity));
  }
  std::printf("before:%f\n", RootMeanCost(cost, h));
  ZOptimizerLM optimizer;
  optimizer.max_iterations = 20;
  double final_cost = 0.0;
  optimizer.Optimize(&cost, h, &final_cost);
  std::printf("after:%f\n", RootMeanCost(cost, h));
  H << h[0], h[1], h[2], h[3], h[4], h[5], h[6], h[7], 1.0;
}

}  // namespace

double HomoTransform::TransferRMS(const std::vector<FeatureCorrespondence>& matches) const {
  // Avoids dividing by zero; callers cannot tell this 0 from a perfect fit.
  if (matches.empty()) return 0.0;
  double sum = 0.0;
  for (const FeatureCorrespondence& m : matches) {
    const double d = MatchDistance(*this, m);
    sum += d * d;
  }
  return std::sqrt(sum / static_cast<double>(matches.size()));
}

double HomoTransform::RemoveOutlierMatches(std::vector<FeatureCorrespondence>& matches) const {
  if (matches.empty()) return 0.0;
  std::vector<double> d(matches.size());
  for (size_t i = 0; i < matches.size(); ++i) d[i] = MatchDistance(*this, matches[i]);
  // Sorting works on a copy because d[i] must stay paired with matches[i] for the filter below.
  std::vector<double> sorted = d;
  std::sort(sorted.begin(), sorted.end());
  // The square root of the median distance (not of a squared distance) sets the scale.
  const double s = std::sqrt(sorted[sorted.size() / 2]);
  std::vector<FeatureCorrespondence> kept;
  kept.reserve(matches.size());
  for (size_t i = 0; i < matches.size(); ++i) {
    // With more than half of the pairs mapped exactly, s is 0 and the strict test alone would drop
    // the perfect pairs too.
    if (d[i] < 3.5 * s || d[i] == 0.0) kept.push_back(matches[i]);
  }
  matches.swap(kept);
  return s;
}

HomoTransform EstimateHomographyFromMatches(const std::vector<FeatureCorrespondence>& matches) {
  std::vector<PointPair> pairs;
  pairs.reserve(matches.size());
  // Both feature pointers of every match are dereferenced, so neither may be null.
  for (const FeatureCorrespondence& m : matches)
    pairs.push_back({m.first->x, m.first->y, m.second->x, m.second->y});
  return EstimateLinear(pairs);
}

HomoTransform EstimateHomographyFromPointPairs(const std::vector<PointPair>& pairs,
                                               double* final_cost) {
  return EstimateLinear(pairs, final_cost);
}

void RefineHomographyFromHomogeneousPairs(const std::vector<HomogeneousPointPair>& pairs,
                                          HomoTransform& H) {
  HomoNonLinearExpress cost;
  // AddPoint takes the target pixel first and the homogeneous source after it.
  for (const HomogeneousPointPair& p : pairs) cost.AddPoint(p.x, p.y, p.X, p.Y, p.W);
  Refine(cost, H, false);
}

void RefineHomographyFromPointPairs(const std::vector<PointPair>& pairs, HomoTransform& H) {
  HomoNonLinearExpress cost;
  // The target (x2, y2) goes first and the source follows with weight 1; exchanging them would fit
  // the inverse mapping.
  for (const PointPair& p : pairs) cost.AddPoint(p.x2, p.y2, p.x, p.y, 1.0);
  Refine(cost, H, true);
}
