// The owner of a compressed-column matrix handed to the sparse solver, and per-row column lists.
#include "estimation/solver_sparse_matrix.h"

#include <new>

using tirn::CompressedColumns;

// A zero or negative count leaves no rows. Lists from an earlier call are discarded.
void CMatrixCorrelation::Allocate(int count) {
  lists_.assign(count > 0 ? static_cast<size_t>(count) : 0, {});
}

// A row out of range is ignored silently. Columns are neither checked nor deduplicated, and they
// keep their order of insertion.
void CMatrixCorrelation::Add(int row, int column) {
  if (row >= 0 && row < count()) {
    lists_[static_cast<size_t>(row)].push_back(column);
  }
}

// Swapping with an empty temporary gives the memory back, which clear() would not do for the outer
// vector.
void CMatrixCorrelation::Clear() { std::vector<std::vector<int>>().swap(lists_); }

// Rejected input leaves the object without a matrix, since the returned pointer is not looked at
// here.
CSolverSparseMatrix::CSolverSparseMatrix(const int* rows, const int* columns, const double* values,
                                         int m, int n, int nnz, int flags) {
  SetFromTriplets(rows, columns, values, m, n, nnz, flags);
}

// Scans the whole column, because SetFromTriplets keeps rows in input order, not sorted. Of
// duplicate entries the first is found. The column is checked since it indexes column_starts; a
// row out of range simply matches nothing.
int CSolverSparseMatrix::Position(int row, int column) const {
  if (!matrix_ || column < 0 || column >= matrix_->n) {
    return -1;
  }
  for (int p = matrix_->column_starts[column]; p < matrix_->column_starts[column + 1]; ++p) {
    if (matrix_->row_indices[p] == row) {
      return p;
    }
  }
  return -1;
}

// The pointer leads into the stored values, so it is valid only while this matrix stays in place.
double* CSolverSparseMatrix::Find(int row, int column) {
  const int p = Position(row, column);
  return p < 0 ? nullptr : &matrix_->values[p];
}

// Changes stored entries only; it returns false instead of adding a position to the pattern.
bool CSolverSparseMatrix::SetValue(int row, int column, double value) {
  double* stored = Find(row, column);
  if (stored == nullptr) {
    return false;
  }
  *stored = value;
  return true;
}

// Leaves *value untouched when it returns false, so a position that is not stored can be told from
// a stored zero.
bool CSolverSparseMatrix::GetValue(int row, int column, double* value) const {
  const int p = Position(row, column);
  if (p < 0) {
    return false;
  }
  *value = matrix_->values[p];
  return true;
}

bool CSolverSparseMatrix::Has(int row, int column) const { return Position(row, column) >= 0; }

// Tests the dimensions only; a position in range may still have no stored entry.
bool CSolverSparseMatrix::InRange(int row, int column) const {
  return matrix_ && row >= 0 && row < matrix_->m && column >= 0 && column < matrix_->n;
}

std::unique_ptr<CompressedColumns> CSolverSparseMatrix::Clone() const {
  if (!matrix_) {
    return nullptr;
  }
  return std::make_unique<CompressedColumns>(*matrix_);
}

// Copying an object without a matrix attaches null to other, so its earlier matrix is not kept.
void CSolverSparseMatrix::CopyTo(CSolverSparseMatrix& other) const {
  if (&other != this) {
    other.Attach(Clone());
  }
}

// Without a matrix, other stays as it was, unlike in CopyTo.
void CSolverSparseMatrix::Transpose(CSolverSparseMatrix& other) const {
  if (!matrix_) {
    return;
  }
  // A symmetric matrix is its own transpose, so a copy is enough.
  if ((matrix_->flags & tirn::kSparseSymmetric) != 0) {
    other.Attach(Clone());
    return;
  }
  std::vector<int> rows;
  std::vector<int> columns;
  std::vector<double> values;
  ToTriplets(rows, columns, values);
  // Rows and columns exchange places: n rows and m columns.
  const int m = matrix_->m;
  // The sizes, flags and triplets are copied out first because other may be this object, and
  // SetFromTriplets starts by freeing its matrix.
  const int n = matrix_->n;
  const int flags = matrix_->flags;
  other.SetFromTriplets(columns.data(), rows.data(), values.data(), n, m,
                        static_cast<int>(values.size()), flags);
}

void CSolverSparseMatrix::ToTriplets(std::vector<int>& rows, std::vector<int>& columns,
                                     std::vector<double>& values) const {
  rows.clear();
  columns.clear();
  values.clear();
  if (!matrix_) {
    return;
  }
  for (int c = 0; c < matrix_->n; ++c) {
    for (int p = matrix_->column_starts[c]; p < matrix_->column_starts[c + 1]; ++p) {
      rows.push_back(matrix_->row_indices[p]);
      columns.push_back(c);
      values.push_back(matrix_->values[p]);
    }
  }
}

const CompressedColumns* CSolverSparseMatrix::SetFromTriplets(const int* rows, const int* columns,
                                                              const double* values, int m, int n,
                                                              int nnz, int flags) {
  // Runs before the checks, so rejected input also leaves the object empty. The input arrays must
  // not point into the matrix held here.
  Free();
  if (m < 0 || n < 0 || nnz < 0) {
    return nullptr;
  }
  // All indices are checked before the build, where columns[k] is used to index next.
  for (int k = 0; k < nnz; ++k) {
    if (rows[k] < 0 || rows[k] >= m || columns[k] < 0 || columns[k] >= n) {
      return nullptr;
    }
  }
  try {
    auto ccs = std::make_unique<CompressedColumns>();
    ccs->m = m;
    ccs->n = n;
    ccs->flags = flags;
    ccs->column_starts.assign(static_cast<size_t>(n) + 1, 0);
    ccs->row_indices.resize(static_cast<size_t>(nnz));
    ccs->values.resize(static_cast<size_t>(nnz));
    // Holds the entry count of each column first, then the next free position in it.
    std::vector<int> next(static_cast<size_t>(n) + 1, 0);
    for (int k = 0; k < nnz; ++k) {
      ++next[static_cast<size_t>(columns[k])];
    }
    // Turns counts into start offsets. Columns 0, 2, 0 with n = 3 give counts 2, 0, 1 and starts
    // 0, 2, 2, 3; an empty column has equal neighbouring starts.
    int sum = 0;
    for (int c = 0; c < n; ++c) {
      const int count = next[static_cast<size_t>(c)];
      ccs->column_starts[static_cast<size_t>(c)] = next[static_cast<size_t>(c)] = sum;
      sum += count;
    }
    ccs->column_starts[static_cast<size_t>(n)] = sum;
    for (int k = 0; k < nnz; ++k) {
      // Input order is kept within a column, and duplicate triplets are stored separately, not
      // summed.
      const int position = next[static_cast<size_t>(columns[k])]++;
      ccs->row_indices[static_cast<size_t>(position)] = rows[k];
      ccs->values[static_cast<size_t>(position)] = values[k];
    }
    // Assigned only once the matrix is complete, so a failed allocation leaves matrix_ empty.
    matrix_ = std::move(ccs);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
  return matrix_.get();
}

// Sums over the rows stored in both columns. An invalid j gives 0 as well, because Position then
// returns -1 for each row. Every entry of column i costs a scan of column j.
double CSolverSparseMatrix::ColumnDot(int i, int j) const {
  if (!matrix_ || i < 0 || i >= matrix_->n) {
    return 0.0;
  }
  double sum = 0.0;
  for (int p = matrix_->column_starts[i]; p < matrix_->column_starts[i + 1]; ++p) {
    const int q = Position(matrix_->row_indices[p], j);
    if (q >= 0) {
      sum += matrix_->values[p] * matrix_->values[q];
    }
  }
  return sum;
}
