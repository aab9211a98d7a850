// Sparse rows and the row-oriented sparse matrix the sparse optimizers assemble, with the
// compressed-column form handed to the sparse Cholesky solver.
#pragma once

#include <map>
#include <memory>
#include <vector>

#include "base/math_types.h"

namespace tirn {

// Flag words of sparse matrices: double values, symmetric, stored as the lower triangle.
inline constexpr int kSparseDouble = 2048;
inline constexpr int kSparseSymmetric = 8;
inline constexpr int kSparseLower = 1;
inline constexpr int kSparseUpper = 2;
// A general matrix (Jacobians, products) and a symmetric one kept as its lower triangle.
inline constexpr int kSparseGeneral = kSparseDouble;
inline constexpr int kSparseSymmetricLower = kSparseDouble | kSparseSymmetric | kSparseLower;
// A symmetric matrix kept as its upper triangle (in compressed columns, the same arrays as its
// lower triangle in compressed rows).
inline constexpr int kSparseSymmetricUpper = kSparseDouble | kSparseSymmetric | kSparseUpper;

// A sparse matrix in compressed columns: column c holds the entries at positions
// column_starts[c] .. column_starts[c+1] - 1 of row_indices and values.
struct CompressedColumns {
  int n = 0;  // columns
  int m = 0;  // rows
  int flags = 0;
  std::vector<int> column_starts;  // n + 1 entries
  std::vector<int> row_indices;
  std::vector<double> values;
};

}  // namespace tirn

// One sparse row as a residual reports it: (column, value) pairs in insertion order; a column
// may occur more than once.
class CSparseVector {
 public:
  virtual ~CSparseVector() = default;
  void Add(int column, double value) {
    columns.push_back(column);
    values.push_back(value);
  }
  void Clear() {
    columns.clear();
    values.clear();
  }

  // Number of parameters, set by the assembler; nothing reads it.
  int length = 0;
  std::vector<int> columns;
  std::vector<double> values;
};

// A row-oriented sparse matrix of doubles, one ordered map from column to value per row. An
// entry exists from the first time At touches it and stays when its value becomes 0 (a stored
// zero); the optimizers rely on that to keep a matrix's pattern between rebuilds. Callers keep
// indices in range; only Has checks them.
class CSparseMatrix {
 public:
  using Row = std::map<int, double>;

  CSparseMatrix() = default;
  CSparseMatrix(int rows, int columns, int flags) { Resize(rows, columns, flags); }
  virtual ~CSparseMatrix() = default;

  // Discards every row, then stores the sizes and flags with empty rows. Always true.
  bool Resize(int rows, int columns, int flags);
  // No rows, no columns, flags 0.
  void Release();

  // The entry, created with value 0 when absent.
  double& At(int row, int column) { return rows_[row][column]; }
  // The value of At(row, column); like At it creates an absent entry.
  double Get(int row, int column) { return At(row, column); }
  void Set(int row, int column, double value) { At(row, column) = value; }
  // Overwrites an existing entry; false, nothing created, when it is absent.
  bool SetExisting(int row, int column, double value);
  bool InRange(int row, int column) const {
    return row >= 0 && row < row_count_ && column >= 0 && column < column_count_;
  }
  // Whether the entry is stored; false outside the matrix.
  bool Has(int row, int column) const;
  int NonZeroCount() const;
  // Stored entries on or below the diagonal: the entry count of ToSolverLower.
  int LowerNonZeroCount() const;
  // Every stored value becomes 0; the pattern and the flags stay.
  void Zero();

  // A^T v (v of length rows) and A v (v of length columns).
  tirn::VecX MultiplyTransposed(const tirn::VecX& v) const;
  tirn::VecX MultiplyVector(const tirn::VecX& v) const;
  // The lower triangle of A^T A, and of A^T diag(w) A, into out. An out of columns x columns is
  // zeroed in place (pattern and flags kept, so the solver's analysis stays valid); any other out
  // is resized to columns x columns, symmetric lower.
  void ComputeAtA(CSparseMatrix& out) const;
  void ComputeAtWA(CSparseMatrix& out, tirn::VecX w) const;
  // out = A B; false, out untouched, when the inner sizes differ. Zero sums are not stored.
  bool MultiplyMatrix(const CSparseMatrix& b, CSparseMatrix& out) const;
  void CopyTo(CSparseMatrix& out) const;
  // out = A^T; a symmetric matrix (flag 8) is copied as it is.
  void Transpose(CSparseMatrix& out) const;

  // The stored entries on and below the diagonal in compressed columns, flags symmetric lower
  // whatever this matrix's own flags; rows ascend within each column, so a stored diagonal comes
  // first. Null when memory runs out.
  std::unique_ptr<tirn::CompressedColumns> ToSolverLower() const;
  // Becomes a copy of a compressed-column matrix (sizes, flags, entries).
  void FromSolverMatrix(const tirn::CompressedColumns& ccs);

  int rows() const { return row_count_; }
  int columns() const { return column_count_; }
  int flags() const { return flags_; }
  const Row& row(int index) const { return rows_[index]; }

 private:
  // Shared body of ComputeAtA and ComputeAtWA; weights may be null (all ones).
  void AccumulateNormal(CSparseMatrix& out, const tirn::VecX* weights) const;

  int row_count_ = 0;
  int column_count_ = 0;
  int flags_ = 0;
  std::vector<Row> rows_;
};
