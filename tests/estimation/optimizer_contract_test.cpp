// What every optimizer shares and where they differ: step acceptance on an equal cost.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "estimation/equation_optimizer_lm.h"
#include "estimation/optimizer_lm.h"
#include "lm_fixtures.h"

using tirn::VecX;

namespace {

// Runs one optimizer with damping 0 and one iteration from x0 = 1 on a problem whose only
// step lands on x0 = -1 at exactly the same cost; returns where it ended.
struct AcceptanceCase {
  std::string name;
  std::function<double()> run;
  double expected_x;
};

std::vector<AcceptanceCase> AcceptanceCases() {
  std::vector<AcceptanceCase> cases;
  cases.push_back({"dense residuals reject an equal cost",
                   [] {
                     lmtest::MirrorResidual residual;
                     std::vector<ZAnyScaleFunction*> terms{&residual};
                     ZEquationOptimizer_LMApproach optimizer;
                     optimizer.lambda = 0.0;
                     optimizer.max_iterations = 1;
                     VecX x = VecX::Ones(1);
                     double cost = 0.0;
                     optimizer.Solve(terms, x, &cost);
                     return x[0];
                   },
                   1.0});
  cases.push_back({"dense cost rejects an equal cost (final step too)",
                   [] {
                     lmtest::MirrorCost cost;
                     ZOptimizerLM optimizer;
                     optimizer.lambda = 0.0;
                     optimizer.max_iterations = 1;
                     VecX x = VecX::Ones(1);
                     double f = 0.0;
                     optimizer.Optimize(&cost, x, &f);
                     return x[0];
                   },
                   1.0});
  return cases;
}

}  // namespace

TEST(OptimizerContract, EqualCostAcceptancePerOptimizer) {
  for (const AcceptanceCase& c : AcceptanceCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.expected_x);
  }
}
