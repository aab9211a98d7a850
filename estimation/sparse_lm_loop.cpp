// The damped iteration shared by the four sparse Levenberg-Marquardt optimizers.
#include "estimation/sparse_lm_loop.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <new>

#include "base/printed_text.h"
#include "estimation/sparse_cholesky.h"

namespace tirn {
namespace {

constexpr double kPlainSmall = 1e-20;
constexpr double kRobustSmall = 1e-15;
// A trial whose cost differs from the current one by at most kNegligibleCostChange of it changes
// nothing but rounding: the sums of squares of large problems carry errors of about 1e-14
// relative. A problem whose residuals go to zero (exact observations) never gets there, its cost
// falling by a large factor at every step until it underflows; it has converged once a trial
// changes the cost by kNegligibleStartFraction of where it started (1e-12 of the start stopped a
// 1,000-camera problem in a flat valley with its unknowns 0.04 off). From there on trials only
// raise the damping (rejected) or move the point by nothing that shows (accepted), each at the
// price of a factorisation.
constexpr double kNegligibleCostChange = 1e-12;
constexpr double kNegligibleStartFraction = 1e-16;

bool ChangesNothingThatMatters(double f, double f2, double f_start) {
  const double negligible = std::max(kNegligibleCostChange * std::fabs(f),
                                     kNegligibleStartFraction * std::fabs(f_start));
  return std::fabs(f2 - f) <= negligible;
}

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

// Remembers the diagonal in d and damps it in place.
void RememberAndDampDiagonal(NormalEquationMatrix& a, double lambda, SmallDiagonalRule rule,
                             VecX& d) {
  for (Eigen::Index i = 0; i < d.size(); ++i) {
    double& diagonal = a.Diagonal(i);
    d[i] = diagonal;
    diagonal = DampDiagonal(diagonal, lambda, rule);
  }
}

// Calls a rebuild; running out of memory there leaves no matrix, which the caller treats as a
// failed solve.
template <typename Rebuild>
NormalEquationMatrix* TryRebuild(const Rebuild& rebuild) {
  try {
    return &rebuild();
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The undamped step after the loop, kept only if it lowers the cost strictly. Only a diagonal
// too small to factor gets the small-diagonal damping, so that an untouched parameter does not
// block the step.
NormalEquationMatrix* TakeFinalStep(const SparseLMSteps& steps, double lambda, VecX& x,
                                    double& f, SparseLMStats& counts) {
  VecX g = VecX::Zero(x.size());
  NormalEquationMatrix* a =
      TryRebuild([&]() -> NormalEquationMatrix& { return steps.rebuild_final(x, g); });
  if (a != nullptr) {
    for (Eigen::Index i = 0; i < x.size(); ++i) {
      double& diagonal = a->Diagonal(i);
      if (IsSmall(diagonal, steps.rule)) {
        diagonal = DampDiagonal(diagonal, lambda, steps.rule);
      }
    }
  }
  VecX dx = VecX::Zero(x.size());
  if (a == nullptr || !a->Solve(g, dx)) {
    tirn::PrintText("No Solution!\n");
    ++counts.failed_solves;
    dx.setZero();
  }
  const VecX trial = x + dx;
  const double f2 = steps.cost(trial);
  if (steps.final_format != nullptr) {
    tirn::PrintText(steps.final_format, f, f2);
  }
  if (f2 < f) {
    f = f2;
    x = trial;
    if (steps.on_accept) steps.on_accept();
  }
  return a;
}

// What the quadratic model of a sum of squares says of the step dx solved from (A + E) dx = g, E
// being the damping added to the diagonal of A: it lowers the cost by 2 t dx.g - t^2 dx.A.dx along
// t dx, where dx.A.dx = dx.g - dx.E.dx; `scale` applies SparseLMSteps::model_fall_scale.
struct StepModel {
  double step_fall = 0.0;  // at t = 1: dx.g + dx.E.dx
  double best_fall = 0.0;  // at the best t
};

StepModel ModelOfStep(const VecX& dx, const VecX& g, NormalEquationMatrix* a,
                      const VecX& undamped, double scale) {
  double slope = 0.0;
  double damped = 0.0;
  for (Eigen::Index i = 0; i < dx.size(); ++i) {
    const double added = a != nullptr ? a->Diagonal(i) - undamped[i] : 0.0;
    slope += dx[i] * g[i];
    damped += added * dx[i] * dx[i];
  }
  return {scale * (slope + damped), scale * ModelFallAlongStep(2.0 * slope, slope - damped)};
}

// The gain-ratio damping factor after an accepted step.
double AcceptedStepFactor(double actual, double predicted) {
  // A step the model cannot rate (no predicted decrease) is treated as a good one.
  const double rho = predicted > 0.0 ? actual / predicted : 1.0;
  const double c = 2.0 * rho - 1.0;
  return std::max(1.0 / 3.0, 1.0 - c * c * c);
}

}  // namespace

double RunSparseLM(LMOptimizerFields& fields, const SparseLMSteps& steps, VecX& x,
                   SparseLMStats* stats) {
  const Eigen::Index n = x.size();
  VecX g = VecX::Zero(n);
  VecX dx = VecX::Zero(n);
  VecX d = VecX::Zero(n);
  NormalEquationMatrix* a = nullptr;
  SparseLMStats counts;

  double f = steps.cost(x);
  const double f_start = f;
  if (steps.on_accept) steps.on_accept();
  double lambda = fields.lambda;
  ZOptimizerTerminator* stop_rule = fields.ActiveTerminator();
  stop_rule->Bind(&x, &f, &g);
  StalledCostWatch stall(fields.stalled_cost_fall, fields.stalled_parameter_move);
  bool rebuild = true;
  int accepted = 1;
  const bool gain_ratio = fields.damping_update == DampingUpdate::kGainRatio;
  double rejection_factor = 2.0;  // the gain-ratio rule's nu

  for (int iteration = 1; iteration <= fields.max_iterations; ++iteration) {
    ++counts.iterations;
    if (rebuild) {
      a = TryRebuild([&]() -> NormalEquationMatrix& { return steps.rebuild(x, f, g); });
    }
    const double step_lambda = lambda;
    if (a != nullptr) {
      RememberAndDampDiagonal(*a, lambda, steps.rule, d);
    } else {
      d.setZero();
    }
    dx.setZero();
    bool solved = true;
    if (a == nullptr || !a->Solve(g, dx)) {
      tirn::PrintText("Linear Matrix No Solution!\n");
      ++counts.failed_solves;
      solved = false;
      lambda *= 10.0;
      ScaledGradientStep(g, d, lambda, steps.rule, dx);
    }
    const VecX trial = x + dx;
    const double f2 = steps.cost(trial);
    if (steps.iteration_format != nullptr) {
      tirn::PrintText(steps.iteration_format, f, f2);
    }
    // A solved step that changes the cost by nothing that matters ends the loop, accepted or not
    // (the fallback step of a failed factorisation is no such sign: it may just be too short).
    const bool converged = solved && ChangesNothingThatMatters(f, f2, f_start);
    if (converged) ++counts.converged;
    if (f2 <= f) {
      const StepModel model = ModelOfStep(dx, g, a, d, steps.model_fall_scale);
      // The fallback step of a failed factorisation has no model.
      const double model_fall = solved ? model.best_fall : HUGE_VAL;
      const bool stalled = stall.Stalled(
          {f, f2, model_fall, step_lambda, fields.lambda, LargestRelativeMove(x, dx)});
      if (gain_ratio) {
        lambda *= AcceptedStepFactor(f - f2, model.step_fall);
        rejection_factor = 2.0;
      } else {
        lambda *= 0.1;
      }
      if (stalled) ++counts.stalled;
      f = f2;
      x = trial;
      if (steps.on_accept) steps.on_accept();
      ++accepted;
      ++counts.accepted;
      rebuild = true;
      if (stop_rule->Stop(accepted) || converged || stalled) {
        break;
      }
    } else {
      // Nothing is rebuilt: the matrix gets its undamped diagonal back.
      rebuild = false;
      if (gain_ratio) {
        lambda *= rejection_factor;
        rejection_factor *= 2.0;
      } else {
        lambda *= 10.0;
      }
      for (Eigen::Index i = 0; a != nullptr && i < n; ++i) {
        a->Diagonal(i) = d[i];
      }
      if (converged) break;
    }
  }

  // Final undamped step, whatever ended the loop.
  if (NormalEquationMatrix* last = TakeFinalStep(steps, lambda, x, f, counts)) a = last;

  if (a != nullptr) {
    const NormalEquationMatrix::SolverCounts solver = a->counts();
    counts.analyses = solver.analyses;
    counts.factorizations = solver.factorizations;
    counts.solver_peak_bytes = solver.peak_bytes;
  }
  if (stats != nullptr) {
    *stats = counts;
  }
  return f;
}

void SetJacobianRebuilds(SparseLMSteps& steps, std::function<void(const VecX& x, VecX& g)> build,
                         CompressedRowJacobian& jacobian, NormalMatrix& normal) {
  steps.rebuild = [build, &normal](const VecX& at, double, VecX& g) -> NormalEquationMatrix& {
    build(at, g);
    return normal;
  };
  steps.rebuild_final = [build, &jacobian, &normal](const VecX& at,
                                                     VecX& g) -> NormalEquationMatrix& {
    build(at, g);
    jacobian.Release();
    return normal;
  };
}

}  // namespace tirn
