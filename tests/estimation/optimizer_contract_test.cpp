// What every optimizer shares and where they differ: step acceptance on an equal cost.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "estimation/equation_optimizer_lm.h"
#include "estimation/optimizer_lm.h"
#include "estimation/robust_sparse_lm.h"
#include "estimation/sparse_lm.h"
#include "lm_fixtures.h"

using tirn::VecX;

namespace {

// Runs `solve(optimizer, x, cost)` on an optimizer with damping 0 and one iteration, from x0 = 1,
// its printing captured; returns where x0 ended.
template <typename Optimizer, typename Solve>
double AfterOneUndampedIteration(Solve solve) {
  Optimizer optimizer;
  optimizer.lambda = 0.0;
  optimizer.max_iterations = 1;
  VecX x = VecX::Ones(1);
  double cost = 0.0;
  testing::internal::CaptureStdout();
  solve(optimizer, x, cost);
  testing::internal::GetCapturedStdout();
  return x[0];
}

// Runs one optimizer on a problem whose only step from x0 = 1 lands on x0 = -1 at exactly the
// same cost; returns where it ended.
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
                     return AfterOneUndampedIteration<ZEquationOptimizer_LMApproach>(
                         [&](auto& optimizer, VecX& x, double& cost) {
                           optimizer.Solve(terms, x, &cost);
                         });
                   },
                   1.0});
  cases.push_back({"dense cost rejects an equal cost (final step too)",
                   [] {
                     lmtest::MirrorCost cost;
                     return AfterOneUndampedIteration<ZOptimizerLM>(
                         [&](auto& optimizer, VecX& x, double& f) {
                           optimizer.Optimize(&cost, x, &f);
                         });
                   },
                   1.0});
  // The sparse ones accept the mirrored point; their final step back onto x0 = 1 is again an
  // equal cost, which the final step's strict test refuses.
  auto sparse_residual_case = []<typename Optimizer>(Optimizer*) {
    return [] {
      lmtest::MirrorSparseResidual residual;
      std::vector<CSparseFunction*> terms{&residual};
      return AfterOneUndampedIteration<Optimizer>([&](auto& optimizer, VecX& x, double& cost) {
        optimizer.Solve(terms, x, &cost);
      });
    };
  };
  cases.push_back({"sparse residuals accept an equal cost",
                   sparse_residual_case(static_cast<EquationOptimizer_LMSparse*>(nullptr)), -1.0});
  cases.push_back({"robust sparse residuals accept an equal cost",
                   sparse_residual_case(static_cast<EquationRobustOptimizer_LMSparse*>(nullptr)), -1.0});
  cases.push_back({"fixed-variance sparse residuals accept an equal cost",
                   sparse_residual_case(static_cast<EqRobustOptimizer_LMSparse*>(nullptr)), -1.0});
  cases.push_back({"sparse cost terms accept an equal cost",
                   [] {
                     lmtest::MirrorSparseCost term;
                     std::vector<ZSparseAnyScaleFunction*> terms{&term};
                     return AfterOneUndampedIteration<ZSparseOptimizerLM>(
                         [&](auto& optimizer, VecX& x, double& cost) {
                           optimizer.Solve(terms, x, &cost);
                         });
                   },
                   -1.0});
  return cases;
}

}  // namespace

TEST(OptimizerContract, EqualCostAcceptancePerOptimizer) {
  for (const AcceptanceCase& c : AcceptanceCases()) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(c.run(), c.expected_x);
  }
}

TEST(OptimizerContract, AnEqualCostStepCountsAsAcceptedForTheSparseOptimizers) {
  lmtest::MirrorSparseResidual residual;
  std::vector<CSparseFunction*> terms{&residual};
  lmtest::RecordingTerminator observer;
  EquationOptimizer_LMSparse optimizer;
  optimizer.lambda = 0.0;
  optimizer.max_iterations = 3;
  optimizer.terminator = &observer;
  VecX x = VecX::Ones(1);
  double cost = 0.0;
  testing::internal::CaptureStdout();
  optimizer.Solve(terms, x, &cost);
  testing::internal::GetCapturedStdout();
  // The trial mirrors x at the same cost and is accepted (count 2); a step that leaves the cost
  // unchanged also ends the loop, so no further trial follows.
  EXPECT_EQ(observer.counts, (std::vector<int>{2}));
  EXPECT_EQ(optimizer.last_run().accepted, 1);
  EXPECT_EQ(optimizer.last_run().converged, 1);
  EXPECT_EQ(cost, 1.0);
}
