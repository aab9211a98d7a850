// Dense Levenberg-Marquardt over a vector of residual terms (sum of squared residuals).
#include "estimation/equation_optimizer_lm.h"

#include "estimation/ldlt_no_pivot.h"

using tirn::MatX;
using tirn::VecX;

// Minimises a sum of squared residuals by repeatedly solving damped normal equations for a step
// and keeping the step only if the cost falls. Solve runs the loop: the Jacobian and J^T J are
// rebuilt after an accepted step and reused after a rejected one, while the damping falls or grows
// tenfold. Once the loop is told to stop, TakeFinalStep tries one more step without damping. The
// terms are evaluated in vector order throughout, so residual i and Jacobian row i belong
// together.
double ZEquationOptimizer_LMApproach::ComputeCost(const std::vector<ZAnyScaleFunction*>& terms,
                                                  const VecX& x) {
  double cost = 0.0;
  for (ZAnyScaleFunction* term : terms) {
    const double r = term->Value(x);
    cost += r * r;
  }
  return cost;
}

void ZEquationOptimizer_LMApproach::ComputeResiduals(VecX& r,
                                                     const std::vector<ZAnyScaleFunction*>& terms,
                                                     const VecX& x) {
  r.resize(static_cast<Eigen::Index>(terms.size()));
  for (size_t i = 0; i < terms.size(); ++i) {
    r[static_cast<Eigen::Index>(i)] = terms[i]->Value(x);
  }
}

void ZEquationOptimizer_LMApproach::ComputeJacobian(MatX& jacobian,
                                                    const std::vector<ZAnyScaleFunction*>& terms,
                                                    const VecX& x) {
  jacobian.resize(static_cast<Eigen::Index>(terms.size()), x.size());
  // One row reused for every term: terms write all n entries of it.
  VecX row = VecX::Zero(x.size());
  for (size_t i = 0; i < terms.size(); ++i) {
    terms[i]->Gradient(x, row);
    jacobian.row(static_cast<Eigen::Index>(i)) = row.transpose();
  }
}

void ZEquationOptimizer_LMApproach::TakeFinalStep(const std::vector<ZAnyScaleFunction*>& terms,
                                                  VecX& x, double& f) {
  MatX jacobian;
  ComputeJacobian(jacobian, terms, x);
  const MatX a = jacobian.transpose() * jacobian;
  VecX r;
  ComputeResiduals(r, terms, x);
  const VecX g = -(jacobian.transpose() * r);
  VecX dx = VecX::Zero(x.size());
  // A failed solve becomes a zero step, whose cost is not below f, so x and f stay as they were.
  if (!tirn::SolveSymmetricNoPivot(a, g, dx)) {
    dx.setZero();
  }
  const VecX trial = x + dx;
  const double f2 = ComputeCost(terms, trial);
  if (f2 < f) {
    f = f2;
    x = trial;
  }
}

bool ZEquationOptimizer_LMApproach::Solve(const std::vector<ZAnyScaleFunction*>& terms, VecX& x,
                                          double* final_cost) {
  const Eigen::Index n = x.size();
  VecX g = VecX::Zero(n);
  VecX r;
  VecX dx = VecX::Zero(n);
  VecX d = VecX::Zero(n);
  MatX jacobian;
  MatX a;

  double f = ComputeCost(terms, x);
  ZOptimizerTerminator* stop_rule = ActiveTerminator();
  // The rule is given addresses, so x, f and g must outlive the loop and f and x must be updated
  // before Stop is asked. At that moment g still belongs to the point the step started from.
  stop_rule->Bind(&x, &f, &g);
  tirn::StalledCostWatch stall(stalled_cost_fall, stalled_parameter_move);
  double damping = lambda;
  bool rebuild = true;
  int accepted = 1;

  for (int iteration = 1; iteration <= max_iterations; ++iteration) {
    if (rebuild) {
      ComputeJacobian(jacobian, terms, x);
      a = jacobian.transpose() * jacobian;
    }
    ComputeResiduals(r, terms, x);
    g = -(jacobian.transpose() * r);
    for (Eigen::Index i = 0; i < n; ++i) {
      // d keeps the undamped diagonal, so a rejected step can restore it and damping never
      // compounds. With a diagonal entry of 4, damping 0.01 gives 4.04, and after a rejection 0.1
      // gives 4.4, not 4.444.
      d[i] = a(i, i);
      a(i, i) = a(i, i) * (damping + 1.0);
    }
    // A singular system gives a zero step, which costs f and is rejected.
    if (!tirn::SolveSymmetricNoPivot(a, g, dx)) {
      dx.setZero();
    }
    const VecX trial = x + dx;
    const double f2 = ComputeCost(terms, trial);
    // A NaN trial cost fails this comparison too, so such a step is rejected.
    if (f2 < f) {
      // The sum of squares' model lowers it by 2 t dx.g - t^2 dx.A.dx along t dx; the damped
      // diagonal is still in the matrix.
      const double curvature = dx.dot(a * dx) - (a.diagonal() - d).dot(dx.cwiseProduct(dx));
      // Has to run before the updates below, since it compares the old f, x and damping with the
      // trial. The factor 2 on g.dot(dx) is there because g is -J^T r, half the negative gradient
      // of the cost.
      const bool stalled = stall.Stalled(
          {f, f2, tirn::ModelFallAlongStep(2.0 * g.dot(dx), curvature), damping, lambda,
           tirn::LargestRelativeMove(x, dx)});
      damping *= 0.1;
      f = f2;
      x = trial;
      ++accepted;
      rebuild = true;
      if (stop_rule->Stop(accepted) || stalled) {
        TakeFinalStep(terms, x, f);
        if (final_cost != nullptr) *final_cost = f;
        return true;
      }
    } else {
      // x has not moved, so the Jacobian still holds; only the diagonal of a needs putting back
      // before the next, stronger damping.
      rebuild = false;
      damping *= 10.0;
      a.diagonal() = d;
    }
  }
  // Running out of iterations still leaves the best accepted x and its cost, so false does not
  // mean that nothing improved.
  if (final_cost != nullptr) *final_cost = f;
  return false;
}
