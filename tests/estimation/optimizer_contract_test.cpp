// What every optimizer shares and where they differ: step acceptance on an equal cost, and the end
// of a solve whose cost stalls.
#include <gtest/gtest.h>

#include <functional>
#include <string>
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

// A problem whose cost stalls: 100 + (x0 - 1)^2 from x0 = 1.05, every derivative of the varying
// part reported 100 times too steep, so that each step covers about a hundredth of the way and
// lowers the cost by 5e-7 of it or less. Nothing but a stall rule ends such a solve before its
// iteration count: its cost still changes far beyond rounding.
constexpr double kStallStart = 1.05;
constexpr double kStallSteepness = 100.0;

class SteepResidual : public ZAnyScaleFunction {
 public:
  double Value(const VecX& x) override { return x[0] - 1.0; }
  void Gradient(const VecX& x, VecX& out) override { out[0] = kStallSteepness; }
  void Hessian(const VecX& x, tirn::MatX& out) override {}
};

class SteepCost : public ZAnyScaleFunction {
 public:
  double Value(const VecX& x) override { return 100.0 + (x[0] - 1.0) * (x[0] - 1.0); }
  void Gradient(const VecX& x, VecX& out) override { out[0] = 2.0 * (x[0] - 1.0); }
  void Hessian(const VecX& x, tirn::MatX& out) override { out(0, 0) = 2.0 * kStallSteepness; }
};

class SteepSparseCost : public ZSparseAnyScaleFunction {
 public:
  double Value(const VecX& x) override { return 100.0 + (x[0] - 1.0) * (x[0] - 1.0); }
  void Gradient(const VecX& x, VecX& out) override { out[0] += 2.0 * (x[0] - 1.0); }
  void Hessian(const VecX& x, tirn::MatX& out) override {}
  void AddSparseHessian(const VecX& x, CSparseMatrix& h) override {
    h.At(0, 0) += 2.0 * kStallSteepness;
  }
};

struct StallRun {
  std::vector<int> counts;  // the accepted-step counts the stop rule saw
  double x = 0.0;
};

// Runs one optimizer, set up by `configure`, on the stalling problem with 50 iterations and a stop
// rule that only records.
struct StallCase {
  std::string name;
  std::function<StallRun(const std::function<void(tirn::LMOptimizerFields&)>&)> run;
};

template <typename Optimizer, typename Solve>
StallRun RunStalling(const std::function<void(tirn::LMOptimizerFields&)>& configure, Solve solve) {
  Optimizer optimizer;
  optimizer.max_iterations = 50;
  lmtest::RecordingTerminator observer;
  optimizer.terminator = &observer;
  configure(optimizer);
  VecX x = VecX::Constant(1, kStallStart);
  double cost = 0.0;
  testing::internal::CaptureStdout();
  solve(optimizer, x, cost);
  testing::internal::GetCapturedStdout();
  return {observer.counts, x[0]};
}

std::vector<StallCase> StallCases() {
  using Configure = std::function<void(tirn::LMOptimizerFields&)>;
  std::vector<StallCase> cases;
  cases.push_back({"dense residuals", [](const Configure& configure) {
                     SteepResidual steep;
                     lmtest::LinearResidual floor(VecX::Zero(1), -10.0);
                     std::vector<ZAnyScaleFunction*> terms{&steep, &floor};
                     return RunStalling<ZEquationOptimizer_LMApproach>(
                         configure, [&](auto& o, VecX& x, double& f) { o.Solve(terms, x, &f); });
                   }});
  cases.push_back({"dense cost", [](const Configure& configure) {
                     SteepCost cost;
                     return RunStalling<ZOptimizerLM>(
                         configure, [&](auto& o, VecX& x, double& f) { o.Optimize(&cost, x, &f); });
                   }});
  auto sparse_residual_case = []<typename Optimizer>(Optimizer*) {
    return [](const Configure& configure) {
      lmtest::SparseLinearResidual steep(0, 1.0, 1.0, kStallSteepness);
      lmtest::SparseLinearResidual floor(0, 0.0, -10.0);
      std::vector<CSparseFunction*> terms{&steep, &floor};
      return RunStalling<Optimizer>(configure,
                                    [&](auto& o, VecX& x, double& f) { o.Solve(terms, x, &f); });
    };
  };
  cases.push_back({"sparse residuals",
                   sparse_residual_case(static_cast<EquationOptimizer_LMSparse*>(nullptr))});
  cases.push_back({"robust sparse residuals",
                   sparse_residual_case(static_cast<EquationRobustOptimizer_LMSparse*>(nullptr))});
  cases.push_back({"fixed-variance sparse residuals",
                   sparse_residual_case(static_cast<EqRobustOptimizer_LMSparse*>(nullptr))});
  cases.push_back({"sparse cost terms", [](const Configure& configure) {
                     SteepSparseCost term;
                     std::vector<ZSparseAnyScaleFunction*> terms{&term};
                     return RunStalling<ZSparseOptimizerLM>(
                         configure, [&](auto& o, VecX& x, double& f) { o.Solve(terms, x, &f); });
                   }});
  return cases;
}

}  // namespace

TEST(OptimizerContract, EveryOptimizerEndsAfterTwoStalledStepsInARow) {
  for (const StallCase& c : StallCases()) {
    SCOPED_TRACE(c.name);
    const StallRun stalled =
        c.run([](tirn::LMOptimizerFields& fields) { fields.stalled_cost_fall = 1e-6; });
    EXPECT_EQ(stalled.counts, (std::vector<int>{2, 3}));
    // The final undamped step still follows, and with the steep derivative moves a hair too.
    EXPECT_LT(stalled.x, kStallStart);
    EXPECT_GT(stalled.x, 1.04);

    // With the rule off (as it is unless a caller sets a tolerance), or at a tolerance below these
    // falls, the same solve runs every one of its 50 iterations, each accepted.
    for (double fall : {0.0, 1e-12}) {
      const StallRun running =
          c.run([fall](tirn::LMOptimizerFields& fields) { fields.stalled_cost_fall = fall; });
      EXPECT_EQ(running.counts.size(), 50u) << "tolerance " << fall;
    }
  }
}
