// Least-squares solve of residuals that are linear in their unknowns, as the estimators pose it.
#include "estimation/linear_fit.h"

#include "estimation/equation_optimizer_lm.h"

namespace tirn {

VecX SolveLinearResiduals(std::vector<std::unique_ptr<ZAnyScaleFunction>> terms, int unknowns,
                          double* final_cost) {
  std::vector<ZAnyScaleFunction*> raw;
  raw.reserve(terms.size());
  for (const auto& t : terms) raw.push_back(t.get());
  VecX x = VecX::Zero(unknowns);
  ZEquationOptimizer_LMApproach optimizer;
  optimizer.max_iterations = 1;
  optimizer.lambda = 0.0;
  double cost = 0.0;
  optimizer.Solve(raw, x, &cost);
  if (final_cost != nullptr) *final_cost = cost;
  return x;
}

}  // namespace tirn
