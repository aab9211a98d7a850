// Sparse rows and the row-oriented sparse matrix the sparse optimizers assemble.
#include "estimation/sparse_matrix.h"

#include <new>

using tirn::CompressedColumns;
using tirn::VecX;

// Assembles sparse matrices as one ordered column-to-value map per row and converts them for the
// Cholesky solver. A Jacobian's rows are multiplied with themselves into the lower triangle of a
// normal matrix, which is then packed into compressed columns. Because each map iterates in
// ascending column order, loops can stop at the diagonal and insert at a known place instead of
// sorting. Zeroing keeps the stored pattern while resizing drops it, which matters to callers that
// reuse a matrix between rebuilds.
bool CSparseMatrix::Resize(int rows, int columns, int flags) {
  Release();
  row_count_ = rows;
  column_count_ = columns;
  flags_ = flags;
  rows_.resize(rows > 0 ? static_cast<size_t>(rows) : 0);
  return true;
}

void CSparseMatrix::Release() {
  // Swapping with an empty temporary gives the row storage back; clear() would keep the vector's
  // capacity.
  std::vector<Row>().swap(rows_);
  row_count_ = 0;
  column_count_ = 0;
  flags_ = 0;
}

bool CSparseMatrix::SetExisting(int row, int column, double value) {
  // find, not operator[], which would insert the missing column and change the pattern.
  const auto it = rows_[row].find(column);
  if (it == rows_[row].end()) {
    return false;
  }
  it->second = value;
  return true;
}

bool CSparseMatrix::Has(int row, int column) const {
  // The range test must come first: indexing rows_ with a row outside the matrix is undefined.
  return InRange(row, column) && rows_[row].count(column) != 0;
}

int CSparseMatrix::NonZeroCount() const {
  size_t count = 0;
  for (const Row& r : rows_) {
    count += r.size();
  }
  return static_cast<int>(count);
}

// Row 2 holding columns 0, 2 and 5 counts as 2, since upper_bound(2) points at column 5. Stored
// zeros count as well.
int CSparseMatrix::LowerNonZeroCount() const {
  size_t count = 0;
  for (size_t i = 0; i < rows_.size(); ++i) {
    // Entries with column <= i are those before upper_bound(i).
    count += static_cast<size_t>(std::distance(rows_[i].begin(),
                                               rows_[i].upper_bound(static_cast<int>(i))));
  }
  return static_cast<int>(count);
}

void CSparseMatrix::Zero() {
  for (Row& r : rows_) {
    for (auto& entry : r) {
      entry.second = 0.0;
    }
  }
}

// Scatters each row into the result by column, so no transpose is built; a column without entries
// stays 0.
VecX CSparseMatrix::MultiplyTransposed(const VecX& v) const {
  VecX result = VecX::Zero(column_count_);
  for (size_t i = 0; i < rows_.size(); ++i) {
    for (const auto& [c, a] : rows_[i]) {
      result[c] = v[static_cast<Eigen::Index>(i)] * a + result[c];
    }
  }
  return result;
}

VecX CSparseMatrix::MultiplyVector(const VecX& v) const {
  VecX result = VecX::Zero(row_count_);
  for (size_t i = 0; i < rows_.size(); ++i) {
    double sum = 0.0;
    for (const auto& [c, a] : rows_[i]) {
      sum += v[c] * a;
    }
    result[static_cast<Eigen::Index>(i)] = sum;
  }
  return result;
}

// Adds the lower half of each row's product with itself. A row with 2 in column 0 and 5 in column
// 3 adds 4 to (0, 0), 10 to (3, 0) and 25 to (3, 3). out must be another matrix, since it is
// cleared before the rows are read.
void CSparseMatrix::AccumulateNormal(CSparseMatrix& out, const VecX* weights) const {
  // Entries of a reused out that this matrix no longer reaches stay behind as stored zeros.
  if (out.row_count_ == column_count_ && out.column_count_ == column_count_) {
    out.Zero();
  } else {
    out.Resize(column_count_, column_count_, tirn::kSparseSymmetricLower);
  }
  for (size_t i = 0; i < rows_.size(); ++i) {
    const Row& source = rows_[i];
    for (const auto& [c1, a1] : source) {
      Row& target = out.rows_[c1];
      // The c2 of one row ascend, and so do the target's keys: try the entry after the last
      // one touched before searching, which makes dense blocks of columns cost O(1) each.
      auto guess = target.begin();
      for (const auto& [c2, a2] : source) {
        if (c2 > c1) {
          break;
        }
        if (guess == target.end() || guess->first != c2) {
          guess = target.lower_bound(c2);
          if (guess == target.end() || guess->first != c2) {
            // lower_bound stopped at the first key above c2, which is the exact insertion hint.
            // The new entry starts at 0 so that the sum below can treat it like an existing one.
            guess = target.emplace_hint(guess, c2, 0.0);
          }
        }
        if (weights != nullptr) {
          guess->second = (*weights)[static_cast<Eigen::Index>(i)] * a1 * a2 + guess->second;
        } else {
          guess->second = a2 * a1 + guess->second;
        }
        ++guess;
      }
    }
  }
}

void CSparseMatrix::ComputeAtA(CSparseMatrix& out) const { AccumulateNormal(out, nullptr); }

void CSparseMatrix::ComputeAtWA(CSparseMatrix& out, VecX w) const { AccumulateNormal(out, &w); }

// Row j of the product is the sum of b's rows c, each scaled by entry (j, c). out must be neither
// this matrix nor b, because Resize empties it before they are read.
bool CSparseMatrix::MultiplyMatrix(const CSparseMatrix& b, CSparseMatrix& out) const {
  if (column_count_ != b.row_count_) {
    return false;
  }
  out.Resize(row_count_, b.column_count_, tirn::kSparseGeneral);
  for (int j = 0; j < row_count_; ++j) {
    // Scatter the row of the product, then keep its non-zero sums in column order.
    std::map<int, double> sums;
    for (const auto& [c, a] : rows_[j]) {
      for (const auto& [k, bv] : b.rows_[c]) {
        double& s = sums[k];
        s = bv * a + s;
      }
    }
    for (const auto& [k, s] : sums) {
      // The comparison is exact, so a sum that cancels only up to rounding is still stored.
      if (s != 0.0) {
        out.rows_[j].emplace_hint(out.rows_[j].end(), k, s);
      }
    }
  }
  return true;
}

void CSparseMatrix::CopyTo(CSparseMatrix& out) const {
  if (&out == this) {
    return;
  }
  out.row_count_ = row_count_;
  out.column_count_ = column_count_;
  out.flags_ = flags_;
  out.rows_ = rows_;
}

void CSparseMatrix::Transpose(CSparseMatrix& out) const {
  // One triangle already stands for the whole matrix; moving its entries across the diagonal would
  // contradict the copied flags.
  if ((flags_ & tirn::kSparseSymmetric) != 0) {
    CopyTo(out);
    return;
  }
  // Building into a separate matrix lets out be this matrix itself.
  CSparseMatrix result(column_count_, row_count_, flags_);
  for (size_t i = 0; i < rows_.size(); ++i) {
    for (const auto& [c, a] : rows_[i]) {
      // i grows from row to row, so it exceeds every key already in the target and belongs at the
      // end.
      result.rows_[c].emplace_hint(result.rows_[c].end(), static_cast<int>(i), a);
    }
  }
  out = std::move(result);
}

// A counting sort by column. For entries (0, 0), (1, 0) and (1, 1) the counts are 2 and 1,
// column_starts becomes 0, 2, 3, and the second pass puts the values at positions 0, 1 and 2.
std::unique_ptr<CompressedColumns> CSparseMatrix::ToSolverLower() const {
  try {
    auto ccs = std::make_unique<CompressedColumns>();
    ccs->n = column_count_;
    ccs->m = row_count_;
    ccs->flags = tirn::kSparseSymmetricLower;
    const int nnz = LowerNonZeroCount();
    const size_t columns = column_count_ > 0 ? static_cast<size_t>(column_count_) : 0;
    // Holds each column's entry count first, then the next free position in that column.
    std::vector<int> next(columns + 1, 0);
    ccs->column_starts.assign(columns + 1, 0);
    ccs->row_indices.resize(static_cast<size_t>(nnz));
    ccs->values.resize(static_cast<size_t>(nnz));
    for (size_t r = 0; r < rows_.size(); ++r) {
      for (const auto& [c, a] : rows_[r]) {
        if (c > static_cast<int>(r)) break;
        ++next[static_cast<size_t>(c)];
      }
    }
    int sum = 0;
    for (size_t c = 0; c < columns; ++c) {
      const int count = next[c];
      ccs->column_starts[c] = next[c] = sum;
      sum += count;
    }
    ccs->column_starts[columns] = next[columns] = sum;
    // Rows visited in ascending order put the rows of each column in ascending order.
    for (size_t r = 0; r < rows_.size(); ++r) {
      for (const auto& [c, a] : rows_[r]) {
        if (c > static_cast<int>(r)) break;
        const int position = next[static_cast<size_t>(c)]++;
        ccs->values[static_cast<size_t>(position)] = a;
        ccs->row_indices[static_cast<size_t>(position)] = static_cast<int>(r);
      }
    }
    return ccs;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// Values are assigned, not added, so the last of several entries at one position wins; explicit
// zeros become stored entries.
void CSparseMatrix::FromSolverMatrix(const CompressedColumns& ccs) {
  Resize(ccs.m, ccs.n, ccs.flags);
  for (int c = 0; c < ccs.n; ++c) {
    for (int p = ccs.column_starts[c]; p < ccs.column_starts[c + 1]; ++p) {
      At(ccs.row_indices[p], c) = ccs.values[p];
    }
  }
}
