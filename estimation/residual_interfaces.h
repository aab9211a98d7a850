// The three abstract term interfaces that every least-squares problem is posed with.
#pragma once

#include "base/math_types.h"

class CSparseVector;
class CSparseMatrix;

// A residual or a whole cost over a dense parameter vector. A concrete class serves exactly one
// of two uses:
// - one residual of ZEquationOptimizer_LMApproach: Value returns the signed residual r(x) and
//   Gradient writes the whole row dr/dx_j, j = 0..n-1, into `out` (already sized to n; every
//   entry must be written, the optimizer reuses the row between terms); Hessian is not called;
// - the whole cost F(x) of ZOptimizerLM: Value returns F, Gradient the full gradient (length n)
//   and Hessian the full n x n second derivatives or their Gauss-Newton approximation, both of
//   F itself, since the optimizer solves (H + damping) dx = -gradient.
// Evaluations are not const: terms copy their unknowns into a cache of their own first.
class ZAnyScaleFunction {
 public:
  virtual ~ZAnyScaleFunction() = default;
  virtual double Value(const tirn::VecX& x) = 0;
  virtual void Gradient(const tirn::VecX& x, tirn::VecX& out) = 0;
  virtual void Hessian(const tirn::VecX& x, tirn::MatX& out) = 0;
};

// One additive term of a cost over a global parameter vector; each concrete term keeps the
// global indices of the parameters it reads. Value returns the term's share of the cost,
// already squared and weighted. Gradient ADDS the term's partial derivatives into `out` at its
// own indices and leaves every other entry alone (the optimizer zeroes the vector first).
// AddSparseHessian adds the second derivatives through CSparseMatrix::At; only entries with
// row >= column reach the solver, so a term may add the upper ones too. Hessian (dense) is not
// used by the sparse optimizer.
class ZSparseAnyScaleFunction : public ZAnyScaleFunction {
 public:
  virtual void AddSparseHessian(const tirn::VecX& x, CSparseMatrix& hessian) {}
};

// One residual of a sparse least-squares problem.
class CSparseFunction {
 public:
  virtual ~CSparseFunction() = default;
  // The signed, unsquared residual r(x).
  virtual double Value(const tirn::VecX& x) = 0;
  // Appends one (column, dr/dx_column) pair with CSparseVector::Add for every parameter the
  // residual depends on; the row is never cleared here (the assembler clears it between terms).
  virtual void Gradient(const tirn::VecX& x, CSparseVector* row) = 0;
};
