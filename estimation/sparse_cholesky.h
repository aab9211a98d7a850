// Sparse Cholesky solves of symmetric positive definite systems given by one triangle.
#pragma once

#include <memory>
#include <vector>

#include "base/math_types.h"
#include "estimation/sparse_matrix.h"

namespace tirn {

// LL^T factorisation on CHOLMOD: supernodal where the factor is dense enough for it to pay,
// column by column otherwise (the library's own choice). The fill-reducing ordering and the
// supernode structure (the symbolic analysis) are computed for the first matrix and reused as long as later
// matrices keep the same pattern, so an optimizer whose normal equations change only in value
// pays for the analysis once per problem and for a numeric refactorisation per iteration.
// One object per problem and thread.
class SparseCholesky {
 public:
  SparseCholesky();
  ~SparseCholesky();
  SparseCholesky(const SparseCholesky&) = delete;
  SparseCholesky& operator=(const SparseCholesky&) = delete;

  // Factors A (square, its lower triangle in compressed columns with rows ascending in each
  // column, or its upper triangle when the flags have kSparseUpper) and solves A x = b. False,
  // x unchanged, when A is not positive definite, when the solver reports any other trouble, or
  // when the solution is not finite. The pattern is compared with the analysed one (and a copy
  // of it kept) to tell whether the analysis still holds.
  bool Solve(const CompressedColumns& triangle, const VecX& b, VecX& x);
  // As Solve, for a caller that knows whether the pattern is still the one of its last call: the
  // analysis is redone only when `pattern_changed` or when none holds, and no copy is kept.
  bool Solve(const CompressedColumns& triangle, bool pattern_changed, const VecX& b, VecX& x);

  // The order in which Solve's factorisation would take the unknowns of a matrix of this
  // pattern (its fill-reducing ordering, postordered): ordering[k] is the unknown taken k-th.
  // Only the pattern is read. False, ordering unchanged, when the analysis fails.
  bool ChooseOrdering(const CompressedColumns& triangle, std::vector<int>& ordering);
  // Factors a matrix whose unknowns are already in such an order, given as the lower triangle
  // of P A P' in compressed columns (row k, column k of it belong to unknown ordering[k]), and
  // solves A x = b with b and x in the unknowns' own order. The factor is the one Solve computes
  // for A (to rounding: column by column, the two may add a product in another order), without
  // permuting A in every factorisation. The analysis is redone
  // only when `pattern_changed` or when none holds.
  bool SolveOrdered(const CompressedColumns& ordered_lower, const std::vector<int>& ordering,
                    bool pattern_changed, const VecX& b, VecX& x);

  // Symbolic analyses and numeric factorisations done so far.
  int analyses() const { return analyses_; }
  int factorizations() const { return factorizations_; }
  // Bytes the solver library holds at its peak so far (factor and workspace).
  size_t peak_memory_bytes() const;

 private:
  bool FactorAndSolve(const CompressedColumns& triangle, bool pattern_changed, const VecX& b,
                      VecX& x);
  // Analyses a triangle with the configured ordering methods or with the natural ordering.
  bool Analyse(const CompressedColumns& triangle, bool natural_ordering);
  // Numeric factorisation of the analysed pattern; false when not positive definite.
  bool Factor(const CompressedColumns& triangle);
  // Solves with the factor; false, x unchanged, when the solution is not finite.
  bool SolveWithFactor(const VecX& b, VecX& x);

  struct Library;
  std::unique_ptr<Library> library_;
  int analyses_ = 0;
  int factorizations_ = 0;
};

}  // namespace tirn
