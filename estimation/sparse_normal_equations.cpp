// The sparse optimizers' working matrices: a Jacobian in compressed rows whose pattern is kept
// between refills, J^T W J computed through that pattern, and the residuals of the last trial.
#include "estimation/sparse_normal_equations.h"

#include <algorithm>
#include <stdexcept>
#include <string>
#include <utility>

namespace tirn {
namespace {

// Splits a row's ascending columns into runs of consecutive integers: run r covers the entries
// starts[r] .. starts[r+1] - 1.
void NormalRowRuns(const int* columns, int count, std::vector<int>& starts) {
  starts.clear();
  for (int t = 0; t < count; ++t) {
    if (t == 0 || columns[t] != columns[t - 1] + 1) starts.push_back(t);
  }
  starts.push_back(count);
}

}  // namespace

CompressedRowJacobian::CompressedRowJacobian(int rows, int columns)
    : columns_(columns), row_starts_(static_cast<size_t>(std::max(rows, 0)) + 1, 0) {}

bool CompressedRowJacobian::Fill(const std::vector<CSparseFunction*>& residuals, const VecX& x) {
  CSparseVector row;
  row.length = static_cast<int>(x.size());
  const int m = rows();
  for (int i = 0; i < m; ++i) {
    residuals[static_cast<size_t>(i)]->Gradient(x, &row);
    if (!WriteRow(i, row)) {
      RebuildFrom(i, row, residuals, x);
      return true;
    }
    row.Clear();
  }
  return false;
}

bool CompressedRowJacobian::WriteRow(int i, const CSparseVector& reported) {
  const int* stored = column_indices_.data();
  const int begin = row_starts_[static_cast<size_t>(i)];
  const int end = row_starts_[static_cast<size_t>(i) + 1];
  // Residuals mostly report their columns in ascending order: try the entry after the last one
  // written before searching.
  int next = begin;
  for (size_t k = 0; k < reported.columns.size(); ++k) {
    const int column = reported.columns[k];
    int p = next;
    if (p >= end || stored[p] != column) {
      const int* found = std::lower_bound(stored + begin, stored + end, column);
      if (found == stored + end || *found != column) return false;
      p = static_cast<int>(found - stored);
    }
    values_[static_cast<size_t>(p)] = reported.values[k];
    next = p + 1;
  }
  return true;
}

void CompressedRowJacobian::RebuildFrom(int first, const CSparseVector& reported,
                                        const std::vector<CSparseFunction*>& residuals,
                                        const VecX& x) {
  const int m = rows();
  const size_t kept = static_cast<size_t>(row_starts_[static_cast<size_t>(first)]);
  std::vector<int> starts(row_starts_.begin(), row_starts_.begin() + first + 1);
  std::vector<int> columns(column_indices_.begin(), column_indices_.begin() + kept);
  std::vector<double> values(values_.begin(), values_.begin() + kept);
  starts.reserve(row_starts_.size());
  columns.reserve(column_indices_.size());
  values.reserve(values_.size());

  // The stored entries of a row, then the reported pairs in their order: after a stable sort by
  // column the last of equal columns is the latest value.
  std::vector<std::pair<int, double>> merged;
  auto merge_row = [&](int i, const CSparseVector& row) {
    merged.clear();
    for (int p = row_starts_[static_cast<size_t>(i)]; p < row_starts_[static_cast<size_t>(i) + 1];
         ++p) {
      merged.emplace_back(column_indices_[static_cast<size_t>(p)], values_[static_cast<size_t>(p)]);
    }
    for (size_t k = 0; k < row.columns.size(); ++k) {
      if (row.columns[k] < 0 || row.columns[k] >= columns_) {
        throw std::out_of_range("sparse residual " + std::to_string(i) + " reports column " +
                                std::to_string(row.columns[k]) + " of a problem with " +
                                std::to_string(columns_) + " parameters");
      }
      merged.emplace_back(row.columns[k], row.values[k]);
    }
    std::stable_sort(merged.begin(), merged.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    for (size_t k = 0; k < merged.size(); ++k) {
      if (k + 1 < merged.size() && merged[k + 1].first == merged[k].first) continue;
      columns.push_back(merged[k].first);
      values.push_back(merged[k].second);
    }
    starts.push_back(static_cast<int>(columns.size()));
  };

  merge_row(first, reported);
  CSparseVector row;
  row.length = static_cast<int>(x.size());
  for (int i = first + 1; i < m; ++i) {
    residuals[static_cast<size_t>(i)]->Gradient(x, &row);
    merge_row(i, row);
    row.Clear();
  }
  columns.shrink_to_fit();
  values.shrink_to_fit();
  row_starts_ = std::move(starts);
  column_indices_ = std::move(columns);
  values_ = std::move(values);
  ++pattern_version_;
}

VecX CompressedRowJacobian::MultiplyTransposed(const VecX& v) const {
  VecX result = VecX::Zero(columns_);
  const int m = rows();
  for (int i = 0; i < m; ++i) {
    const double vi = v[i];
    for (int p = row_starts_[static_cast<size_t>(i)]; p < row_starts_[static_cast<size_t>(i) + 1];
         ++p) {
      const int c = column_indices_[static_cast<size_t>(p)];
      result[c] = vi * values_[static_cast<size_t>(p)] + result[c];
    }
  }
  return result;
}

void CompressedRowJacobian::Release() {
  std::vector<int>(1, 0).swap(row_starts_);
  std::vector<int>().swap(column_indices_);
  std::vector<double>().swap(values_);
  ++pattern_version_;
}

void NormalMatrix::Plan(const CompressedRowJacobian& jacobian) {
  const int n = jacobian.columns();
  const int m = jacobian.rows();
  const std::vector<int>& row_starts = jacobian.row_starts();
  const int* row_columns = jacobian.column_indices().data();
  const size_t nnz = jacobian.column_indices().size();

  // The rows that reach each column, ascending.
  std::vector<int> column_rows(nnz);
  std::vector<int> column_starts(static_cast<size_t>(n) + 1, 0);
  for (size_t p = 0; p < nnz; ++p) ++column_starts[static_cast<size_t>(row_columns[p]) + 1];
  for (int c = 0; c < n; ++c) {
    column_starts[static_cast<size_t>(c) + 1] += column_starts[static_cast<size_t>(c)];
  }
  {
    std::vector<int> next(column_starts.begin(), column_starts.end() - 1);
    for (int i = 0; i < m; ++i) {
      for (int p = row_starts[static_cast<size_t>(i)]; p < row_starts[static_cast<size_t>(i) + 1];
           ++p) {
        column_rows[static_cast<size_t>(next[static_cast<size_t>(row_columns[p])]++)] = i;
      }
    }
  }

  // Column c of the upper triangle holds every earlier column that shares a Jacobian row with c,
  // then the diagonal.
  matrix_ = CompressedColumns();
  matrix_.n = n;
  matrix_.m = n;
  matrix_.flags = kSparseSymmetricUpper;
  matrix_.column_starts.assign(static_cast<size_t>(n) + 1, 0);
  std::vector<int>& upper_rows = matrix_.row_indices;
  upper_rows.reserve(nnz + static_cast<size_t>(n));
  std::vector<int> seen(static_cast<size_t>(n), -1);
  std::vector<int> above;
  for (int c = 0; c < n; ++c) {
    matrix_.column_starts[static_cast<size_t>(c)] = static_cast<int>(upper_rows.size());
    above.clear();
    seen[static_cast<size_t>(c)] = c;
    for (int q = column_starts[static_cast<size_t>(c)];
         q < column_starts[static_cast<size_t>(c) + 1]; ++q) {
      const int i = column_rows[static_cast<size_t>(q)];
      for (int p = row_starts[static_cast<size_t>(i)]; row_columns[p] < c; ++p) {
        if (seen[static_cast<size_t>(row_columns[p])] != c) {
          seen[static_cast<size_t>(row_columns[p])] = c;
          above.push_back(row_columns[p]);
        }
      }
    }
    std::sort(above.begin(), above.end());
    upper_rows.insert(upper_rows.end(), above.begin(), above.end());
    upper_rows.push_back(c);
  }
  matrix_.column_starts[static_cast<size_t>(n)] = static_cast<int>(upper_rows.size());
  upper_rows.shrink_to_fit();
  matrix_.values.assign(upper_rows.size(), 0.0);
  std::vector<int>().swap(column_rows);
  std::vector<int>().swap(seen);
  ++pattern_version_;

  // Where the products of each group of rows with equal columns go.
  group_rows_.clear();
  group_plans_.clear();
  plan_.clear();
  std::vector<int> runs;
  for (int i = 0; i < m; ++i) {
    const int begin = row_starts[static_cast<size_t>(i)];
    const int count = row_starts[static_cast<size_t>(i) + 1] - begin;
    const int* columns = row_columns + begin;
    if (i > 0) {
      const int previous = row_starts[static_cast<size_t>(i) - 1];
      if (begin - previous == count &&
          std::equal(columns, columns + count, row_columns + previous)) {
        continue;
      }
    }
    group_rows_.push_back(i);
    group_plans_.push_back(static_cast<int>(plan_.size()));
    NormalRowRuns(columns, count, runs);
    const size_t run_count = runs.size() - 1;
    for (size_t hi = 0; hi < run_count; ++hi) {
      for (int a = runs[hi]; a < runs[hi + 1]; ++a) {
        const int* column_begin =
            upper_rows.data() + matrix_.column_starts[static_cast<size_t>(columns[a])];
        const int* column_end =
            upper_rows.data() + matrix_.column_starts[static_cast<size_t>(columns[a]) + 1];
        for (size_t lo = 0; lo <= hi; ++lo) {
          plan_.push_back(static_cast<int>(
              std::lower_bound(column_begin, column_end, columns[runs[lo]]) - upper_rows.data()));
        }
      }
    }
  }
  group_rows_.push_back(m);
  plan_.shrink_to_fit();
  group_rows_.shrink_to_fit();
  group_plans_.shrink_to_fit();
}

void NormalMatrix::Compute(const CompressedRowJacobian& jacobian, const VecX* weights) {
  if (planned_for_ != &jacobian || planned_version_ != jacobian.pattern_version()) {
    Plan(jacobian);
    planned_for_ = &jacobian;
    planned_version_ = jacobian.pattern_version();
  }
  std::fill(matrix_.values.begin(), matrix_.values.end(), 0.0);
  double* out = matrix_.values.data();
  const int* row_starts = jacobian.row_starts().data();
  const int* row_columns = jacobian.column_indices().data();
  const double* row_values = jacobian.values().data();
  std::vector<int> runs;
  const size_t groups = group_plans_.size();
  for (size_t g = 0; g < groups; ++g) {
    const int first = group_rows_[g];
    const int count = row_starts[first + 1] - row_starts[first];
    NormalRowRuns(row_columns + row_starts[first], count, runs);
    const size_t run_count = runs.size() - 1;
    for (int i = first; i < group_rows_[g + 1]; ++i) {
      const double* v = row_values + row_starts[i];
      const int* plan = plan_.data() + group_plans_[g];
      const double w = weights != nullptr ? (*weights)[i] : 1.0;
      for (size_t hi = 0; hi < run_count; ++hi) {
        for (int a = runs[hi]; a < runs[hi + 1]; ++a) {
          for (size_t lo = 0; lo <= hi; ++lo) {
            double* target = out + *plan++;
            const int b_first = runs[lo];
            const int b_end = lo == hi ? a + 1 : runs[lo + 1];
            // The same products, in the same order of rows, as a row-by-row J^T W J.
            if (weights != nullptr) {
              for (int b = b_first; b < b_end; ++b) {
                target[b - b_first] = w * v[a] * v[b] + target[b - b_first];
              }
            } else {
              for (int b = b_first; b < b_end; ++b) {
                target[b - b_first] = v[b] * v[a] + target[b - b_first];
              }
            }
          }
        }
      }
    }
  }
}

ResidualCache::ResidualCache(const std::vector<CSparseFunction*>& residuals)
    : residuals_(residuals) {}

const VecX& ResidualCache::Evaluate(const VecX& x) {
  trial_.resize(static_cast<Eigen::Index>(residuals_.size()));
  for (size_t i = 0; i < residuals_.size(); ++i) {
    trial_[static_cast<Eigen::Index>(i)] = residuals_[i]->Value(x);
  }
  return trial_;
}

CompressedColumns* LowerColumnsCopy::Refresh(CSparseMatrix& matrix) {
  const int n = std::min(matrix.rows(), matrix.columns());
  for (int i = 0; i < n; ++i) matrix.At(i, i);
  const int stored = matrix.NonZeroCount();
  if (copy_ == nullptr || stored != stored_entries_) {
    copy_ = matrix.ToSolverLower();
    stored_entries_ = copy_ != nullptr ? stored : -1;
    ++pattern_version_;
    return copy_.get();
  }
  // The placement pass of the conversion: rows ascending, each entry at its column's next slot.
  std::vector<int> next(copy_->column_starts.begin(), copy_->column_starts.end() - 1);
  for (int r = 0; r < matrix.rows(); ++r) {
    for (const auto& [c, a] : matrix.row(r)) {
      if (c > r) break;
      copy_->values[static_cast<size_t>(next[static_cast<size_t>(c)]++)] = a;
    }
  }
  return copy_.get();
}

}  // namespace tirn
