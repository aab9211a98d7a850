// Fundamental matrix of two frames: robust estimate from matches and symmetric-epipolar refinement.
#include "estimation/fundamental_matrix.h"

#include "estimation/fundamental_ransac.h"
#include "estimation/optimizer_lm.h"
#include "estimation/residuals_epipolar.h"

// Estimates a fundamental matrix from matched features by RANSAC and refines a given one with a
// Levenberg-Marquardt optimiser. Both functions read the normalised coordinates of the features,
// not their pixels, and dereference both pointers of each match, which must therefore be set.
FundmentalMatrix EstimateFundamentalMatrixFromMatches(
    const std::vector<FeatureCorrespondence>& matches) {
  std::vector<tirn::Vec2> p1, p2;
  p1.reserve(matches.size());
  p2.reserve(matches.size());
  for (const FeatureCorrespondence& m : matches) {
    p1.emplace_back(m.first->normalized_x, m.first->normalized_y);
    p2.emplace_back(m.second->normalized_x, m.second->normalized_y);
  }
  const tirn::FundamentalRansacResult fit = tirn::FitFundamentalRansac(p1, p2, 2.0, 1.0);
  return FundmentalMatrix(fit.F);  // zero when there is no estimate
}

void RefineFundamentalMatrix(const std::vector<FeatureCorrespondence>& matches, FundmentalMatrix& F) {
  ZEpipolarGeoFullExpress cost;
  for (const FeatureCorrespondence& m : matches)
    cost.AddPair(m.first->normalized_x, m.first->normalized_y, m.second->normalized_x,
                 m.second->normalized_y);
  tirn::VecX f(9);
  // The nine entries are laid out row by row, so k = 5 is F(1, 2); the copy back below must use
  // the same order.
  for (int k = 0; k < 9; ++k) f[k] = F(k / 3, k % 3);
  ZOptimizerLM optimizer;
  optimizer.max_iterations = 30;
  double final_cost = 0.0;
  // F supplies the starting point, and whatever f holds afterwards is written back, without
  // looking at the call's result.
  optimizer.Optimize(&cost, f, &final_cost);
  for (int k = 0; k < 9; ++k) F(k / 3, k % 3) = f[k];
}
