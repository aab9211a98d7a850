// The remove-and-refit passes that the single-frame fits run after their first optimisation.
#pragma once

#include <cmath>
#include <cstdint>

#include "base/math_types.h"
#include "base/printed_text.h"
#include "estimation/optimizer_lm.h"

namespace tirn {

// sqrt(cost / observations) times `pixels`: the RMSE in pixels of a sum-of-squares cost over
// observations in normalised units. Not a number without observations.
template <class Cost>
double ObservationRmse(Cost& cost, const VecX& x, double pixels) {
  return std::sqrt(cost.Value(x) / cost.ObservationCount()) * pixels;
}

// Up to `passes` times: `remove(rmse)` drops the observations it judges outliers at the current
// RMSE and returns how many it dropped; none ends the passes. Otherwise the optimizer runs again
// from x with damping 0.001 and a third of `iterations`, the RMSE is taken again and
// "count:%d again:%.7lf " is printed with the observations left. Ends the line and returns the
// last RMSE.
template <class Cost, class Remove>
double RefitWithoutOutliers(Cost& cost, ZOptimizerLM& optimizer, VecX& x, double pixels,
                            int32_t iterations, int passes, double rmse, const Remove& remove) {
  double final_cost = 0.0;
  for (int pass = 0; pass < passes; ++pass) {
    if (remove(rmse) <= 0) break;
    optimizer.lambda = 0.001;
    optimizer.max_iterations = iterations / 3;
    optimizer.Optimize(&cost, x, &final_cost);
    rmse = ObservationRmse(cost, x, pixels);
    PrintText("count:%d ", cost.ObservationCount());
    PrintText("again:%.7lf ", rmse);
  }
  PrintText("\n");
  return rmse;
}

}  // namespace tirn
