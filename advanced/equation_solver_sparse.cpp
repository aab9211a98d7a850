// Linear least squares over sparse residuals: one Gauss-Newton step solved by sparse Cholesky.
#include "advanced/equation_solver_sparse.h"

#include <cstdio>
#include <memory>

#include "estimation/sparse_cholesky.h"
#include "estimation/sparse_lm.h"
#include "estimation/sparse_matrix.h"

// Linearises the residuals at x, forms the normal equations from the Jacobian and solves them once
// for a step that is added to x. Success and failure share one ending: a failed solve adds a zero
// step, so the cost is still evaluated, at the unchanged x.
bool EquationSolver_Sparse::Solve(const std::vector<CSparseFunction*>& terms, tirn::VecX& x,
                                  double* final_cost) {
  const int m = static_cast<int>(terms.size());
  const int n = static_cast<int>(x.size());
  CSparseMatrix jacobian(m, n, tirn::kSparseGeneral);
  EquationOptimizer_LMSparse::ComputeJacobian(jacobian, terms, x);
  tirn::VecX r;
  EquationOptimizer_LMSparse::ComputeResiduals(r, terms, x);
  const tirn::VecX g = -jacobian.MultiplyTransposed(r);
  CSparseMatrix normal;
  jacobian.ComputeAtA(normal);

  tirn::VecX dx = tirn::VecX::Zero(n);
  bool solved = false;
  if (n > 0) {
    const std::unique_ptr<tirn::CompressedColumns> lower = normal.ToSolverLower();
    tirn::SparseCholesky cholesky;
    solved = lower != nullptr && cholesky.Solve(*lower, g, dx);
  }
  // An empty x also ends here, since n == 0 skips the factorisation and counts as unsolved.
  if (!solved) {
    std::printf("No Solution!\n");
    dx.setZero();
  }
  x += dx;
  if (final_cost != nullptr) *final_cost = EquationOptimizer_LMSparse::ComputeCost(terms, x);
  return solved;
}
