// Two storage variants of the sparse matrix whose rows keep their entries in insertion order.
#include "estimation/sparse_matrix_variants.h"

#include <new>

namespace tirn {

// Packs the lower triangle of insertion-order rows into compressed columns and gives the
// linked-list variant its arithmetic. The conversion counts the entries of each column, turns the
// counts into start positions and then places the entries, so the rows need no sorting. Adding to
// or multiplying an entry scans the row and changes the first pair with that column, whereas row
// sums and scaling take in every pair, repeated columns included.
template <typename RowStorage>
std::unique_ptr<CompressedColumns> InsertionOrderSparseMatrix<RowStorage>::ToSolverLowerWithFlags(
    int flags) const {
  try {
    auto ccs = std::make_unique<CompressedColumns>();
    ccs->n = column_count_;
    ccs->m = row_count_;
    ccs->flags = flags;
    const size_t columns = column_count_ > 0 ? static_cast<size_t>(column_count_) : 0;
    std::vector<int> next(columns + 1, 0);
    for (size_t r = 0; r < rows_.size(); ++r) {
      for (const auto& [c, a] : rows_[r]) {
        if (c <= static_cast<int>(r)) ++next[static_cast<size_t>(c)];
      }
    }
    ccs->column_starts.assign(columns + 1, 0);
    int sum = 0;
    for (size_t c = 0; c < columns; ++c) {
      // Counts 2, 0, 1 give column_starts 0, 2, 2, 3; equal neighbours mark an empty column.
      const int count = next[c];
      ccs->column_starts[c] = next[c] = sum;
      sum += count;
    }
    ccs->column_starts[columns] = sum;
    ccs->row_indices.resize(static_cast<size_t>(sum));
    ccs->values.resize(static_cast<size_t>(sum));
    for (size_t r = 0; r < rows_.size(); ++r) {
      for (const auto& [c, a] : rows_[r]) {
        // Skip rather than stop: in row 1, column 3 may come before column 0, which still has to
        // be placed.
        if (c > static_cast<int>(r)) continue;
        const int position = next[static_cast<size_t>(c)]++;
        ccs->row_indices[static_cast<size_t>(position)] = static_cast<int>(r);
        ccs->values[static_cast<size_t>(position)] = a;
      }
    }
    return ccs;
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The conversion's body lives in this source file, so each row storage in use needs its
// instantiation here.
template class InsertionOrderSparseMatrix<std::vector<std::pair<int, double>>>;
template class InsertionOrderSparseMatrix<std::list<std::pair<int, double>>>;

}  // namespace tirn

void CSparseMatrix_ListType::Add(int row, int column, double x) {
  const auto it = FindIn(rows_[row], column);
  if (it != rows_[row].end()) {
    it->second += x;
  } else {
    rows_[row].emplace_back(column, x);
  }
}

// An absent entry acts as if it were 1: multiplying by 3 stores 3, and then by 2 gives 6.
void CSparseMatrix_ListType::Multiply(int row, int column, double x) {
  const auto it = FindIn(rows_[row], column);
  if (it != rows_[row].end()) {
    it->second *= x;
  } else {
    rows_[row].emplace_back(column, x);
  }
}

tirn::VecX CSparseMatrix_ListType::RowSums() const {
  tirn::VecX sums = tirn::VecX::Zero(row_count_);
  for (size_t i = 0; i < rows_.size(); ++i) {
    for (const auto& [c, a] : rows_[i]) sums[static_cast<Eigen::Index>(i)] += a;
  }
  return sums;
}

void CSparseMatrix_ListType::Scale(double x) {
  for (Row& r : rows_) {
    for (auto& entry : r) entry.second *= x;
  }
}
