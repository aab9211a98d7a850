// Dense Levenberg-Marquardt over one cost: convergence, final step, gradient fallback, stop rules.
#include <gtest/gtest.h>

#include <cmath>

#include "estimation/optimizer_lm.h"
#include "lm_fixtures.h"
#include "support/derivative_check.h"

using lmtest::ExponentialCost;
using lmtest::RecordingTerminator;
using lmtest::SeparableQuadraticCost;
using tirn::MatX;
using tirn::VecX;

TEST(OptimizerLM, ConvergesOnANonlinearFit) {
  ExponentialCost cost;
  for (int i = 0; i <= 12; ++i) cost.Add(0.25 * i, 2.0 * std::exp(-0.7 * 0.25 * i));
  EXPECT_TRUE(tirn::CheckCostDerivatives(cost, VecX::Constant(2, 0.3), 1e-7, 1e-6, true));
  ZOptimizerLM optimizer;
  optimizer.max_iterations = 100;
  VecX x(2);
  x << 1.0, 0.0;
  double final_cost = -1.0;
  EXPECT_TRUE(optimizer.Optimize(&cost, x, &final_cost));
  EXPECT_NEAR(x[0], 2.0, 1e-8);
  EXPECT_NEAR(x[1], -0.7, 1e-8);
  EXPECT_LT(final_cost, 1e-18);
}

TEST(OptimizerLM, MaximumIterationsZeroStillTakesTheFinalStep) {
  VecX centre(3);
  centre << 1.0, -2.0, 0.5;
  SeparableQuadraticCost cost(centre, VecX::Constant(3, 3.0));
  ZOptimizerLM optimizer;
  optimizer.max_iterations = 0;
  VecX x = VecX::Zero(3);
  double final_cost = -1.0;
  EXPECT_TRUE(optimizer.Optimize(&cost, x, &final_cost));
  EXPECT_LT((x - centre).norm(), 1e-15);  // one Newton step solves a quadratic
  EXPECT_EQ(final_cost, 0.0);
}

TEST(OptimizerLM, AFailedSolveFallsBackToTheScaledGradientStep) {
  // x2 is not in the cost: the Hessian's zero diagonal makes every solve fail, and the
  // diagonal-scaled gradient step moves x0, x1 while x2 moves by g2 / lambda = 0.
  VecX centre(3);
  centre << 1.0, -2.0, 0.0;
  VecX scale(3);
  scale << 1.0, 4.0, 0.0;
  SeparableQuadraticCost cost(centre, scale);
  ZOptimizerLM optimizer;
  VecX x(3);
  x << 0.0, 0.0, 7.0;
  double final_cost = -1.0;
  EXPECT_TRUE(optimizer.Optimize(&cost, x, &final_cost));
  EXPECT_NEAR(x[0], 1.0, 1e-9);
  EXPECT_NEAR(x[1], -2.0, 1e-9);
  EXPECT_EQ(x[2], 7.0);
  EXPECT_LT(final_cost, 1e-18);
}

TEST(OptimizerLM, GradientTerminatorStopsAfterTheFirstStepFromAFlatPoint) {
  // Start one ulp below the minimum of (x - 1)^2: the gradient there is 2.2e-16, below 1e-15.
  // The step lands on the minimum, the rule stops, and only the final step follows:
  // 3 cost evaluations (start, trial, final) instead of 1 + 20 + 1.
  const VecX centre = VecX::Ones(1);
  const VecX start = VecX::Constant(1, std::nextafter(1.0, 0.0));

  SeparableQuadraticCost stopped_cost(centre, VecX::Ones(1));
  ZOptimizerGradTerminator rule;
  rule.threshold = 1e-15;
  ZOptimizerLM stopped;
  stopped.terminator = &rule;
  VecX x = start;
  double final_cost = -1.0;
  stopped.Optimize(&stopped_cost, x, &final_cost);
  EXPECT_EQ(x[0], 1.0);
  EXPECT_EQ(final_cost, 0.0);
  EXPECT_EQ(stopped_cost.value_calls, 3);

  SeparableQuadraticCost running_cost(centre, VecX::Ones(1));
  ZOptimizerLM running;
  x = start;
  running.Optimize(&running_cost, x, &final_cost);
  EXPECT_EQ(running_cost.value_calls, 22);
}

TEST(OptimizerLM, TerminatorSeesConsecutiveCountsAndTheGradientBeforeTheStep) {
  ExponentialCost cost;
  for (int i = 0; i <= 12; ++i) cost.Add(0.25 * i, 2.0 * std::exp(-0.7 * 0.25 * i));
  RecordingTerminator observer;
  ZOptimizerLM optimizer;
  optimizer.max_iterations = 6;
  optimizer.terminator = &observer;
  VecX x(2);
  x << 1.0, 0.0;
  VecX start_gradient(2);
  cost.Gradient(x, start_gradient);
  double final_cost = 0.0;
  optimizer.Optimize(&cost, x, &final_cost);
  ASSERT_FALSE(observer.counts.empty());
  for (size_t k = 0; k < observer.counts.size(); ++k) {
    EXPECT_EQ(observer.counts[k], static_cast<int>(k) + 2);
  }
  EXPECT_DOUBLE_EQ(observer.gradient_norms[0], start_gradient.norm());
  for (size_t k = 1; k < observer.costs.size(); ++k) {
    EXPECT_LT(observer.costs[k], observer.costs[k - 1]);
  }
}
