// Dense Levenberg-Marquardt over residual terms: linear fits, convergence, stop and failure paths.
#include <gtest/gtest.h>

#include <memory>
#include <random>

#include <Eigen/Dense>

#include "estimation/equation_optimizer_lm.h"
#include "lm_fixtures.h"
#include "support/derivative_check.h"

using lmtest::ExponentialResidual;
using lmtest::LinearResidual;
using lmtest::RecordingTerminator;
using tirn::MatX;
using tirn::VecX;

namespace {

// Keeps the terms alive while handing out the raw pointers that Solve takes. Growing or moving the
// vectors moves only the pointers, not the terms, so the raw ones stay valid as long as the list
// lives.
struct TermList {
  std::vector<std::unique_ptr<ZAnyScaleFunction>> owned;
  std::vector<ZAnyScaleFunction*> terms;
  void Add(std::unique_ptr<ZAnyScaleFunction> term) {
    // The raw pointer must be taken first: after the move, term is null.
    terms.push_back(term.get());
    owned.push_back(std::move(term));
  }
};

// One term per row of a, so the summed squares are |a x - b|^2; b needs at least as many entries
// as a has rows.
TermList LinearSystem(const MatX& a, const VecX& b) {
  TermList list;
  for (Eigen::Index i = 0; i < a.rows(); ++i) {
    list.Add(std::make_unique<LinearResidual>(a.row(i).transpose(), b[i]));
  }
  return list;
}

// Samples of y = 2 exp(-0.7 t) at t = 0, 0.25, ..., 3.
TermList ExponentialSamples() {
  // Thirteen samples without noise, so the cost is zero up to rounding at the generating
  // parameters (2, -0.7).
  TermList list;
  for (int i = 0; i <= 12; ++i) {
    const double t = 0.25 * i;
    list.Add(std::make_unique<ExponentialResidual>(t, 2.0 * std::exp(-0.7 * t)));
  }
  return list;
}

}  // namespace

TEST(EquationOptimizerLM, OneUndampedStepIsTheLeastSquaresSolution) {
  std::mt19937 random(7);
  std::normal_distribution<double> normal;
  MatX a(20, 4);
  VecX b(20);
  for (Eigen::Index i = 0; i < 20; ++i) {
    for (Eigen::Index j = 0; j < 4; ++j) a(i, j) = normal(random);
    b[i] = normal(random);
  }
  TermList list = LinearSystem(a, b);
  ZEquationOptimizer_LMApproach optimizer;
  // With linear residuals the undamped normal equations are exact, so one step from any start
  // lands on the minimum. Any damping would shorten that step and miss the reference.
  optimizer.lambda = 0.0;
  optimizer.max_iterations = 1;
  VecX x = VecX::Zero(4);
  // A sum of squares cannot be negative, so -1 would reveal a cost that was never written.
  double cost = -1.0;
  // Stop(2) does not stop, so the iterations run out: false, and no final step.
  EXPECT_FALSE(optimizer.Solve(list.terms, x, &cost));

  // QR works on a itself rather than on a^T a, which makes it a reference independent of the
  // normal equations.
  const VecX reference = a.colPivHouseholderQr().solve(b);
  EXPECT_LT((x - reference).norm(), 1e-12 * reference.norm());
  EXPECT_NEAR(cost, (a * reference - b).squaredNorm(), 1e-12);
  EXPECT_EQ(optimizer.lambda, 0.0);  // the field is never written
}

TEST(EquationOptimizerLM, ConvergesOnANonlinearFit) {
  TermList list = ExponentialSamples();
  for (ZAnyScaleFunction* term : list.terms) {
    // Checking the derivatives first separates a faulty fixture from a failure of the optimizer.
    EXPECT_TRUE(tirn::CheckResidualDerivatives(*term, VecX::Constant(2, 0.3), 1e-7));
  }
  ZEquationOptimizer_LMApproach optimizer;
  optimizer.max_iterations = 100;
  VecX x(2);
  x << 1.0, 0.0;
  double cost = 0.0;
  // The return value is not checked here; the fit is judged by the parameters and the cost alone.
  optimizer.Solve(list.terms, x, &cost);
  EXPECT_NEAR(x[0], 2.0, 1e-8);
  EXPECT_NEAR(x[1], -0.7, 1e-8);
  EXPECT_LT(cost, 1e-18);
}

TEST(EquationOptimizerLM, MaximumIterationsZeroLeavesEverything) {
  TermList list = ExponentialSamples();
  ZEquationOptimizer_LMApproach optimizer;
  optimizer.max_iterations = 0;
  VecX x(2);
  x << 1.0, 0.0;
  const VecX start = x;
  double cost = -1.0;
  EXPECT_FALSE(optimizer.Solve(list.terms, x, &cost));
  EXPECT_EQ(x, start);
  // Even with no iteration, the cost at the start must be reported, replacing the -1.
  EXPECT_EQ(cost, ZEquationOptimizer_LMApproach::ComputeCost(list.terms, start));
}

TEST(EquationOptimizerLM, ATerminatorStopTakesTheFinalUndampedStep) {
  VecX start(2);
  start << 1.0, 0.0;

  // Reference: one accepted step and nothing more.
  TermList list = ExponentialSamples();
  ZEquationOptimizer_LMApproach plain;
  plain.max_iterations = 1;
  VecX x_plain = start;
  double cost_plain = 0.0;
  EXPECT_FALSE(plain.Solve(list.terms, x_plain, &cost_plain));

  RecordingTerminator stop_at_once;
  // With one iteration allowed, 2 is the single count the terminator receives, as the check on
  // counts confirms.
  stop_at_once.stop_at = 2;
  ZEquationOptimizer_LMApproach stopped;
  stopped.max_iterations = 1;
  stopped.terminator = &stop_at_once;
  VecX x_stopped = start;
  double cost_stopped = 0.0;
  EXPECT_TRUE(stopped.Solve(list.terms, x_stopped, &cost_stopped));
  EXPECT_EQ(stop_at_once.counts, std::vector<int>{2});
  // Bitwise equality works because both runs do the same arithmetic up to this point. The
  // terminator sees the cost of the accepted step, while Solve reports the cost after the final
  // one.
  EXPECT_EQ(stop_at_once.costs, std::vector<double>{cost_plain});
  // The extra Gauss-Newton step lowered the cost further.
  EXPECT_LT(cost_stopped, cost_plain);
  EXPECT_EQ(cost_stopped, ZEquationOptimizer_LMApproach::ComputeCost(list.terms, x_stopped));
}

TEST(EquationOptimizerLM, AParameterNoResidualReadsBlocksEverySolve) {
  MatX a(3, 3);
  a << 1, 0, 0, 0, 1, 0, 1, 1, 0;  // column 2 is never read: J^T J has a zero diagonal
  const VecX b = VecX::Ones(3);
  TermList list = LinearSystem(a, b);
  ZEquationOptimizer_LMApproach optimizer;
  // The first two unknowns could be fitted alone, so an unchanged x shows that no partial step is
  // taken. At 5 the residuals are 4, 4 and 9, a cost of 113.
  VecX x = VecX::Constant(3, 5.0);
  double cost = 0.0;
  EXPECT_FALSE(optimizer.Solve(list.terms, x, &cost));
  EXPECT_EQ(x, VecX::Constant(3, 5.0));
  EXPECT_EQ(cost, ZEquationOptimizer_LMApproach::ComputeCost(list.terms, x));
}
