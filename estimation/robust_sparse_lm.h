// Outlier-tolerant sparse Levenberg-Marquardt: Huber weighting and a fixed-variance variant.
#pragma once

#include <memory>
#include <vector>

#include "base/math_types.h"
#include "estimation/optimizer_terminator.h"
#include "estimation/residual_interfaces.h"
#include "estimation/sparse_lm_loop.h"
#include "estimation/sparse_matrix.h"

// The Huber function written in s = r^2 with threshold k: quadratic up to s = k^2 (the boundary
// included), linear in |r| beyond.
class RobustFunction {
 public:
  virtual ~RobustFunction() = default;
  // s, or 2 k sqrt(s) - k^2 beyond the threshold.
  virtual double Rho(double s, double k);
  // d Rho / ds: 1, or k / sqrt(s).
  virtual double Weight(double s, double k);
  // d Weight / ds: 0, or -0.5 k s^(-3/2).
  virtual double WeightDerivative(double s, double k);
};

// Minimises the Huber cost sum Rho(r_i^2, k) of CSparseFunction residuals. The threshold k
// starts at 1e20 (so the starting cost is the plain sum of squares) and is re-derived at every
// rebuild as 4 times the root-mean-square residual of the current cost. Residuals beyond it
// are down-weighted on the right-hand side and leave the normal matrix. Every trial prints
// "robust: f: %f, f_2: %f"; the final step is unweighted and prints nothing.
class EquationRobustOptimizer_LMSparse : public tirn::LMOptimizerFields {
 public:
  EquationRobustOptimizer_LMSparse() : huber(std::make_unique<RobustFunction>()) {}
  virtual ~EquationRobustOptimizer_LMSparse() = default;

  // x is read as the start and overwritten by the best point seen; *final_cost receives its
  // Huber cost with the last threshold. Always true. The terms stay the caller's.
  bool Solve(const std::vector<CSparseFunction*>& terms, tirn::VecX& x, double* final_cost);

  // Sum of Rho(r_i^2, threshold) with the current threshold field.
  double ComputeCost(const std::vector<CSparseFunction*>& terms, const tirn::VecX& x);
  static void ComputeResiduals(tirn::VecX& r, const std::vector<CSparseFunction*>& terms,
                               const tirn::VecX& x);
  static void ComputeJacobian(CSparseMatrix& jacobian, const std::vector<CSparseFunction*>& terms,
                              const tirn::VecX& x);

  const tirn::SparseLMStats& last_run() const { return last_run_; }

  std::unique_ptr<RobustFunction> huber;
  // Every solve resets it to 1e20 and leaves its last value here.
  double threshold = 1e20;

 private:
  tirn::SparseLMStats last_run_;
};

// Minimises sum r_i^2 / variance: the plain sparse optimizer with every residual scaled by
// 1 / sqrt(variance). Prints only the solver failures.
class EqRobustOptimizer_LMSparse : public tirn::LMOptimizerFields {
 public:
  virtual ~EqRobustOptimizer_LMSparse() = default;

  bool Solve(const std::vector<CSparseFunction*>& terms, tirn::VecX& x, double* final_cost);
  double ComputeCost(const std::vector<CSparseFunction*>& terms, const tirn::VecX& x) const;

  const tirn::SparseLMStats& last_run() const { return last_run_; }

  double variance = 9.0;

 private:
  tirn::SparseLMStats last_run_;
};
