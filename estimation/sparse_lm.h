// Sparse Levenberg-Marquardt over residuals (sum of squares) and over additive cost terms.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/optimizer_terminator.h"
#include "estimation/residual_interfaces.h"
#include "estimation/sparse_lm_loop.h"
#include "estimation/sparse_matrix.h"

// Minimises sum r_i(x)^2 over CSparseFunction residuals: the Jacobian is assembled from the
// residuals' sparse rows, the normal equations J^T J dx = -J^T r are damped on the diagonal and
// solved by sparse Cholesky. A step is accepted also when the cost stays equal. When the solve
// fails it prints "Linear Matrix No Solution!" and takes a scaled gradient step. Every trial
// prints "f: %f, f_2: %f"; the final undamped step prints "Final f: %f, f_2: %f".
class EquationOptimizer_LMSparse : public tirn::LMOptimizerFields {
 public:
  virtual ~EquationOptimizer_LMSparse() = default;

  // x is read as the start and overwritten by the best point seen; *final_cost receives its
  // cost. Always true. The terms stay the caller's.
  bool Solve(const std::vector<CSparseFunction*>& terms, tirn::VecX& x, double* final_cost);

  // Sum of the squared residuals, in term order.
  static double ComputeCost(const std::vector<CSparseFunction*>& terms, const tirn::VecX& x);
  static void ComputeResiduals(tirn::VecX& r, const std::vector<CSparseFunction*>& terms,
                               const tirn::VecX& x);
  // Row i of J gets the pairs that term i reports (a repeated column keeps its later value);
  // entries the term does not report this time keep their old value.
  static void ComputeJacobian(CSparseMatrix& jacobian, const std::vector<CSparseFunction*>& terms,
                              const tirn::VecX& x);

  // Counters of the last solve (iterations, factorisations, analyses, ...).
  const tirn::SparseLMStats& last_run() const { return last_run_; }

 private:
  tirn::SparseLMStats last_run_;
};

// Minimises the sum of ZSparseAnyScaleFunction terms from their summed gradient and sparse
// Hessian (lower triangle), damped and solved like EquationOptimizer_LMSparse. Prints only the
// solver failures ("Linear Matrix No Solution!", "No Solution!").
class ZSparseOptimizerLM : public tirn::LMOptimizerFields {
 public:
  // As EquationOptimizer_LMSparse::Solve.
  bool Solve(const std::vector<ZSparseAnyScaleFunction*>& terms, tirn::VecX& x,
             double* final_cost);

  // The plain sum of the terms' values.
  static double ComputeCost(const std::vector<ZSparseAnyScaleFunction*>& terms,
                            const tirn::VecX& x);
  // g = 0, then every term adds its gradient.
  static void ComputeGradient(const std::vector<ZSparseAnyScaleFunction*>& terms,
                              const tirn::VecX& x, tirn::VecX& g);
  // Every stored value of H becomes 0, then every term adds its second derivatives.
  static void ComputeHessian(const std::vector<ZSparseAnyScaleFunction*>& terms,
                             const tirn::VecX& x, CSparseMatrix& hessian);

  const tirn::SparseLMStats& last_run() const { return last_run_; }

 private:
  tirn::SparseLMStats last_run_;
};
