// The remove-and-refit passes that the single-frame fits run after their first optimisation.
#pragma once

#include <cstdint>
#include <cstdio>

#include "estimation/math_types.h"
#include "estimation/optimizer_lm.h"

namespace tirn {

// Up to `passes` times: `remove(rmse)` drops the observations it judges outliers at the current
// RMSE and returns how many it dropped; none ends the passes. Otherwise the optimizer runs again
// from x with damping 0.001 and a third of `iterations`, `rmse_of(x)` gives the new RMSE and
// "count:%d again:%.7lf " is printed with the observations left. Ends the line and returns the
// last RMSE.
template <class Cost, class Remove, class Rmse>
double RefitWithoutOutliers(Cost& cost, ZOptimizerLM& optimizer, VecX& x, int32_t iterations,
                            int passes, double rmse, const Remove& remove, const Rmse& rmse_of) {
  double final_cost = 0.0;
  for (int pass = 0; pass < passes; ++pass) {
    if (remove(rmse) <= 0) break;
    optimizer.lambda = 0.001;
    optimizer.max_iterations = iterations / 3;
    optimizer.Optimize(&cost, x, &final_cost);
    rmse = rmse_of(x);
    std::printf("count:%d ", cost.ObservationCount());
    std::printf("again:%.7lf ", rmse);
  }
  std::printf("\n");
  return rmse;
}

}  // namespace tirn
