// Sparse Levenberg-Marquardt: printed texts, bundle-like convergence, untouched parameters,
// solver failures and the fallback step.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include <Eigen/Dense>

#include "estimation/robust_sparse_lm.h"
#include "estimation/sparse_lm.h"
#include "lm_fixtures.h"
#include "support/bundle_like_problem.h"
#include "support/derivative_check.h"

using lmtest::SparseLinearResidual;
using lmtest::SparseQuadraticTerm;
using tirn::MatX;
using tirn::VecX;

namespace {

struct Outcome {
  VecX x;
  double cost = 0.0;
  std::string output;
};

template <typename Optimizer, typename Terms>
Outcome Capture(Optimizer& optimizer, const Terms& terms, VecX x) {
  Outcome run;
  testing::internal::CaptureStdout();
  optimizer.Solve(terms, x, &run.cost);
  std::fflush(stdout);
  run.output = testing::internal::GetCapturedStdout();
  run.x = x;
  return run;
}

std::string Format(const char* format, double a, double b) {
  char text[128];
  std::snprintf(text, sizeof text, format, a, b);
  return text;
}

// a (x1 - x0^2): with a residual a (1 - x0) the banana-shaped valley of Rosenbrock's function.
class ValleyResidual : public CSparseFunction {
 public:
  explicit ValleyResidual(double a) : a_(a) {}
  double Value(const VecX& x) override { return a_ * (x[1] - x[0] * x[0]); }
  void Gradient(const VecX& x, CSparseVector* row) override {
    row->Add(0, -2.0 * a_ * x[0]);
    row->Add(1, a_);
  }

 private:
  double a_;
};

}  // namespace

TEST(SparseLM, PrintedTextsPerOptimizer) {
  // One residual x - 2 from x = 0: f = 4; the damped step reaches 1.998..., cost 3.99e-6; the
  // final undamped step lands on 2.
  SparseLinearResidual residual(0, 1.0, 2.0);
  std::vector<CSparseFunction*> residuals{&residual};
  SparseQuadraticTerm term(0, -1, 2.0, 1.0);
  std::vector<ZSparseAnyScaleFunction*> cost_terms{&term};
  struct Case {
    const char* name;
    std::function<Outcome()> run;
    std::string expected;
  };
  const Case cases[] = {
      {"sum of squares", [&] {
         EquationOptimizer_LMSparse o;
         o.max_iterations = 1;
         return Capture(o, residuals, VecX::Zero(1));
       },
       "f: 4.000000, f_2: 0.000004\nFinal f: 0.000004, f_2: 0.000000\n"},
      {"sum of squares, no iterations", [&] {
         EquationOptimizer_LMSparse o;
         o.max_iterations = 0;
         return Capture(o, residuals, VecX::Zero(1));
       },
       "Final f: 4.000000, f_2: 0.000000\n"},
      {"Huber", [&] {
         EquationRobustOptimizer_LMSparse o;
         o.max_iterations = 1;
         return Capture(o, residuals, VecX::Zero(1));
       },
       "robust: f: 4.000000, f_2: 0.000004\n"},
      {"fixed variance", [&] {
         EqRobustOptimizer_LMSparse o;
         o.max_iterations = 1;
         return Capture(o, residuals, VecX::Zero(1));
       },
       ""},
      {"cost terms", [&] {
         ZSparseOptimizerLM o;
         o.max_iterations = 1;
         return Capture(o, cost_terms, VecX::Zero(1));
       },
       ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Outcome run = c.run();
    EXPECT_EQ(run.output, c.expected);
    EXPECT_NEAR(run.x[0], 2.0, 1e-15);
  }
}

TEST(SparseLM, RejectedStepsMultiplyTheDampingOfTheOriginalDiagonal) {
  // The derivative is reported with the wrong sign: every step climbs. Each rejection restores
  // the diagonal and multiplies lambda by ten, so trial k goes to -2 / (1 + 0.001 10^(k-1)).
  SparseLinearResidual residual(0, 1.0, 2.0, -1.0);
  std::vector<CSparseFunction*> terms{&residual};
  EquationOptimizer_LMSparse optimizer;
  optimizer.max_iterations = 10;  // later trials would be too short to change the cost at all
  const Outcome run = Capture(optimizer, terms, VecX::Zero(1));
  EXPECT_EQ(run.x[0], 0.0);
  EXPECT_EQ(run.cost, 4.0);
  std::string expected;
  double lambda = 0.001;
  for (int k = 0; k < 10; ++k, lambda *= 10.0) {
    const double trial = -2.0 / (1.0 + lambda);
    expected += Format("f: %f, f_2: %f\n", 4.0, (trial - 2.0) * (trial - 2.0));
  }
  expected += Format("Final f: %f, f_2: %f\n", 4.0, 16.0);
  EXPECT_EQ(run.output, expected);
}

TEST(SparseLM, ComputeJacobianKeepsLaterRepeatsAndUnreportedEntries) {
  class Repeating : public CSparseFunction {
   public:
    double Value(const VecX& x) override { return 0.0; }
    void Gradient(const VecX& x, CSparseVector* row) override {
      row->Add(1, 1.0);
      row->Add(1, 3.0);
    }
  } repeating;
  std::vector<CSparseFunction*> terms{&repeating};
  CSparseMatrix jacobian(1, 3, tirn::kSparseGeneral);
  jacobian.At(0, 2) = 5.0;
  EquationOptimizer_LMSparse::ComputeJacobian(jacobian, terms, VecX::Zero(3));
  EXPECT_EQ(jacobian.Get(0, 1), 3.0);
  EXPECT_EQ(jacobian.Get(0, 2), 5.0);
}

TEST(SparseLM, BundleLikeProblemConvergesToTheTruth) {
  tirn::BundleLikeOptions options;
  options.cameras = 12;
  const tirn::BundleLikeProblem problem(options);
  for (size_t k = 0; k < 40; ++k) {
    EXPECT_TRUE(tirn::CheckDerivatives(*problem.terms()[k], problem.start, 1e-7));
  }
  EquationOptimizer_LMSparse optimizer;
  optimizer.max_iterations = 50;
  const Outcome run = Capture(optimizer, problem.terms(), problem.start);
  EXPECT_LT(run.cost, 1e-18);
  EXPECT_LT((run.x - problem.truth).cwiseAbs().maxCoeff(), 1e-8);
  EXPECT_EQ(run.output.find("No Solution"), std::string::npos);
  // Exact observations drive the cost towards underflow, each step a large factor down; the loop
  // ends once a step changes it by nothing against where it started, well before its count.
  EXPECT_EQ(optimizer.last_run().converged, 1);
  EXPECT_LT(optimizer.last_run().iterations, 25);
  // The normal equations keep their pattern: one analysis, one factorisation per iteration.
  EXPECT_EQ(optimizer.last_run().analyses, 1);
  EXPECT_EQ(optimizer.last_run().factorizations, optimizer.last_run().iterations + 1);
}

TEST(SparseLM, AParameterNoResidualTouchesDoesNotChangeConvergence) {
  tirn::BundleLikeOptions options;
  options.cameras = 12;
  const tirn::BundleLikeProblem problem(options);
  const Eigen::Index n = problem.parameter_count();

  EquationOptimizer_LMSparse plain;
  plain.max_iterations = 50;
  const Outcome reference = Capture(plain, problem.terms(), problem.start);

  // The same problem with an extra unknown in the middle of the camera block.
  VecX extended_start(n + 1);
  extended_start << problem.start, 7.5;
  EquationOptimizer_LMSparse extended;
  extended.max_iterations = 50;
  const Outcome run = Capture(extended, problem.terms(), extended_start);
  EXPECT_EQ(run.output.find("No Solution"), std::string::npos) << run.output.substr(0, 200);
  EXPECT_EQ(extended.last_run().failed_solves, 0);
  EXPECT_EQ(extended.last_run().iterations, plain.last_run().iterations);
  EXPECT_LT(run.cost, 1e-18);
  EXPECT_LT((run.x.head(n) - problem.truth).cwiseAbs().maxCoeff(), 1e-8);
  EXPECT_LT((run.x.head(n) - reference.x).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_EQ(run.x[n], 7.5);
}

TEST(SparseLM, CostTermsConvergeToTheDenseSolution) {
  // A smoothing chain: sum w (x_i - c_i)^2 + (x_i - x_{i+1})^2, quadratic, so the minimum is
  // the solution of its (dense) normal equations.
  const int n = 30;
  std::vector<std::unique_ptr<SparseQuadraticTerm>> owned;
  std::vector<ZSparseAnyScaleFunction*> terms;
  MatX h = MatX::Zero(n, n);
  VecX rhs = VecX::Zero(n);
  for (int i = 0; i < n; ++i) {
    const double c = std::sin(0.3 * i);
    owned.push_back(std::make_unique<SparseQuadraticTerm>(i, -1, c, 0.2));
    h(i, i) += 0.4;
    rhs[i] += 0.4 * c;
    if (i + 1 < n) {
      owned.push_back(std::make_unique<SparseQuadraticTerm>(i, i + 1, 0.0, 1.0));
      h(i, i) += 2.0;
      h(i + 1, i + 1) += 2.0;
      h(i, i + 1) -= 2.0;
      h(i + 1, i) -= 2.0;
    }
  }
  for (auto& term : owned) {
    EXPECT_TRUE(tirn::CheckDerivatives(*term, VecX::LinSpaced(n, -1.0, 1.0), 1e-7));
    terms.push_back(term.get());
  }
  const VecX expected = h.ldlt().solve(rhs);
  ZSparseOptimizerLM optimizer;
  VecX x = VecX::Zero(n);
  double cost = 0.0;
  optimizer.Solve(terms, x, &cost);
  EXPECT_LT((x - expected).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_NEAR(cost, ZSparseOptimizerLM::ComputeCost(terms, expected), 1e-14);
}

TEST(SparseLM, AnIndefiniteSystemTakesTheScaledGradientStep) {
  // Hessian diag(-1, 2): not positive definite. Both solves fail; the loop's fallback moves y by
  // g / ((1 + lambda) d) with lambda = 0.001 x 10, and x (gradient 0) not at all.
  SparseQuadraticTerm indefinite(0, -1, 0.0, 0.0);
  indefinite.hessian_ii = -1.0;
  SparseQuadraticTerm healthy(1, -1, 3.0, 1.0);
  std::vector<ZSparseAnyScaleFunction*> terms{&indefinite, &healthy};
  ZSparseOptimizerLM optimizer;
  optimizer.max_iterations = 1;
  VecX start(2);
  start << 0.5, 0.0;
  const Outcome run = Capture(optimizer, terms, start);
  EXPECT_EQ(run.output, "Linear Matrix No Solution!\nNo Solution!\n");
  EXPECT_EQ(run.x[0], 0.5);
  EXPECT_NEAR(run.x[1], 6.0 / (1.01 * 2.0), 1e-15);
}

TEST(RobustFunction, HuberTable) {
  RobustFunction huber;
  const double k = 2.0;
  struct Row {
    double s, rho, weight, weight_derivative;
  };
  const Row rows[] = {
      {0.0, 0.0, 1.0, 0.0},
      {3.0, 3.0, 1.0, 0.0},
      {4.0, 4.0, 1.0, 0.0},  // s = k^2 belongs to the quadratic part
      {16.0, 12.0, 0.5, -1.0 / 64.0},  // |r| = 2k: rho 3k^2, weight 1/2, h = 0.5 + 2 s w' = 0
      {100.0, 36.0, 0.2, -0.5 * 2.0 / 1000.0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.s);
    EXPECT_DOUBLE_EQ(huber.Rho(row.s, k), row.rho);
    EXPECT_DOUBLE_EQ(huber.Weight(row.s, k), row.weight);
    EXPECT_DOUBLE_EQ(huber.WeightDerivative(row.s, k), row.weight_derivative);
  }
  EXPECT_DOUBLE_EQ(0.5 + 2.0 * 16.0 * huber.WeightDerivative(16.0, k), 0.0);
}

TEST(RobustSparseLM, AGrossOutlierPullsTheHuberFitFarLessThanTheLeastSquaresFit) {
  // y = 0.5 t + 1 at t = 0, 0.1, ..., 19.9, one observation off by 50. The threshold, four
  // times the root-mean-square residual, needs enough inliers to fall below the outlier.
  std::vector<std::unique_ptr<CSparseFunction>> owned;
  std::vector<CSparseFunction*> terms;
  class LineResidual : public CSparseFunction {
   public:
    LineResidual(double t, double y) : t_(t), y_(y) {}
    double Value(const VecX& x) override { return x[0] * t_ + x[1] - y_; }
    void Gradient(const VecX& x, CSparseVector* row) override {
      row->Add(0, t_);
      row->Add(1, 1.0);
    }

   private:
    double t_, y_;
  };
  for (int i = 0; i < 200; ++i) {
    const double t = 0.1 * i;
    owned.push_back(std::make_unique<LineResidual>(t, 0.5 * t + 1.0 + (i == 130 ? 50.0 : 0.0)));
    terms.push_back(owned.back().get());
  }
  VecX truth(2);
  truth << 0.5, 1.0;
  EquationOptimizer_LMSparse plain;
  const Outcome least_squares = Capture(plain, terms, VecX::Zero(2));
  EquationRobustOptimizer_LMSparse robust;
  const Outcome huber = Capture(robust, terms, least_squares.x);
  EXPECT_EQ(huber.output.rfind("robust: f: ", 0), 0u);
  const double plain_error = (least_squares.x - truth).norm();
  const double robust_error = (huber.x - truth).norm();
  EXPECT_LT(robust_error, 0.2 * plain_error);
  EXPECT_LT(robust.threshold, 1e20);  // left at its last value
}

TEST(RobustSparseLM, FixedVarianceReportsTheCostDividedByTheVariance) {
  std::vector<std::unique_ptr<SparseLinearResidual>> owned;
  std::vector<CSparseFunction*> terms;
  for (int i = 0; i < 6; ++i) {
    owned.push_back(std::make_unique<SparseLinearResidual>(i % 3, 1.0 + i, 0.3 * i * i));
    terms.push_back(owned.back().get());
  }
  EquationOptimizer_LMSparse plain;
  const Outcome reference = Capture(plain, terms, VecX::Zero(3));
  EqRobustOptimizer_LMSparse scaled;
  const Outcome run = Capture(scaled, terms, VecX::Zero(3));
  // Both stop once a step changes their cost by rounding only, which the different scales of the
  // two costs may reach one iteration apart.
  EXPECT_LT((run.x - reference.x).norm(), 1e-11);
  EXPECT_NEAR(run.cost * 9.0, reference.cost, 1e-12 * reference.cost);
  EXPECT_DOUBLE_EQ(scaled.ComputeCost(terms, run.x) * 9.0,
                   EquationOptimizer_LMSparse::ComputeCost(terms, run.x));
}

TEST(SparseLM, ASettledStepRuleFollowsAFlatCurvedValleyToItsMinimum) {
  // Rosenbrock's valley, scaled down beside a residual of 10 that no step changes: every step
  // lowers the cost by far less than 0.05%, so the cost-ratio rule stops after two steps while
  // the point is still at the valley's far end.
  ValleyResidual valley(0.1);
  SparseLinearResidual toward_one(0, -0.01, -0.01);  // 0.01 (1 - x0)
  SparseLinearResidual constant(0, 0.0, -10.0);
  const std::vector<CSparseFunction*> terms{&valley, &toward_one, &constant};
  VecX start(2);
  start << -1.2, 1.0;

  // The cost-ratio rule alone ends the first solve; the second keeps the watch on a stalled
  // cost, which must not end it in the valley, where each step lowers the cost by less than a
  // millionth of it.
  EquationOptimizer_LMSparse cost_ratio;
  cost_ratio.max_iterations = 200;
  cost_ratio.damping_update = tirn::DampingUpdate::kGainRatio;
  cost_ratio.stalled_cost_fall = 0.0;
  const Outcome stopped = Capture(cost_ratio, terms, start);
  EXPECT_GT((stopped.x - VecX::Ones(2)).norm(), 0.5);

  tirn::SettledStepTerminator settled;
  EquationOptimizer_LMSparse followed;
  followed.max_iterations = 200;
  followed.damping_update = tirn::DampingUpdate::kGainRatio;
  followed.terminator = &settled;
  followed.stalled_cost_fall = 1e-6;
  const Outcome run = Capture(followed, terms, start);
  EXPECT_LT((run.x - VecX::Ones(2)).cwiseAbs().maxCoeff(), 1e-3) << run.x.transpose();
  EXPECT_NEAR(run.cost, 100.0, 1e-9);
  EXPECT_LT(followed.last_run().iterations, 200);
}

TEST(SparseLM, AStalledCostDoesNotEndASolveWhoseParametersStillTravelAlongAValley) {
  // The same valley beside a residual of 100, solved from a damping of 1 that no later step
  // exceeds: from the start every step lowers the cost by less than a millionth of it, with the
  // model agreeing, while the point still has most of its way to go. With the stop on, on the cost
  // alone the watch ends the solve there; paired with the parameters' moves (the default move) it
  // lets the settled-step rule follow the valley to its minimum.
  ValleyResidual valley(0.1);
  SparseLinearResidual toward_one(0, -0.01, -0.01);
  SparseLinearResidual constant(0, 0.0, -100.0);
  const std::vector<CSparseFunction*> terms{&valley, &toward_one, &constant};
  VecX start(2);
  start << -1.2, 1.0;
  const auto solve = [&](double parameter_move) {
    tirn::SettledStepTerminator settled;
    EquationOptimizer_LMSparse optimizer;
    optimizer.max_iterations = 200;
    optimizer.lambda = 1.0;
    optimizer.damping_update = tirn::DampingUpdate::kGainRatio;
    optimizer.terminator = &settled;
    optimizer.stalled_cost_fall = 1e-6;
    optimizer.stalled_parameter_move = parameter_move;
    return Capture(optimizer, terms, start);
  };
  const Outcome on_cost_alone = solve(HUGE_VAL);
  EXPECT_GT((on_cost_alone.x - VecX::Ones(2)).norm(), 0.5) << on_cost_alone.x.transpose();
  const Outcome run = solve(tirn::kDefaultStalledParameterMove);
  EXPECT_LT((run.x - VecX::Ones(2)).cwiseAbs().maxCoeff(), 1e-3) << run.x.transpose();
  EXPECT_NEAR(run.cost, 1e4, 1e-7);
}
