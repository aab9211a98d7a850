// Two storage variants of the sparse matrix whose rows keep their entries in insertion order.
#pragma once

#include <list>
#include <memory>
#include <utility>
#include <vector>

#include "base/math_types.h"
#include "estimation/sparse_matrix.h"

namespace tirn {

// Rows of (column, value) pairs in insertion order, for the variants below. Reading an absent
// entry gives 0 and creates nothing; entry tests scan the row and do not check the range.
template <typename RowStorage>
class InsertionOrderSparseMatrix {
 public:
  using Row = RowStorage;

  InsertionOrderSparseMatrix() = default;
  InsertionOrderSparseMatrix(int rows, int columns, int flags) { Resize(rows, columns, flags); }
  virtual ~InsertionOrderSparseMatrix() = default;

  // Discards the previous rows, then creates `rows` empty ones. Always true.
  bool Resize(int rows, int columns, int flags) {
    Release();
    row_count_ = rows;
    column_count_ = columns;
    flags_ = flags;
    rows_.resize(rows > 0 ? static_cast<size_t>(rows) : 0);
    return true;
  }
  void Release() {
    std::vector<Row>().swap(rows_);
    row_count_ = column_count_ = flags_ = 0;
  }

  double Get(int row, int column) const {
    const auto it = FindIn(rows_[row], column);
    return it == rows_[row].end() ? 0.0 : it->second;
  }
  bool Has(int row, int column) const { return FindIn(rows_[row], column) != rows_[row].end(); }
  // Overwrites the existing pair, else appends one.
  void Set(int row, int column, double value) {
    const auto it = FindIn(rows_[row], column);
    if (it != rows_[row].end()) {
      it->second = value;
    } else {
      rows_[row].emplace_back(column, value);
    }
  }
  bool SetExisting(int row, int column, double value) {
    const auto it = FindIn(rows_[row], column);
    if (it == rows_[row].end()) return false;
    it->second = value;
    return true;
  }
  // Copies every pair of the sparse row onto the end of the row, repeated columns included.
  void AppendRow(int row, const CSparseVector* source) {
    for (size_t k = 0; k < source->columns.size(); ++k) {
      rows_[row].emplace_back(source->columns[k], source->values[k]);
    }
  }

  int NonZeroCount() const {
    size_t count = 0;
    for (const Row& r : rows_) count += r.size();
    return static_cast<int>(count);
  }
  VecX MultiplyTransposed(const VecX& v) const {
    VecX result = VecX::Zero(column_count_);
    for (size_t i = 0; i < rows_.size(); ++i) {
      for (const auto& [c, a] : rows_[i]) result[c] = v[static_cast<Eigen::Index>(i)] * a + result[c];
    }
    return result;
  }
  // The lower triangle of A^T A; out is always resized to columns x columns, symmetric lower.
  template <typename Out>
  void ComputeAtA(Out& out) const {
    out.Resize(column_count_, column_count_, kSparseSymmetricLower);
    for (const Row& source : rows_) {
      for (const auto& [c1, a1] : source) {
        for (const auto& [c2, a2] : source) {
          if (c1 < c2) continue;
          Row& target = out.rows_[c1];
          const auto it = FindIn(target, c2);
          if (it != target.end()) {
            it->second = a2 * a1 + it->second;
          } else {
            target.emplace_back(c2, a2 * a1);
          }
        }
      }
    }
  }
  void CopyTo(InsertionOrderSparseMatrix& out) const {
    if (&out == this) return;
    out.row_count_ = row_count_;
    out.column_count_ = column_count_;
    out.flags_ = flags_;
    out.rows_ = rows_;
  }
  // out = A^T; a symmetric matrix (flag 8) is copied as it is.
  void Transpose(InsertionOrderSparseMatrix& out) const {
    if ((flags_ & kSparseSymmetric) != 0) {
      CopyTo(out);
      return;
    }
    InsertionOrderSparseMatrix result(column_count_, row_count_, flags_);
    for (size_t i = 0; i < rows_.size(); ++i) {
      for (const auto& [c, a] : rows_[i]) result.rows_[c].emplace_back(static_cast<int>(i), a);
    }
    out.rows_.swap(result.rows_);
    out.row_count_ = result.row_count_;
    out.column_count_ = result.column_count_;
    out.flags_ = result.flags_;
  }
  // The pairs on or below the diagonal in compressed columns with the given flags. Rows ascend
  // within a column; repeated pairs are converted as they are. Null when memory runs out.
  std::unique_ptr<CompressedColumns> ToSolverLowerWithFlags(int flags) const;
  // Becomes a copy of a compressed-column matrix, its pairs appended column by column.
  void FromSolverMatrix(const CompressedColumns& ccs) {
    Resize(ccs.m, ccs.n, ccs.flags);
    for (int c = 0; c < ccs.n; ++c) {
      for (int p = ccs.column_starts[c]; p < ccs.column_starts[c + 1]; ++p) {
        rows_[ccs.row_indices[p]].emplace_back(c, ccs.values[p]);
      }
    }
  }

  int rows() const { return row_count_; }
  int columns() const { return column_count_; }
  int flags() const { return flags_; }
  const Row& row(int index) const { return rows_[index]; }

 protected:
  static typename Row::iterator FindIn(Row& row, int column) {
    auto it = row.begin();
    while (it != row.end() && it->first != column) ++it;
    return it;
  }
  static typename Row::const_iterator FindIn(const Row& row, int column) {
    auto it = row.begin();
    while (it != row.end() && it->first != column) ++it;
    return it;
  }

  int row_count_ = 0;
  int column_count_ = 0;
  int flags_ = 0;
  std::vector<Row> rows_;

  template <typename>
  friend class InsertionOrderSparseMatrix;
};

}  // namespace tirn

// Rows as dynamic arrays of pairs.
class CSparseMatrix_Vector
    : public tirn::InsertionOrderSparseMatrix<std::vector<std::pair<int, double>>> {
 public:
  using InsertionOrderSparseMatrix::InsertionOrderSparseMatrix;
  void ComputeAtA(CSparseMatrix_Vector& out) const { InsertionOrderSparseMatrix::ComputeAtA(out); }
  // Converted with this matrix's own flag word.
  std::unique_ptr<tirn::CompressedColumns> ToSolverLower() const {
    return ToSolverLowerWithFlags(flags_);
  }
};

// Rows as linked lists of pairs, with in-place arithmetic on entries.
class CSparseMatrix_ListType
    : public tirn::InsertionOrderSparseMatrix<std::list<std::pair<int, double>>> {
 public:
  using InsertionOrderSparseMatrix::InsertionOrderSparseMatrix;
  void ComputeAtA(CSparseMatrix_ListType& out) const {
    InsertionOrderSparseMatrix::ComputeAtA(out);
  }
  // Adds x to the existing pair, else appends (column, x).
  void Add(int row, int column, double x);
  // Multiplies the existing pair by x, else appends (column, x).
  void Multiply(int row, int column, double x);
  // One sum per row.
  tirn::VecX RowSums() const;
  void Scale(double x);
  // Converted as a symmetric lower matrix whatever this matrix's flags.
  std::unique_ptr<tirn::CompressedColumns> ToSolverLower() const {
    return ToSolverLowerWithFlags(tirn::kSparseSymmetricLower);
  }
};
