// Dense Levenberg-Marquardt over one cost object that supplies its gradient and Hessian.
#include "estimation/optimizer_lm.h"

#include "estimation/ldlt_no_pivot.h"

using tirn::MatX;
using tirn::VecX;

namespace {

// Step used when the Newton system cannot be solved: the right-hand side scaled by the damped
// diagonal, or by 1 / lambda where the diagonal is not positive (a signed test: zero and negative
// diagonals both take it).
void ScaledGradientStep(const VecX& g, const VecX& diagonal, double damping, VecX& dx) {
  for (Eigen::Index i = 0; i < g.size(); ++i) {
    dx[i] = diagonal[i] < tirn::kEpsilon ? g[i] / damping : g[i] / ((1.0 + damping) * diagonal[i]);
  }
}

}  // namespace

bool ZOptimizerLM::Optimize(ZAnyScaleFunction* cost, VecX& x, double* final_cost) {
  const Eigen::Index n = x.size();
  VecX gradient = VecX::Zero(n);
  VecX g = VecX::Zero(n);
  VecX dx = VecX::Zero(n);
  VecX d = VecX::Zero(n);
  MatX hessian = MatX::Zero(n, n);

  double f = cost->Value(x);
  ZOptimizerTerminator* stop_rule = ActiveTerminator();
  stop_rule->Bind(&x, &f, &g);
  tirn::StalledCostWatch stall(stalled_cost_fall, stalled_parameter_move);
  double damping = lambda;
  bool rebuild = true;
  int accepted = 1;

  for (int iteration = 1; iteration <= max_iterations; ++iteration) {
    if (rebuild) {
      cost->Gradient(x, gradient);
      cost->Hessian(x, hessian);
    }
    g = -gradient;
    for (Eigen::Index i = 0; i < n; ++i) {
      d[i] = hessian(i, i);
      hessian(i, i) = (1.0 + damping) * d[i];
    }
    const double step_damping = damping;
    if (!tirn::SolveSymmetricNoPivot(hessian, g, dx)) {
      damping *= 10.0;
      ScaledGradientStep(g, d, damping, dx);
    }
    const VecX trial = x + dx;
    const double f2 = cost->Value(trial);
    if (f2 < f) {
      // The cost's model lowers it by t dx.g - t^2 dx.H.dx / 2 along t dx; the damped diagonal is
      // still in the matrix.
      const double curvature =
          0.5 * (dx.dot(hessian * dx) - (hessian.diagonal() - d).dot(dx.cwiseProduct(dx)));
      const bool stalled = stall.Stalled(
          {f, f2, tirn::ModelFallAlongStep(g.dot(dx), curvature), step_damping, lambda,
           tirn::LargestRelativeMove(x, dx)});
      damping *= 0.1;
      f = f2;
      x = trial;
      ++accepted;
      rebuild = true;
      if (stop_rule->Stop(accepted) || stalled) {
        break;
      }
    } else {
      rebuild = false;
      damping *= 10.0;
      hessian.diagonal() = d;
    }
  }

  // Final undamped step, whatever ended the loop.
  cost->Gradient(x, gradient);
  cost->Hessian(x, hessian);
  g = -gradient;
  if (!tirn::SolveSymmetricNoPivot(hessian, g, dx)) {
    damping *= 10.0;
    ScaledGradientStep(g, hessian.diagonal(), damping, dx);
  }
  const VecX trial = x + dx;
  const double f2 = cost->Value(trial);
  if (f2 < f) {
    f = f2;
    x = trial;
  }
  if (final_cost != nullptr) *final_cost = f;
  return true;
}
