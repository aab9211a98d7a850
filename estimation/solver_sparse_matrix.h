// The owner of a compressed-column matrix handed to the sparse solver, and per-row column lists.
#pragma once

#include <memory>
#include <vector>

#include "estimation/sparse_matrix.h"

// Per-row lists of column indices. Nothing in the pipeline fills it.
class CMatrixCorrelation {
 public:
  CMatrixCorrelation() = default;
  virtual ~CMatrixCorrelation() = default;
  // Replaces the lists by `count` empty ones.
  void Allocate(int count);
  // Appends the column to list `row`; ignored outside the lists.
  void Add(int row, int column);
  void Clear();

  int count() const { return static_cast<int>(lists_.size()); }
  const std::vector<int>& list(int row) const { return lists_[static_cast<size_t>(row)]; }

 private:
  std::vector<std::vector<int>> lists_;
};

// Holds at most one compressed-column matrix and answers queries on its stored entries.
// Queries without a matrix return null, false or 0.
class CSolverSparseMatrix {
 public:
  CSolverSparseMatrix() = default;
  // As SetFromTriplets.
  CSolverSparseMatrix(const int* rows, const int* columns, const double* values, int m, int n,
                      int nnz, int flags);
  virtual ~CSolverSparseMatrix() = default;

  // Drops the held matrix and takes `ccs` (null allowed).
  void Attach(std::unique_ptr<tirn::CompressedColumns> ccs) { matrix_ = std::move(ccs); }
  void Free() { matrix_.reset(); }
  // Gives the held matrix up to the caller.
  std::unique_ptr<tirn::CompressedColumns> Detach() { return std::move(matrix_); }
  const tirn::CompressedColumns* matrix() const { return matrix_.get(); }

  // The stored value of (row, column), or null when that row is not stored in the column.
  double* Find(int row, int column);
  bool SetValue(int row, int column, double value);
  bool GetValue(int row, int column, double* value) const;
  bool Has(int row, int column) const;
  bool InRange(int row, int column) const;
  int GetRowCount() const { return matrix_ ? matrix_->m : 0; }
  int GetColumnCount() const { return matrix_ ? matrix_->n : 0; }

  // A deep copy of the held matrix (null without one).
  std::unique_ptr<tirn::CompressedColumns> Clone() const;
  void CopyTo(CSolverSparseMatrix& other) const;
  // Nothing without a matrix; a symmetric matrix (flag 8) is cloned, any other transposed.
  void Transpose(CSolverSparseMatrix& other) const;
  // One (row, column, value) per stored entry, in storage order.
  void ToTriplets(std::vector<int>& rows, std::vector<int>& columns,
                  std::vector<double>& values) const;
  // Replaces the held matrix by one built from triplets, each placed at the next free position
  // of its column (rows keep the input order within a column). Null, and no matrix held, when
  // an index lies outside m x n, a count is negative or memory runs out.
  const tirn::CompressedColumns* SetFromTriplets(const int* rows, const int* columns,
                                                 const double* values, int m, int n, int nnz,
                                                 int flags);
  // Sum of v(r, i) v(r, j) over the rows r stored in both columns.
  double ColumnDot(int i, int j) const;

 private:
  // Position of (row, column) in the arrays, or -1.
  int Position(int row, int column) const;

  std::unique_ptr<tirn::CompressedColumns> matrix_;
};
