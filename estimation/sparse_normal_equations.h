// The sparse optimizers' working matrices: a Jacobian in compressed rows whose pattern is kept
// between refills, J^T W J computed through that pattern, and the residuals of the last trial.
#pragma once

#include <memory>
#include <vector>

#include "base/math_types.h"
#include "estimation/block_elimination.h"
#include "estimation/residual_interfaces.h"
#include "estimation/sparse_cholesky.h"
#include "estimation/sparse_matrix.h"

namespace tirn {

// A Jacobian's pattern by columns: the rows that reach column c, ascending, are
// rows[starts[c]] .. rows[starts[c+1] - 1], and positions[] holds where each of those entries
// stands among the Jacobian's values.
struct JacobianColumns {
  std::vector<int> starts;
  std::vector<int> rows;
  std::vector<int> positions;
};

// A Jacobian assembled from the sparse rows of CSparseFunction residuals, in compressed rows with
// the columns of each row ascending. The pattern is built by the first fill and kept: a refill
// writes each reported value in place, a repeated column keeps the later value, and a row keeps
// the value of every column its residual does not report this time. A column reported for the
// first time joins the pattern, which is then rebuilt once.
class CompressedRowJacobian {
 public:
  CompressedRowJacobian(int rows, int columns);

  // Row i gets the pairs that residual i reports at x. True when the pattern changed. Rows are
  // filled on several threads (WorkerThreads()); the result does not depend on their number. When
  // the pattern changes, residuals after the first row that changed it may be asked twice.
  bool Fill(const std::vector<CSparseFunction*>& residuals, const VecX& x);
  // J^T v, each column's products added in ascending row order, columns on several threads.
  // Not to be called on one Jacobian from two threads at once: the first call after a pattern
  // change lays out the columns.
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
  // The pattern by columns, for the pattern of transposed_version_.
  mutable JacobianColumns by_column_;
  mutable int transposed_version_ = -1;
  // Rows per task of the parallel fill, for the residual list last checked.
  const std::vector<CSparseFunction*>* checked_list_ = nullptr;
  size_t checked_size_ = 0;
  int64_t rows_per_task_ = 1;
  std::vector<int> row_starts_;
  std::vector<int> column_indices_;
  std::vector<double> values_;
  int pattern_version_ = 0;
};

// A normal matrix as the damped iteration uses it: its diagonal, damped in place, and solves
// through its own sparse Cholesky factorisation, which keeps its analysis while the pattern stays.
class NormalEquationMatrix {
 public:
  virtual ~NormalEquationMatrix() = default;
  // Entry (i, i), stored for every unknown.
  virtual double& Diagonal(Eigen::Index i) = 0;
  // Factors the matrix as it stands and solves A dx = g; false, dx unchanged, when A is not
  // positive definite or the solution is not finite.
  virtual bool Solve(const VecX& g, VecX& dx) = 0;
  // Analyses of a pattern and numeric factorisations done so far, and the bytes the solver
  // held at its peak.
  struct SolverCounts {
    int analyses = 0;
    int factorizations = 0;
    size_t peak_bytes = 0;
  };
  virtual SolverCounts counts() const = 0;
};

// J^T diag(w) J for a CompressedRowJacobian, kept in the order its factorisation takes the
// unknowns (small blocks eliminated first where the pattern allows, else the sparse Cholesky
// factorisation's own order): the lower triangle of P A P' in compressed columns, rows ascending, every
// diagonal entry stored (as 0 where no row reaches it) and first in its column. The
// factorisation thus never permutes the matrix itself. Where each product of a Jacobian row
// goes is planned once per Jacobian pattern, after the ordering is chosen; every Compute zeroes
// the values and adds the rows in ascending order, so each entry is the same sum in the same
// order as a row-by-row product. A Jacobian of many rows is summed in shares of consecutive rows
// on several threads: an entry the rows of one share alone reach is still that sum, an entry
// several shares reach is the sum of the shares' sums in share order, whatever the threads.
class NormalMatrix : public NormalEquationMatrix {
 public:
  // weights: one per Jacobian row, or null for all ones. The product of the entries at columns
  // c1 >= c2 is w a_c1 a_c2.
  void Compute(const CompressedRowJacobian& jacobian, const VecX* weights);

  double& Diagonal(Eigen::Index i) override {
    return matrix_.values[static_cast<size_t>(diagonal_[static_cast<size_t>(i)])];
  }
  bool Solve(const VecX& g, VecX& dx) override;
  SolverCounts counts() const override;

  // The ordered lower triangle, and the unknown each of its rows and columns belongs to.
  const CompressedColumns& matrix() const { return matrix_; }
  const std::vector<int>& ordering() const { return ordering_; }
  // Changes whenever the pattern of matrix() does.
  int pattern_version() const { return pattern_version_; }

 private:
  // Chooses the ordering, lays out the ordered pattern and plans the products.
  void Plan(const CompressedRowJacobian& jacobian);
  // Where the products of each group of rows go; place[c] is unknown c's row and column.
  void PlanProducts(const CompressedRowJacobian& jacobian, const std::vector<int>& place);
  // The shares of rows summed apart, and the entries more than one of them reaches.
  void PlanShares(const CompressedRowJacobian& jacobian);
  // use(position, product) for every product of rows first_row .. end_row - 1, in order.
  template <class Use>
  void ForEachProduct(const CompressedRowJacobian& jacobian, int first_row, int end_row,
                      const VecX* weights, Use&& use) const;

  SparseCholesky cholesky_;
  // Used instead of the sparse factorisation when the unknowns split into small blocks reaching
  // few others (points and cameras).
  BlockEliminationSolver block_solver_;
  bool eliminates_blocks_ = false;
  CompressedColumns matrix_;
  std::vector<int> ordering_;
  // Position of each unknown's diagonal entry.
  std::vector<int> diagonal_;
  int pattern_version_ = 0;
  int factored_version_ = -1;
  const CompressedRowJacobian* planned_for_ = nullptr;
  int planned_version_ = -1;
  // Consecutive Jacobian rows with the same columns share one plan: group g covers rows
  // group_rows_[g] .. group_rows_[g+1] - 1 and reads plan_ from group_plans_[g].
  std::vector<int> group_rows_;
  std::vector<int> group_plans_;
  // For each pair of entries a >= b of a row (a ascending, then b ascending): the position of
  // their product.
  std::vector<int> plan_;
  // Shares of rows: for each entry its slot among the entries several shares reach (-1 for
  // none), those entries' positions by slot, and each share's sums of them, share by share.
  int share_count_ = 0;
  std::vector<int> share_slot_;
  std::vector<int> shared_positions_;
  std::vector<double> share_sums_;
};

// The residuals at the current point and at the last trial point: an accepted trial's residuals
// serve the next rebuild without evaluating them again.
class ResidualCache {
 public:
  explicit ResidualCache(const std::vector<CSparseFunction*>& residuals);
  // r_i = Value(x) of residual i at a trial point, evaluated on several threads; kept until the
  // next trial.
  const VecX& Evaluate(const VecX& x);
  // The last trial point becomes the current point.
  void Accept() { current_.swap(trial_); }
  // The residuals at the current point.
  const VecX& current() const { return current_; }

 private:
  const std::vector<CSparseFunction*>& residuals_;
  int64_t rows_per_task_ = 1;
  VecX current_;
  VecX trial_;
};

// The lower triangle of a CSparseMatrix in compressed columns with every diagonal entry stored.
// As long as the matrix stores the same entries (entries are only ever added, so the same count
// means the same pattern), a refresh copies the values into place instead of converting anew.
class LowerColumnsCopy : public NormalEquationMatrix {
 public:
  // Stores every diagonal entry of `matrix` (as 0 when absent), then brings the copy up to date.
  // False, and no copy held, when memory runs out.
  bool Refresh(CSparseMatrix& matrix);

  double& Diagonal(Eigen::Index i) override {
    return copy_->values[static_cast<size_t>(copy_->column_starts[static_cast<size_t>(i)])];
  }
  bool Solve(const VecX& g, VecX& dx) override;
  SolverCounts counts() const override {
    return {cholesky_.analyses(), cholesky_.factorizations(), cholesky_.peak_memory_bytes()};
  }

  const CompressedColumns* copy() const { return copy_.get(); }
  // Changes whenever the pattern of the copy does.
  int pattern_version() const { return pattern_version_; }

 private:
  SparseCholesky cholesky_;
  std::unique_ptr<CompressedColumns> copy_;
  int stored_entries_ = -1;
  int pattern_version_ = 0;
  int factored_version_ = -1;
};

}  // namespace tirn
