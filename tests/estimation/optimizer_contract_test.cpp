// What every optimizer shares and where they differ: step acceptance on an equal cost, and the end
// of a solve whose cost stalls.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <string>
#include <utility>
#include <vector>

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

namespace {

// floor^2 + (x0 - 1)^2 from x0 = start, every derivative reported as that of a residual of slope
// `steepness` (exact at 1): each step covers 1 / steepness of the way.
struct StallProblem {
  double steepness;
  double floor;
  double start;
};

class SteepResidual : public ZAnyScaleFunction {
 public:
  explicit SteepResidual(double steepness) : steepness_(steepness) {}
  double Value(const VecX& x) override { return x[0] - 1.0; }
  void Gradient(const VecX& x, VecX& out) override { out[0] = steepness_; }
  void Hessian(const VecX& x, tirn::MatX& out) override {}

 private:
  double steepness_;
};

// The same as one cost with its gradient and Hessian: those of the squared residual above.
class SteepCost : public ZAnyScaleFunction {
 public:
  explicit SteepCost(const StallProblem& p) : p_(p) {}
  double Value(const VecX& x) override {
    return p_.floor * p_.floor + (x[0] - 1.0) * (x[0] - 1.0);
  }
  void Gradient(const VecX& x, VecX& out) override { out[0] = 2.0 * p_.steepness * (x[0] - 1.0); }
  void Hessian(const VecX& x, tirn::MatX& out) override {
    out(0, 0) = 2.0 * p_.steepness * p_.steepness;
  }

 private:
  StallProblem p_;
};

class SteepSparseCost : public ZSparseAnyScaleFunction {
 public:
  explicit SteepSparseCost(const StallProblem& p) : p_(p) {}
  double Value(const VecX& x) override {
    return p_.floor * p_.floor + (x[0] - 1.0) * (x[0] - 1.0);
  }
  void Gradient(const VecX& x, VecX& out) override { out[0] += 2.0 * p_.steepness * (x[0] - 1.0); }
  void Hessian(const VecX& x, tirn::MatX& out) override {}
  void AddSparseHessian(const VecX& x, CSparseMatrix& h) override {
    h.At(0, 0) += 2.0 * p_.steepness * p_.steepness;
  }

 private:
  StallProblem p_;
};

struct StallRun {
  std::vector<int> counts;    // the accepted-step counts the stop rule saw
  std::vector<double> costs;  // the cost after each of those steps
  double x = 0.0;
};

using Configure = std::function<void(tirn::LMOptimizerFields&)>;

// Runs one optimizer, set up by `configure`, on a stall problem with 50 iterations and a stop
// rule that only records.
struct StallCase {
  std::string name;
  std::function<StallRun(const StallProblem&, const Configure&)> run;
};

template <typename Optimizer, typename Solve>
StallRun RunStalling(const StallProblem& problem, const Configure& configure, Solve solve) {
  Optimizer optimizer;
  optimizer.max_iterations = 50;
  lmtest::RecordingTerminator observer;
  optimizer.terminator = &observer;
  configure(optimizer);
  VecX x = VecX::Constant(1, problem.start);
  double cost = 0.0;
  testing::internal::CaptureStdout();
  solve(optimizer, x, cost);
  testing::internal::GetCapturedStdout();
  return {observer.counts, observer.costs, x[0]};
}

std::vector<StallCase> StallCases() {
  std::vector<StallCase> cases;
  cases.push_back({"dense residuals", [](const StallProblem& p, const Configure& configure) {
                     SteepResidual steep(p.steepness);
                     lmtest::LinearResidual floor(VecX::Zero(1), -p.floor);
                     std::vector<ZAnyScaleFunction*> terms{&steep, &floor};
                     return RunStalling<ZEquationOptimizer_LMApproach>(
                         p, configure, [&](auto& o, VecX& x, double& f) { o.Solve(terms, x, &f); });
                   }});
  cases.push_back({"dense cost", [](const StallProblem& p, const Configure& configure) {
                     SteepCost cost(p);
                     return RunStalling<ZOptimizerLM>(p, configure, [&](auto& o, VecX& x, double& f) {
                       o.Optimize(&cost, x, &f);
                     });
                   }});
  auto sparse_residual_case = []<typename Optimizer>(Optimizer*) {
    return [](const StallProblem& p, const Configure& configure) {
      lmtest::SparseLinearResidual steep(0, 1.0, 1.0, p.steepness);
      lmtest::SparseLinearResidual floor(0, 0.0, -p.floor);
      std::vector<CSparseFunction*> terms{&steep, &floor};
      return RunStalling<Optimizer>(p, configure, [&](auto& o, VecX& x, double& f) {
        // The fixed-variance one solves the same costs at a variance of 1.
        if constexpr (requires { o.variance; }) o.variance = 1.0;
        o.Solve(terms, x, &f);
      });
    };
  };
  cases.push_back({"sparse residuals",
                   sparse_residual_case(static_cast<EquationOptimizer_LMSparse*>(nullptr))});
  cases.push_back({"robust sparse residuals",
                   sparse_residual_case(static_cast<EquationRobustOptimizer_LMSparse*>(nullptr))});
  cases.push_back({"fixed-variance sparse residuals",
                   sparse_residual_case(static_cast<EqRobustOptimizer_LMSparse*>(nullptr))});
  cases.push_back({"sparse cost terms", [](const StallProblem& p, const Configure& configure) {
                     SteepSparseCost term(p);
                     std::vector<ZSparseAnyScaleFunction*> terms{&term};
                     return RunStalling<ZSparseOptimizerLM>(
                         p, configure, [&](auto& o, VecX& x, double& f) { o.Solve(terms, x, &f); });
                   }});
  return cases;
}

// The cost fraction and largest parameter move of a stalled step.
Configure StallFraction(double fall, double move) {
  return [fall, move](tirn::LMOptimizerFields& fields) {
    fields.stalled_cost_fall = fall;
    fields.stalled_parameter_move = move;
  };
}

// A parameter move that every step of the stall problems stays within.
constexpr double kAnyMove = 1.0;

}  // namespace

TEST(OptimizerContract, EveryOptimizerEndsAfterTwoStalledStepsInARow) {
  // Each step covers a quarter of the way to a minimum of 100 from 0.05 off, and the model says
  // so: it promises the remaining (x0 - 1)^2, the cost falls by 7/16 of it. Once that is below a
  // millionth of the cost (x0 within 0.01 of 1) two steps in a row end the solve, when any
  // parameter move is allowed.
  const StallProblem problem{4.0, 10.0, 1.05};
  for (const StallCase& c : StallCases()) {
    SCOPED_TRACE(c.name);
    const StallRun stalled = c.run(problem, StallFraction(1e-6, kAnyMove));
    ASSERT_GE(stalled.costs.size(), 4u);
    const size_t n = stalled.costs.size();
    // The last two steps each started within 0.01 of the minimum, the one before did not
    // (steps start from the cost after the step before them).
    EXPECT_LT(stalled.costs[n - 3] - 100.0, 1e-4);
    EXPECT_LT(stalled.costs[n - 2] - 100.0, 1e-4);
    EXPECT_GT(stalled.costs[n - 4] - 100.0, 1e-4);
    EXPECT_EQ(stalled.counts.back(), static_cast<int>(n) + 1);
    // The final undamped step still follows and covers its quarter too.
    const double last = 1.0 + std::sqrt(stalled.costs.back() - 100.0);
    EXPECT_NEAR(stalled.x - 1.0, 0.75 * (last - 1.0), 1e-9);

    // With the rule off, at a tolerance below these falls, or with the parameter moves held to
    // a millionth (these steps still move x0 by up to 2.5e-3), the same solve runs on until
    // rounding or its iteration count ends it.
    const std::pair<double, double> running_rules[] = {
        {0.0, kAnyMove}, {1e-12, kAnyMove}, {1e-6, 1e-6}};
    for (const auto& [fall, move] : running_rules) {
      const StallRun running = c.run(problem, StallFraction(fall, move));
      EXPECT_GT(running.counts.size(), 2 * n) << "tolerance " << fall << ", move " << move;
    }
  }
}

TEST(OptimizerContract, HeavilyDampedStepsFarFromTheMinimumDoNotStall) {
  // An exact model, but a solve that starts damped by 1e5: its first steps cover 1e-5, 1e-4, ...
  // of the way from 1 off and lower the cost of 1e4 by less than a millionth each. The model
  // still promises the whole remaining 1, so the solve goes on to the minimum.
  const StallProblem problem{1.0, 100.0, 2.0};
  const Configure damped = [](tirn::LMOptimizerFields& fields) {
    fields.stalled_cost_fall = 1e-6;
    fields.lambda = 1e5;
  };
  for (const StallCase& c : StallCases()) {
    SCOPED_TRACE(c.name);
    const StallRun run = c.run(problem, damped);
    ASSERT_GE(run.costs.size(), 2u);
    EXPECT_LT(run.costs[0] - 1e4, 1.0);
    EXPECT_GT(run.costs[0] - 1e4, 1.0 - 2e-6 * 1e4);
    EXPECT_NEAR(run.x, 1.0, 1e-6);
  }
}
