// Stop rules: the default cost-ratio rule on its schedule, the gradient-norm rule, the settled-step
// rule and the watch on a stalled cost.
#include <gtest/gtest.h>

#include <cmath>
#include <utility>
#include <vector>

#include "estimation/optimizer_terminator.h"

using tirn::VecX;

TEST(DefaultTerminator, TestsEveryThirdCountAgainstTheRememberedCost) {
  ZDefOptimizerTerminator rule;
  VecX x = VecX::Zero(1);
  VecX g = VecX::Zero(1);
  double cost = 100.0;
  rule.Bind(&x, &cost, &g);
  EXPECT_EQ(rule.last_cost(), 100.0);

  cost = 90.0;  // first accepted step: no test at count 2
  EXPECT_FALSE(rule.Stop(2));
  EXPECT_EQ(rule.last_cost(), 100.0);
  cost = 89.99;  // second: 89.99 / 100 = 0.8999 does not stop and is remembered
  EXPECT_FALSE(rule.Stop(3));
  EXPECT_EQ(rule.last_cost(), 89.99);
  cost = 89.97;
  EXPECT_FALSE(rule.Stop(4));
  cost = 89.965;
  EXPECT_FALSE(rule.Stop(5));
  EXPECT_EQ(rule.last_cost(), 89.99);
  cost = 89.96;  // 89.96 / 89.99 = 0.99967 > 0.9995
  EXPECT_TRUE(rule.Stop(6));
}

TEST(DefaultTerminator, ZeroOverZeroDoesNotStopAndIsRemembered) {
  ZDefOptimizerTerminator rule;
  VecX x = VecX::Zero(1);
  VecX g = VecX::Zero(1);
  double cost = 0.0;
  rule.Bind(&x, &cost, &g);
  EXPECT_FALSE(rule.Stop(3));
  EXPECT_EQ(rule.last_cost(), 0.0);
  EXPECT_FALSE(rule.Stop(6));
}

TEST(DefaultTerminator, ToleranceIsStoredButNotRead) {
  ZDefOptimizerTerminator rule;
  EXPECT_EQ(rule.tolerance(), 1e-20);
  rule.SetTolerance(0.5);
  EXPECT_EQ(rule.tolerance(), 0.5);
  VecX x = VecX::Zero(1);
  VecX g = VecX::Zero(1);
  double cost = 100.0;
  rule.Bind(&x, &cost, &g);
  cost = 99.0;
  EXPECT_FALSE(rule.Stop(3));  // 0.99 does not stop whatever the tolerance
}

TEST(GradientTerminator, StopsOnlyStrictlyBelowItsThresholdWhateverTheCount) {
  ZOptimizerGradTerminator rule;
  EXPECT_EQ(rule.threshold, 2.2204460492503132e-20);
  rule.threshold = 1e-15;
  VecX x = VecX::Zero(2);
  VecX g(2);
  double cost = 1.0;
  rule.Bind(&x, &cost, &g);
  struct Case {
    double g0, g1;
    int count;
    bool stops;
  };
  const Case cases[] = {
      {0.0, 9.9e-16, 2, true},
      {1e-15, 0.0, 2, false},  // norm exactly 1e-15: not below
      {0.0, 0.0, 7, true},
      {1e-3, 0.0, 3, false},
  };
  for (const Case& c : cases) {
    g << c.g0, c.g1;
    EXPECT_EQ(rule.Stop(c.count), c.stops) << c.g0 << ", " << c.g1;
  }
}

TEST(SettledStepTerminator, StopsOnlyWhenBothTheCostAndEveryParameterHaveSettled) {
  struct Case {
    const char* name;
    double cost;
    double x0, x1;  // the parameters after the step, from (1000, 0.01)
    bool stops;
  };
  const Case cases[] = {
      {"a hair off the cost and no move", 100.0 * (1 - 5e-7), 1000.0, 0.01, true},
      // The cost-ratio rule would stop here: the cost fell by 1e-7 while a large parameter
      // still moved by 1e-3 of its size.
      {"a hair off the cost, a large parameter travelling", 100.0 * (1 - 1e-7), 1001.0, 0.01,
       false},
      // A parameter below 1 is measured against 1: 2e-7 absolute is settled, 2e-6 is not.
      {"a small parameter moving by rounding", 100.0, 1000.0, 0.01 + 2e-7, true},
      {"a small parameter moving", 100.0, 1000.0, 0.01 + 2e-6, false},
      {"the cost still falling", 99.9, 1000.0, 0.01, false},
      {"a cost that is not a number", NAN, 1000.0, 0.01, false},
  };
  for (const Case& c : cases) {
    tirn::SettledStepTerminator rule;
    VecX x(2);
    x << 1000.0, 0.01;
    VecX g = VecX::Zero(2);
    double cost = 100.0;
    rule.Bind(&x, &cost, &g);
    cost = c.cost;
    x << c.x0, c.x1;
    EXPECT_EQ(rule.Stop(2), c.stops) << c.name;
  }
}

TEST(SettledStepTerminator, ComparesEachStepWithTheOneBefore) {
  tirn::SettledStepTerminator rule;
  VecX x = VecX::Constant(1, 5.0);
  VecX g = VecX::Zero(1);
  double cost = 10.0;
  rule.Bind(&x, &cost, &g);
  x[0] = 4.0;
  cost = 9.0;
  EXPECT_FALSE(rule.Stop(2));
  EXPECT_EQ(rule.last_cost(), 9.0);
  // Settled against the last step, though far from the start.
  x[0] = 4.0 + 1e-9;
  cost = 9.0 * (1 - 1e-9);
  EXPECT_TRUE(rule.Stop(3));
}

TEST(StalledCostWatch, StopsOnTheSecondStalledStepInARow) {
  // An accepted step from cost `before` to `after` whose model promises `model_fall` along its
  // direction, solved at `damping` in a solve that started at damping 1e-3, moving no parameter
  // by more than `move` of itself; the watch allows moves up to 1e-6.
  struct Step {
    double before, after, model_fall, damping;
    double move = 0.0;
  };
  struct Case {
    const char* name;
    double relative_fall;
    std::vector<Step> steps;
    std::vector<bool> stalled;
  };
  const double kNan = std::nan("");
  const double kInf = HUGE_VAL;
  const Case cases[] = {
      {"two falls below a millionth, the model agreeing", 1e-6,
       {{100.0, 100.0 - 5e-5, 6e-5, 1e-3}, {100.0 - 5e-5, 100.0 - 9e-5, 5e-5, 1e-4}},
       {false, true}},
      {"a large fall between small ones breaks the row", 1e-6,
       {{100.0, 99.99999, 2e-5, 1e-3}, {99.99999, 90.0, 10.0, 1e-4}, {90.0, 90.0 - 1e-6, 2e-6, 1e-5},
        {90.0 - 1e-6, 90.0 - 2e-6, 2e-6, 1e-6}},
       {false, false, false, true}},
      // Heavily damped steps fall by a hair while the model still sees far to go.
      {"the model promises more than the tolerance", 1e-6,
       {{100.0, 100.0 - 5e-5, 1.0, 1e-3}, {100.0, 100.0 - 5e-5, 1.0, 1e-3},
        {100.0, 100.0 - 5e-5, 1e-3, 1e-3}},
       {false, false, false}},
      // A cost that fell by more than 1.5 times the model's promise has a model that underrates
      // its descent.
      {"a fall well beyond the model's", 1e-6,
       {{100.0, 100.0 - 4e-5, 2e-5, 1e-3}, {100.0, 100.0 - 4e-5, 2e-5, 1e-3},
        {100.0, 100.0 - 3e-5, 2.5e-5, 1e-3}, {100.0, 100.0 - 4e-5, 2e-5, 1e-3},
        {100.0, 100.0 - 3e-5, 2.5e-5, 1e-3}, {100.0, 100.0 - 2e-5, 2e-5, 1e-3}},
       {false, false, false, false, false, true}},
      {"a model that keeps falling along the step", 1e-6,
       {{4.0, 4.0, kInf, 1e-3}, {4.0, 4.0, kInf, 1e-3}}, {false, false}},
      // Damped beyond the start, the step's direction may miss a flat valley the model sees.
      {"damping above its start", 1e-6,
       {{4.0, 4.0, 0.0, 1e-2}, {4.0, 4.0, 0.0, 1e3}, {4.0, 4.0, 0.0, 1e-3}, {4.0, 4.0, 0.0, 1e-3}},
       {false, false, false, true}},
      // A fall of exactly the tolerance is no stall (powers of two keep the figures exact).
      {"falls at the tolerance", 0x1p-20,
       {{1024.0, 1024.0 - 0x1p-10, 0.0, 0.0}, {1024.0, 1024.0 - 0x1p-10, 0.0, 0.0}}, {false, false}},
      {"model falls at the tolerance", 0x1p-20,
       {{1024.0, 1024.0, 0x1p-10, 0.0}, {1024.0, 1024.0, 0x1p-10, 0.0}}, {false, false}},
      {"an unchanged cost with no model fall stalls", 1e-6,
       {{4.0, 4.0, 0.0, 1e-3}, {4.0, 4.0, 0.0, 1e-3}}, {false, true}},
      {"a value that is not a number breaks the row", 1e-6,
       {{1.0, 1.0, 0.0, 1e-3}, {kNan, kNan, 0.0, 1e-3}, {1.0, 1.0, 0.0, 1e-3},
        {1.0, 1.0, kNan, 1e-3}, {1.0, 1.0, 0.0, 1e-3}, {1.0, 1.0, 0.0, kNan},
        {1.0, 1.0, 0.0, 1e-3}, {1.0, 1.0, 0.0, 1e-3}},
       {false, false, false, false, false, false, false, true}},
      // Along a flat curved valley the cost falls by a hair while a parameter still travels.
      {"a parameter still moving breaks the row", 1e-6,
       {{100.0, 100.0, 0.0, 1e-3, 1e-6}, {100.0, 100.0, 0.0, 1e-3, 1.5e-5},
        {100.0, 100.0, 0.0, 1e-3, 1e-6}, {100.0, 100.0, 0.0, 1e-3, 2e-6},
        {100.0, 100.0, 0.0, 1e-3, 0.0}, {100.0, 100.0, 0.0, 1e-3, 1e-6}},
       {false, false, false, false, false, true}},
      {"a move that is not a number breaks the row", 1e-6,
       {{1.0, 1.0, 0.0, 1e-3}, {1.0, 1.0, 0.0, 1e-3, kNan}, {1.0, 1.0, 0.0, 1e-3},
        {1.0, 1.0, 0.0, 1e-3}},
       {false, false, false, true}},
      {"no tolerance never stops", 0.0,
       {{4.0, 4.0, 0.0, 1e-3}, {4.0, 4.0, 0.0, 1e-3}, {4.0, 4.0, 0.0, 1e-3}},
       {false, false, false}},
  };
  for (const Case& c : cases) {
    tirn::StalledCostWatch watch(c.relative_fall, 1e-6);
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      EXPECT_EQ(watch.Stalled({s.before, s.after, s.model_fall, s.damping, 1e-3, s.move}),
                c.stalled[i])
          << c.name << ", step " << i + 1;
    }
  }
}

TEST(StalledCostWatch, LargestRelativeMoveOfAStep) {
  struct Case {
    const char* name;
    std::vector<double> from, step;
    double move;
  };
  const Case cases[] = {
      {"large parameters move against their size", {1000.0, -4.0}, {1.0, 0.002}, 1e-3},
      {"small ones against 1", {0.01, 1e-9}, {2e-6, -1e-6}, 2e-6},
      {"the larger of the two", {2.0, 0.0}, {-1.0, 0.25}, 0.5},
      {"no parameters", {}, {}, 0.0},
  };
  for (const Case& c : cases) {
    const VecX from = Eigen::Map<const VecX>(c.from.data(), c.from.size());
    const VecX step = Eigen::Map<const VecX>(c.step.data(), c.step.size());
    EXPECT_DOUBLE_EQ(tirn::LargestRelativeMove(from, step), c.move) << c.name;
  }
  // A move or a magnitude that is not a number, wherever it stands, gives no number.
  VecX from(3), step(3);
  from << 1.0, std::nan(""), 1.0;
  step << 5.0, 0.0, 0.0;
  EXPECT_TRUE(std::isnan(tirn::LargestRelativeMove(from, step)));
  from[1] = 1.0;
  step[2] = HUGE_VAL - HUGE_VAL;
  EXPECT_TRUE(std::isnan(tirn::LargestRelativeMove(from, step)));
}

TEST(StalledCostWatch, ModelFallAlongAStep) {
  struct Case {
    double slope, curvature, fall;
  };
  const Case cases[] = {
      {4.0, 2.0, 2.0},         // slope^2 / (4 curvature)
      {2.0, 1.0, 1.0},         // a full Gauss-Newton step: slope 2 g.dx, curvature g.dx
      {4.0, 0.0, HUGE_VAL},    // no curvature: the model falls without end
      {4.0, -1.0, HUGE_VAL},   // negative curvature likewise
      {0.0, 1.0, 0.0},         // no slope: nothing to gain
      {-1.0, 1.0, 0.0},        // uphill by the model
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tirn::ModelFallAlongStep(c.slope, c.curvature), c.fall)
        << c.slope << ", " << c.curvature;
  }
  EXPECT_TRUE(std::isnan(tirn::ModelFallAlongStep(std::nan(""), 1.0)));
  EXPECT_TRUE(std::isnan(tirn::ModelFallAlongStep(1.0, std::nan(""))));
}
