// The damped iteration shared by the four sparse Levenberg-Marquardt optimizers.
#include "estimation/sparse_lm_loop.h"

#include <cmath>
#include <cstdio>

#include "estimation/solver_sparse_matrix.h"
#include "estimation/sparse_cholesky.h"

namespace tirn {
namespace {

constexpr double kPlainSmall = 1e-20;
constexpr double kRobustSmall = 1e-15;

bool IsSmall(double d, SmallDiagonalRule rule) {
  return rule == SmallDiagonalRule::kPlain ? std::fabs(d) < kPlainSmall
                                           : std::fabs(d) <= kRobustSmall;
}

// A small diagonal gets lambda added (and, for the robust rule, 1e-15 more when that is not
// enough); any other is scaled by 1 + lambda.
double DampDiagonal(double d, double lambda, SmallDiagonalRule rule) {
  if (!IsSmall(d, rule)) {
    return d * (1.0 + lambda);
  }
  double damped = d + lambda;
  if (rule == SmallDiagonalRule::kRobust && std::fabs(damped) <= kRobustSmall) {
    damped += kRobustSmall;
  }
  return damped;
}

// The step taken when the factorisation fails: the right-hand side over the damped diagonal, or
// over lambda where the diagonal is (nearly) zero. With a zero damping field that division has no
// value; such a parameter stays where it is.
void ScaledGradientStep(const VecX& g, const VecX& d, double lambda, SmallDiagonalRule rule,
                        VecX& dx) {
  const double small = rule == SmallDiagonalRule::kPlain ? kPlainSmall : kRobustSmall;
  for (Eigen::Index i = 0; i < g.size(); ++i) {
    const double step = std::fabs(d[i]) < small ? g[i] / lambda : g[i] / ((1.0 + lambda) * d[i]);
    dx[i] = std::isfinite(step) ? step : 0.0;
  }
}

// Stores every diagonal entry (as 0 when no term touched it) so that the damping can reach it.
void StoreDiagonal(CSparseMatrix& a) {
  const int n = std::min(a.rows(), a.columns());
  for (int i = 0; i < n; ++i) {
    a.At(i, i);
  }
}

// Remembers the converted matrix's diagonal in d and damps it in place.
void DampConvertedDiagonal(CSolverSparseMatrix& converted, double lambda, SmallDiagonalRule rule,
                           VecX& d) {
  for (Eigen::Index i = 0; i < d.size(); ++i) {
    double* diagonal = converted.Find(static_cast<int>(i), static_cast<int>(i));
    d[i] = diagonal != nullptr ? *diagonal : 0.0;
    if (diagonal != nullptr) {
      *diagonal = DampDiagonal(*diagonal, lambda, rule);
    }
  }
}

// The undamped step after the loop, kept only if it lowers the cost strictly. Only a diagonal
// too small to factor gets the small-diagonal damping, so that an untouched parameter does not
// block the step.
void TakeFinalStep(const SparseLMSteps& steps, double lambda, CSolverSparseMatrix& converted,
                   SparseCholesky& cholesky, VecX& x, double& f, SparseLMStats& counts) {
  VecX g = VecX::Zero(x.size());
  CSparseMatrix& a = steps.rebuild_final(x, g);
  StoreDiagonal(a);
  converted.Attach(a.ToSolverLower());
  for (Eigen::Index i = 0; i < x.size(); ++i) {
    double* diagonal = converted.Find(static_cast<int>(i), static_cast<int>(i));
    if (diagonal != nullptr && IsSmall(*diagonal, steps.rule)) {
      *diagonal = DampDiagonal(*diagonal, lambda, steps.rule);
    }
  }
  VecX dx = VecX::Zero(x.size());
  if (converted.matrix() == nullptr || !cholesky.Solve(*converted.matrix(), g, dx)) {
    std::printf("No Solution!\n");
    ++counts.failed_solves;
    dx.setZero();
  }
  const VecX trial = x + dx;
  const double f2 = steps.cost(trial);
  if (steps.final_format != nullptr) {
    std::printf(steps.final_format, f, f2);
  }
  if (f2 < f) {
    f = f2;
    x = trial;
  }
}

}  // namespace

double RunSparseLM(LMOptimizerFields& fields, const SparseLMSteps& steps, VecX& x,
                   SparseLMStats* stats) {
  const Eigen::Index n = x.size();
  VecX g = VecX::Zero(n);
  VecX dx = VecX::Zero(n);
  VecX d = VecX::Zero(n);
  CSolverSparseMatrix converted;
  SparseCholesky cholesky;
  SparseLMStats counts;

  double f = steps.cost(x);
  double lambda = fields.lambda;
  ZOptimizerTerminator* stop_rule = fields.ActiveTerminator();
  stop_rule->Bind(&x, &f, &g);
  bool rebuild = true;
  int accepted = 1;

  for (int iteration = 1; iteration <= fields.max_iterations; ++iteration) {
    ++counts.iterations;
    if (rebuild) {
      CSparseMatrix& a = steps.rebuild(x, f, g);
      StoreDiagonal(a);
      converted.Attach(a.ToSolverLower());
    }
    DampConvertedDiagonal(converted, lambda, steps.rule, d);
    dx.setZero();
    if (converted.matrix() == nullptr || !cholesky.Solve(*converted.matrix(), g, dx)) {
      std::printf("Linear Matrix No Solution!\n");
      ++counts.failed_solves;
      lambda *= 10.0;
      ScaledGradientStep(g, d, lambda, steps.rule, dx);
    }
    const VecX trial = x + dx;
    const double f2 = steps.cost(trial);
    if (steps.iteration_format != nullptr) {
      std::printf(steps.iteration_format, f, f2);
    }
    if (f2 <= f) {
      lambda *= 0.1;
      f = f2;
      x = trial;
      ++accepted;
      ++counts.accepted;
      rebuild = true;
      if (stop_rule->Stop(accepted)) {
        break;
      }
    } else {
      // Nothing is rebuilt: the converted matrix gets its undamped diagonal back.
      rebuild = false;
      lambda *= 10.0;
      for (Eigen::Index i = 0; i < n; ++i) {
        converted.SetValue(static_cast<int>(i), static_cast<int>(i), d[i]);
      }
    }
  }

  // Final undamped step, whatever ended the loop.
  TakeFinalStep(steps, lambda, converted, cholesky, x, f, counts);

  counts.analyses = cholesky.analyses();
  counts.factorizations = cholesky.factorizations();
  counts.solver_peak_bytes = cholesky.peak_memory_bytes();
  if (stats != nullptr) {
    *stats = counts;
  }
  return f;
}

void SetJacobianRebuilds(SparseLMSteps& steps, std::function<void(const VecX& x, VecX& g)> build,
                         CSparseMatrix& jacobian, CSparseMatrix& normal) {
  steps.rebuild = [build, &normal](const VecX& at, double, VecX& g) -> CSparseMatrix& {
    build(at, g);
    return normal;
  };
  steps.rebuild_final = [build, &jacobian, &normal](const VecX& at, VecX& g) -> CSparseMatrix& {
    build(at, g);
    jacobian.Release();
    return normal;
  };
}

}  // namespace tirn
