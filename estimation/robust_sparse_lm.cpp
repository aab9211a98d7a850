// Outlier-tolerant sparse Levenberg-Marquardt: Huber weighting and a fixed-variance variant.
#include "estimation/robust_sparse_lm.h"

#include <cmath>

#include "estimation/sparse_lm.h"

using tirn::VecX;

// Both branches give k^2 at s = k^2, so the cost has no jump there. With k = 2, s = 9 costs 2 * 2
// * 3 - 4 = 8 instead of 9.
double RobustFunction::Rho(double s, double k) {
  return s <= k * k ? s : 2.0 * k * std::sqrt(s) - k * k;
}

// The division is reached only for s > k^2, so s = 0 takes the first branch and gives 1 even when
// k is 0.
double RobustFunction::Weight(double s, double k) { return s <= k * k ? 1.0 : k / std::sqrt(s); }

double RobustFunction::WeightDerivative(double s, double k) {
  return s <= k * k ? 0.0 : -0.5 * k * std::pow(s, -1.5);
}

// Evaluates each term afresh at x; the solve computes the same sum from its residual cache
// instead.
double EquationRobustOptimizer_LMSparse::ComputeCost(const std::vector<CSparseFunction*>& terms,
                                                     const VecX& x) {
  double cost = 0.0;
  for (CSparseFunction* term : terms) {
    const double r = term->Value(x);
    cost += huber->Rho(r * r, threshold);
  }
  return cost;
}

void EquationRobustOptimizer_LMSparse::ComputeResiduals(VecX& r,
                                                        const std::vector<CSparseFunction*>& terms,
                                                        const VecX& x) {
  // Returns the plain residuals; the Huber weights are applied only inside Solve.
  EquationOptimizer_LMSparse::ComputeResiduals(r, terms, x);
}

void EquationRobustOptimizer_LMSparse::ComputeJacobian(CSparseMatrix& jacobian,
                                                       const std::vector<CSparseFunction*>& terms,
                                                       const VecX& x) {
  EquationOptimizer_LMSparse::ComputeJacobian(jacobian, terms, x);
}

bool EquationRobustOptimizer_LMSparse::Solve(const std::vector<CSparseFunction*>& terms, VecX& x,
                                             double* final_cost) {
  const Eigen::Index m = static_cast<Eigen::Index>(terms.size());
  tirn::CompressedRowJacobian jacobian(static_cast<int>(m), static_cast<int>(x.size()));
  tirn::NormalMatrix normal;
  tirn::ResidualCache residuals(terms);
  VecX weighted(m);
  VecX normal_weights(m);
  threshold = 1e20;

  tirn::SparseLMSteps steps;
  steps.cost = [&](const VecX& at) {
    const VecX& r = residuals.Evaluate(at);
    double cost = 0.0;
    for (Eigen::Index i = 0; i < m; ++i) {
      cost += huber->Rho(r[i] * r[i], threshold);
    }
    return cost;
  };
  // The rebuild callbacks read residuals.current() instead of evaluating the terms again, so an
  // accepted trial has to be passed on to the cache here.
  steps.on_accept = [&] { residuals.Accept(); };
  // The threshold must be set before the weights are computed from it. With f = 100 and m = 4 it
  // becomes 4 * sqrt(25) = 20, and the cost callback uses it for the trials that follow.
  steps.rebuild = [&](const VecX& at, double f, VecX& g) -> tirn::NormalEquationMatrix& {
    // The cost itself is not re-evaluated with the new threshold.
    threshold = 4.0 * std::sqrt(f / static_cast<double>(m));
    jacobian.Fill(terms, at);
    const VecX& r = residuals.current();
    for (Eigen::Index i = 0; i < m; ++i) {
      const double s = r[i] * r[i];
      const double w = huber->Weight(s, threshold);
      const double w_prime = huber->WeightDerivative(s, threshold);
      weighted[i] = r[i] * w;
      // Second-order weight of the normal matrix: 1 within the threshold, 0 (up to rounding)
      // beyond it, never negative.
      const double h = w + 2.0 * s * w_prime;
      // Beyond the threshold the two terms cancel: k = 2 and s = 16 give w = 0.5 and 2 s w' =
      // -0.5. The clamp removes a negative rounding remainder.
      normal_weights[i] = h < 0.0 ? 0.0 : h;
    }
    // g is the negated product, the right-hand side for a descent step. It uses the first-order
    // weight w, while the normal matrix uses h, so an outlier still pulls on g.
    g = -jacobian.MultiplyTransposed(weighted);
    normal.Compute(jacobian, &normal_weights);
    return normal;
  };
  // Ignores the threshold: raw residuals and no weights. Release comes last because both products
  // read the Jacobian.
  steps.rebuild_final = [&](const VecX& at, VecX& g) -> tirn::NormalEquationMatrix& {
    jacobian.Fill(terms, at);
    g = -jacobian.MultiplyTransposed(residuals.current());
    normal.Compute(jacobian, nullptr);
    jacobian.Release();
    return normal;
  };
  steps.rule = tirn::SmallDiagonalRule::kRobust;
  steps.iteration_format = "robust: f: %f, f_2: %f\n";
  // The callbacks hold references to locals of this function, so steps must not outlive the call.
  // x is updated in place.
  const double f = tirn::RunSparseLM(*this, steps, x, &last_run_);
  if (final_cost != nullptr) *final_cost = f;
  return true;
}

double EqRobustOptimizer_LMSparse::ComputeCost(const std::vector<CSparseFunction*>& terms,
                                               const VecX& x) const {
  double cost = 0.0;
  for (CSparseFunction* term : terms) {
    const double r = term->Value(x);
    // With the default variance of 9, a residual of 6 adds 36 / 9 = 4.
    cost += r * r / variance;
  }
  return cost;
}

bool EqRobustOptimizer_LMSparse::Solve(const std::vector<CSparseFunction*>& terms, VecX& x,
                                       double* final_cost) {
  const Eigen::Index m = static_cast<Eigen::Index>(terms.size());
  tirn::CompressedRowJacobian jacobian(static_cast<int>(m), static_cast<int>(x.size()));
  tirn::NormalMatrix normal;
  tirn::ResidualCache residuals(terms);
  // Scaling every residual and its row by 1 / sqrt(variance) is the same as weighting the
  // normal equations by 1 / variance; the Jacobian itself stays unscaled between rebuilds.
  const VecX weights = VecX::Constant(m, 1.0 / variance);
  // g and the normal matrix must carry the same 1 / variance factor; scaling only one would change
  // the length of the undamped step.
  auto build = [&](const VecX& at, VecX& g) {
    jacobian.Fill(terms, at);
    g = -jacobian.MultiplyTransposed(residuals.current()) / variance;
    normal.Compute(jacobian, &weights);
  };

  tirn::SparseLMSteps steps;
  steps.cost = [&](const VecX& at) {
    const VecX& r = residuals.Evaluate(at);
    double cost = 0.0;
    for (Eigen::Index i = 0; i < m; ++i) {
      cost += r[i] * r[i] / variance;
    }
    return cost;
  };
  steps.on_accept = [&] { residuals.Accept(); };
  // Passes the single build routine on together with the Jacobian and the normal matrix it fills,
  // where the robust solver sets separate regular and final rebuilds.
  tirn::SetJacobianRebuilds(steps, build, jacobian, normal);
  const double f = tirn::RunSparseLM(*this, steps, x, &last_run_);
  if (final_cost != nullptr) *final_cost = f;
  return true;
}
