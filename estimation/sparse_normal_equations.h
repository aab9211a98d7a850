// The sparse optimizers' working matrices: a Jacobian in compressed rows whose pattern is kept
// between refills, J^T W J computed through that pattern, and the residuals of the last trial.
#pragma once

#include <memory>
#include <vector>

#include "estimation/math_types.h"
#include "estimation/residual_interfaces.h"
#include "estimation/sparse_matrix.h"

namespace tirn {

// A Jacobian assembled from the sparse rows of CSparseFunction residuals, in compressed rows with
// the columns of each row ascending. The pattern is built by the first fill and kept: a refill
// writes each reported value in place, a repeated column keeps the later value, and a row keeps
// the value of every column its residual does not report this time. A column reported for the
// first time joins the pattern, which is then rebuilt once.
class CompressedRowJacobian {
 public:
  CompressedRowJacobian(int rows, int columns);

  // Row i gets the pairs that residual i reports at x. True when the pattern changed.
  bool Fill(const std::vector<CSparseFunction*>& residuals, const VecX& x);
  // J^T v, accumulated row by row in ascending order.
  VecX MultiplyTransposed(const VecX& v) const;
  // Frees the storage; the Jacobian is empty afterwards.
  void Release();

  int rows() const { return static_cast<int>(row_starts_.size()) - 1; }
  int columns() const { return columns_; }
  const std::vector<int>& row_starts() const { return row_starts_; }
  const std::vector<int>& column_indices() const { return column_indices_; }
  const std::vector<double>& values() const { return values_; }
  // Changes whenever the pattern does.
  int pattern_version() const { return pattern_version_; }

 private:
  // Writes the reported pairs into row i's stored entries; false when a column is not stored.
  bool WriteRow(int i, const CSparseVector& reported);
  // Rebuilds the pattern from row `first` on, finishing the fill: rows before it are kept, row
  // `first` merges the pairs already reported for it, and every later residual is asked for its
  // row here.
  void RebuildFrom(int first, const CSparseVector& reported,
                   const std::vector<CSparseFunction*>& residuals, const VecX& x);

  int columns_ = 0;
  std::vector<int> row_starts_;
  std::vector<int> column_indices_;
  std::vector<double> values_;
  int pattern_version_ = 0;
};

// J^T diag(w) J for a CompressedRowJacobian, kept as its upper triangle in compressed columns
// (column c holds the rows r <= c, ascending, so the diagonal comes last), which is the lower
// triangle in compressed rows and the form the Cholesky factorisation permutes fastest. Every
// diagonal entry is stored, as 0 where no row reaches it. Where each product of a Jacobian row
// goes is planned once per Jacobian pattern; every Compute zeroes the values and adds the rows in
// ascending order, so each entry is the same sum in the same order as a row-by-row product.
class NormalMatrix {
 public:
  // weights: one per Jacobian row, or null for all ones. The product of the entries at columns
  // c1 >= c2 is w a_c1 a_c2.
  void Compute(const CompressedRowJacobian& jacobian, const VecX* weights);
  CompressedColumns& matrix() { return matrix_; }
  const CompressedColumns& matrix() const { return matrix_; }
  // Changes whenever the pattern of matrix() does.
  int pattern_version() const { return pattern_version_; }

 private:
  void Plan(const CompressedRowJacobian& jacobian);

  CompressedColumns matrix_;
  int pattern_version_ = 0;
  const CompressedRowJacobian* planned_for_ = nullptr;
  int planned_version_ = -1;
  // Consecutive Jacobian rows with the same columns share one plan: group g covers rows
  // group_rows_[g] .. group_rows_[g+1] - 1 and reads plan_ from group_plans_[g].
  std::vector<int> group_rows_;
  std::vector<int> group_plans_;
  // A row's columns fall into runs of consecutive integers. For each run hi, each entry a of it
  // and each run lo <= hi: the position of the product of a with the first entry of run lo in
  // column a's storage. The products with the following entries of run lo come next there, since
  // their rows are the following integers.
  std::vector<int> plan_;
};

// The residuals at the current point and at the last trial point: an accepted trial's residuals
// serve the next rebuild without evaluating them again.
class ResidualCache {
 public:
  explicit ResidualCache(const std::vector<CSparseFunction*>& residuals);
  // r_i = Value(x) of residual i at a trial point; kept until the next trial.
  const VecX& Evaluate(const VecX& x);
  // The last trial point becomes the current point.
  void Accept() { current_.swap(trial_); }
  // The residuals at the current point.
  const VecX& current() const { return current_; }

 private:
  const std::vector<CSparseFunction*>& residuals_;
  VecX current_;
  VecX trial_;
};

// The lower triangle of a CSparseMatrix in compressed columns with every diagonal entry stored.
// As long as the matrix stores the same entries (entries are only ever added, so the same count
// means the same pattern), a refresh copies the values into place instead of converting anew.
class LowerColumnsCopy {
 public:
  // Stores every diagonal entry of `matrix` (as 0 when absent), then brings the copy up to date.
  // Null when memory runs out.
  CompressedColumns* Refresh(CSparseMatrix& matrix);
  // Changes whenever the pattern of the copy does.
  int pattern_version() const { return pattern_version_; }

 private:
  std::unique_ptr<CompressedColumns> copy_;
  int stored_entries_ = -1;
  int pattern_version_ = 0;
};

}  // namespace tirn
