// The sparse optimizers' working matrices: a Jacobian in compressed rows whose pattern is kept
// between refills, J^T W J computed through that pattern, and the residuals of the last trial.
#include "estimation/sparse_normal_equations.h"

#include <algorithm>
#include <atomic>
#include <numeric>
#include <stdexcept>
#include <string>
#include <utility>

#include "base/parallel_for.h"

namespace tirn {
namespace {

// Residuals evaluated by one task of a parallel loop: enough work to outweigh handing it out.
constexpr int64_t kRowsPerTask = 512;

// Jacobian rows per share of a parallel J^T W J. Shares depend on the row count alone, so the
// sums are the same on any number of threads; a Jacobian of one share is summed row by row.
constexpr int kRowsPerProductShare = 4096;

// Work of one task when a new Jacobian pattern is laid out: columns of the normal matrix's
// pattern, and groups of Jacobian rows whose products are placed.
constexpr int64_t kColumnsPerPatternTask = 512;
constexpr int64_t kGroupsPerPlanTask = 512;
// Columns of J^T v summed by one task.
constexpr int64_t kColumnsPerProductTask = 1024;

// The most unknowns left to a dense factorisation after small blocks are eliminated; beyond
// that the sparse factorisation of the whole matrix is cheaper.
constexpr int kMaxKeptUnknowns = 512;

// Residuals keep working copies of their unknowns, so one object must not be evaluated on two
// threads at once: a list that holds an object twice is evaluated on one thread.
int64_t TaskSizeFor(const std::vector<CSparseFunction*>& residuals) {
  std::vector<CSparseFunction*> sorted(residuals);
  std::sort(sorted.begin(), sorted.end());
  const bool distinct = std::adjacent_find(sorted.begin(), sorted.end()) == sorted.end();
  return distinct ? kRowsPerTask : std::max<int64_t>(1, static_cast<int64_t>(residuals.size()));
}

JacobianColumns ColumnsOf(const CompressedRowJacobian& jacobian) {
  const int n = jacobian.columns();
  const int m = jacobian.rows();
  const int* row_starts = jacobian.row_starts().data();
  const int* row_columns = jacobian.column_indices().data();
  JacobianColumns by_column;
  by_column.starts.assign(static_cast<size_t>(n) + 1, 0);
  by_column.rows.resize(jacobian.column_indices().size());
  by_column.positions.resize(jacobian.column_indices().size());
  for (int p = 0; p < row_starts[m]; ++p) {
    ++by_column.starts[static_cast<size_t>(row_columns[p]) + 1];
  }
  std::partial_sum(by_column.starts.begin(), by_column.starts.end(), by_column.starts.begin());
  std::vector<int> next(by_column.starts.begin(), by_column.starts.end() - 1);
  for (int i = 0; i < m; ++i) {
    for (int p = row_starts[i]; p < row_starts[i + 1]; ++p) {
      const size_t at = static_cast<size_t>(next[static_cast<size_t>(row_columns[p])]++);
      by_column.rows[at] = i;
      by_column.positions[at] = p;
    }
  }
  return by_column;
}

// The pattern of J^T J in the unknowns' own order, as the upper triangle: column c holds every
// earlier column that shares a Jacobian row with c, ascending, then the diagonal. One pass
// counts, the next fills, so that nothing is allocated twice.
CompressedColumns NormalUpperPattern(const CompressedRowJacobian& jacobian) {
  const int n = jacobian.columns();
  const int* row_starts = jacobian.row_starts().data();
  const int* row_columns = jacobian.column_indices().data();
  const JacobianColumns by_column = ColumnsOf(jacobian);
  auto for_each_earlier = [&](int c, int stamp, std::vector<int>& seen, auto&& use) {
    for (int q = by_column.starts[static_cast<size_t>(c)];
         q < by_column.starts[static_cast<size_t>(c) + 1]; ++q) {
      const int i = by_column.rows[static_cast<size_t>(q)];
      // Row i holds c, so the scan ends there.
      for (int p = row_starts[i]; row_columns[p] < c; ++p) {
        if (seen[static_cast<size_t>(row_columns[p])] != stamp) {
          seen[static_cast<size_t>(row_columns[p])] = stamp;
          use(row_columns[p]);
        }
      }
    }
  };
  // Columns are independent: each task marks what it has seen in its own array.
  const int64_t columns_per_task = std::max<int64_t>(kColumnsPerPatternTask, n / 16);
  CompressedColumns upper;
  upper.n = upper.m = n;
  upper.flags = kSparseSymmetricUpper;
  std::vector<int>& starts = upper.column_starts;
  starts.assign(static_cast<size_t>(n) + 1, 0);
  ParallelFor(n, columns_per_task, [&](int64_t begin, int64_t end) {
    std::vector<int> seen(static_cast<size_t>(n), -1);
    for (int c = static_cast<int>(begin); c < end; ++c) {
      int count = 1;
      for_each_earlier(c, c, seen, [&](int) { ++count; });
      starts[static_cast<size_t>(c) + 1] = count;
    }
  });
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  upper.row_indices.resize(static_cast<size_t>(starts[static_cast<size_t>(n)]));
  ParallelFor(n, columns_per_task, [&](int64_t begin, int64_t end) {
    std::vector<int> seen(static_cast<size_t>(n), -1);
    for (int c = static_cast<int>(begin); c < end; ++c) {
      int* column = upper.row_indices.data() + starts[static_cast<size_t>(c)];
      int* next = column;
      for_each_earlier(c, c, seen, [&](int r) { *next++ = r; });
      std::sort(column, next);
      *next = c;
    }
  });
  return upper;
}

// The same entries as the lower triangle of P A P', with zero values: entry (r, c) of the upper
// triangle goes to row and column place[r], place[c], the larger being the row; rows ascend
// within each column.
CompressedColumns OrderedLowerPattern(const CompressedColumns& upper,
                                      const std::vector<int>& place) {
  const int n = upper.n;
  CompressedColumns lower;
  lower.n = lower.m = n;
  lower.flags = kSparseSymmetricLower;
  std::vector<int>& starts = lower.column_starts;
  starts.assign(static_cast<size_t>(n) + 1, 0);
  auto for_each_entry = [&](auto&& use) {
    for (int c = 0; c < n; ++c) {
      const int j = place[static_cast<size_t>(c)];
      for (int p = upper.column_starts[static_cast<size_t>(c)];
           p < upper.column_starts[static_cast<size_t>(c) + 1]; ++p) {
        const int i = place[static_cast<size_t>(upper.row_indices[static_cast<size_t>(p)])];
        use(std::max(i, j), std::min(i, j));
      }
    }
  };
  for_each_entry([&](int, int column) { ++starts[static_cast<size_t>(column) + 1]; });
  std::partial_sum(starts.begin(), starts.end(), starts.begin());
  lower.row_indices.resize(upper.row_indices.size());
  std::vector<int> next(starts.begin(), starts.end() - 1);
  for_each_entry([&](int row, int column) {
    lower.row_indices[static_cast<size_t>(next[static_cast<size_t>(column)]++)] = row;
  });
  for (int k = 0; k < n; ++k) {
    std::sort(lower.row_indices.begin() + starts[static_cast<size_t>(k)],
              lower.row_indices.begin() + starts[static_cast<size_t>(k) + 1]);
  }
  lower.values.assign(lower.row_indices.size(), 0.0);
  return lower;
}

// The pairs a run of consecutive residuals reported, in their order: row r's are entries
// starts[r] .. starts[r+1] - 1.
struct ReportedRows {
  std::vector<size_t> starts{0};
  std::vector<int> columns;
  std::vector<double> values;
  void Append(const CSparseVector& row) {
    columns.insert(columns.end(), row.columns.begin(), row.columns.end());
    values.insert(values.end(), row.values.begin(), row.values.end());
    starts.push_back(columns.size());
  }
};

}  // namespace

CompressedRowJacobian::CompressedRowJacobian(int rows, int columns)
    : columns_(columns), row_starts_(static_cast<size_t>(std::max(rows, 0)) + 1, 0) {}

bool CompressedRowJacobian::Fill(const std::vector<CSparseFunction*>& residuals, const VecX& x) {
  const int m = rows();
  if (checked_list_ != &residuals || checked_size_ != residuals.size()) {
    rows_per_task_ = TaskSizeFor(residuals);
    checked_list_ = &residuals;
    checked_size_ = residuals.size();
  }
  // Rows are written in place, each by one thread, as long as the pattern holds. A task ends at
  // its first row that reports a column not stored and keeps that row; the pattern is then
  // rebuilt from the earliest such row on, as a fill on one thread would.
  const int64_t tasks = (m + rows_per_task_ - 1) / rows_per_task_;
  std::vector<std::pair<int, CSparseVector>> unstored(static_cast<size_t>(tasks), {m, {}});
  std::atomic<int> first_unstored{m};
  ParallelFor(m, rows_per_task_, [&](int64_t begin, int64_t end) {
    CSparseVector row;
    row.length = static_cast<int>(x.size());
    for (int i = static_cast<int>(begin); i < end && i < first_unstored.load(); ++i) {
      residuals[static_cast<size_t>(i)]->Gradient(x, &row);
      if (!WriteRow(i, row)) {
        unstored[static_cast<size_t>(begin / rows_per_task_)] = {i, std::move(row)};
        int seen = first_unstored.load();
        while (i < seen && !first_unstored.compare_exchange_weak(seen, i)) {
        }
        return;
      }
      row.Clear();
    }
  });
  const int first = first_unstored.load();
  if (first == m) return false;
  RebuildFrom(first, unstored[static_cast<size_t>(first / rows_per_task_)].second, residuals, x);
  return true;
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
  auto merge_row = [&](int i, const int* reported_columns, const double* reported_values,
                       size_t count) {
    merged.clear();
    for (int p = row_starts_[static_cast<size_t>(i)]; p < row_starts_[static_cast<size_t>(i) + 1];
         ++p) {
      merged.emplace_back(column_indices_[static_cast<size_t>(p)], values_[static_cast<size_t>(p)]);
    }
    for (size_t k = 0; k < count; ++k) {
      if (reported_columns[k] < 0 || reported_columns[k] >= columns_) {
        throw std::out_of_range("sparse residual " + std::to_string(i) + " reports column " +
                                std::to_string(reported_columns[k]) + " of a problem with " +
                                std::to_string(columns_) + " parameters");
      }
      merged.emplace_back(reported_columns[k], reported_values[k]);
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

  merge_row(first, reported.columns.data(), reported.values.data(), reported.columns.size());
  // The later rows are asked on several threads, each task keeping its rows' pairs in order;
  // they are merged in row order here, so the pattern is the one a single thread would build.
  const int later = first + 1;
  const int64_t tasks = m > later ? (m - later + rows_per_task_ - 1) / rows_per_task_ : 0;
  std::vector<ReportedRows> asked(static_cast<size_t>(tasks));
  ParallelFor(m - later, rows_per_task_, [&](int64_t begin, int64_t end) {
    ReportedRows& rows = asked[static_cast<size_t>(begin / rows_per_task_)];
    CSparseVector row;
    row.length = static_cast<int>(x.size());
    for (int64_t k = begin; k < end; ++k) {
      residuals[static_cast<size_t>(later + k)]->Gradient(x, &row);
      rows.Append(row);
      row.Clear();
    }
  });
  int i = later;
  for (const ReportedRows& rows : asked) {
    for (size_t r = 0; r + 1 < rows.starts.size(); ++r, ++i) {
      merge_row(i, rows.columns.data() + rows.starts[r], rows.values.data() + rows.starts[r],
                rows.starts[r + 1] - rows.starts[r]);
    }
  }
  columns.shrink_to_fit();
  values.shrink_to_fit();
  row_starts_ = std::move(starts);
  column_indices_ = std::move(columns);
  values_ = std::move(values);
  ++pattern_version_;
}

VecX CompressedRowJacobian::MultiplyTransposed(const VecX& v) const {
  if (transposed_version_ != pattern_version_) {
    by_column_ = ColumnsOf(*this);
    transposed_version_ = pattern_version_;
  }
  // Every column sums its rows in ascending order, as a pass over the rows would.
  VecX result(columns_);
  ParallelFor(columns_, kColumnsPerProductTask, [&](int64_t begin, int64_t end) {
    for (int64_t c = begin; c < end; ++c) {
      double sum = 0.0;
      for (int q = by_column_.starts[static_cast<size_t>(c)];
           q < by_column_.starts[static_cast<size_t>(c) + 1]; ++q) {
        sum = v[by_column_.rows[static_cast<size_t>(q)]] *
                  values_[static_cast<size_t>(by_column_.positions[static_cast<size_t>(q)])] +
              sum;
      }
      result[c] = sum;
    }
  });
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
  const CompressedColumns upper = NormalUpperPattern(jacobian);
  // The order the factorisation takes the unknowns in: the blocks to eliminate first, else the
  // sparse factorisation's choice; should its analysis fail, the unknowns' own.
  EliminationBlocks blocks;
  eliminates_blocks_ = FindEliminationBlocks(upper, kMaxKeptUnknowns, blocks);
  if (eliminates_blocks_) {
    ordering_ = std::move(blocks.ordering);
  } else if (!cholesky_.ChooseOrdering(upper, ordering_)) {
    ordering_.resize(static_cast<size_t>(n));
    std::iota(ordering_.begin(), ordering_.end(), 0);
  }
  std::vector<int> place(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) place[static_cast<size_t>(ordering_[static_cast<size_t>(k)])] = k;
  matrix_ = OrderedLowerPattern(upper, place);
  diagonal_.resize(static_cast<size_t>(n));
  for (int k = 0; k < n; ++k) {
    // Rows ascend from the diagonal.
    diagonal_[static_cast<size_t>(ordering_[static_cast<size_t>(k)])] =
        matrix_.column_starts[static_cast<size_t>(k)];
  }
  ++pattern_version_;
  // Any order serves the sparse factorisation, should the blocks not fit the pattern after all.
  if (eliminates_blocks_) eliminates_blocks_ = block_solver_.Prepare(matrix_, blocks);
  PlanProducts(jacobian, place);
  PlanShares(jacobian);
}

template <class Use>
void NormalMatrix::ForEachProduct(const CompressedRowJacobian& jacobian, int first_row,
                                  int end_row, const VecX* weights, Use&& use) const {
  const int* row_starts = jacobian.row_starts().data();
  const double* row_values = jacobian.values().data();
  // The group holding the first row.
  size_t g = static_cast<size_t>(
      std::upper_bound(group_rows_.begin(), group_rows_.end(), first_row) - group_rows_.begin() - 1);
  for (int i = first_row; i < end_row; ++i) {
    while (group_rows_[g + 1] <= i) ++g;
    const int count = row_starts[i + 1] - row_starts[i];
    const double* v = row_values + row_starts[i];
    const int* plan = plan_.data() + group_plans_[g];
    // The same products, in the same order of rows, as a row-by-row J^T W J.
    if (weights != nullptr) {
      const double w = (*weights)[i];
      for (int a = 0; a < count; ++a) {
        for (int b = 0; b <= a; ++b, ++plan) use(*plan, w * v[a] * v[b]);
      }
    } else {
      for (int a = 0; a < count; ++a) {
        for (int b = 0; b <= a; ++b, ++plan) use(*plan, v[b] * v[a]);
      }
    }
  }
}

void NormalMatrix::PlanShares(const CompressedRowJacobian& jacobian) {
  const int m = jacobian.rows();
  const int shares = (m + kRowsPerProductShare - 1) / kRowsPerProductShare;
  std::vector<int>().swap(share_slot_);
  std::vector<int>().swap(shared_positions_);
  std::vector<double>().swap(share_sums_);
  share_count_ = shares;
  if (shares <= 1) return;
  // Which share first reaches each entry, and whether another one does too, found on several
  // threads: a share that finds an entry taken by another marks it. Rows of one group reach the
  // same entries, so each group is looked at once per share it has rows in.
  const size_t entries = matrix_.values.size();
  std::vector<int> first_share(entries, -1);
  std::vector<char> reach(entries, 0);
  const int* row_starts = jacobian.row_starts().data();
  ParallelFor(shares, 1, [&](int64_t begin_share, int64_t end_share) {
    for (int64_t share = begin_share; share < end_share; ++share) {
      const int begin = static_cast<int>(share) * kRowsPerProductShare;
      const int end = std::min(m, begin + kRowsPerProductShare);
      size_t g = static_cast<size_t>(
          std::upper_bound(group_rows_.begin(), group_rows_.end(), begin) - group_rows_.begin() - 1);
      for (; g + 1 < group_rows_.size() && group_rows_[g] < end; ++g) {
        const int row = group_rows_[g];
        const int count = row_starts[row + 1] - row_starts[row];
        const int* plan = plan_.data() + group_plans_[g];
        const int* plan_end = plan + count * (count + 1) / 2;
        for (; plan != plan_end; ++plan) {
          std::atomic_ref<int> first(first_share[static_cast<size_t>(*plan)]);
          int seen = first.load(std::memory_order_relaxed);
          if (seen == static_cast<int>(share)) continue;
          if (seen < 0 && first.compare_exchange_strong(seen, static_cast<int>(share),
                                                        std::memory_order_relaxed)) {
            continue;
          }
          std::atomic_ref<char>(reach[static_cast<size_t>(*plan)]).store(2, std::memory_order_relaxed);
        }
      }
    }
  });
  share_slot_.assign(entries, -1);
  for (size_t p = 0; p < entries; ++p) {
    if (reach[p] != 2) continue;
    share_slot_[p] = static_cast<int>(shared_positions_.size());
    shared_positions_.push_back(static_cast<int>(p));
  }
  share_sums_.assign(static_cast<size_t>(shares) * shared_positions_.size(), 0.0);
}

void NormalMatrix::PlanProducts(const CompressedRowJacobian& jacobian,
                                const std::vector<int>& place) {
  const int m = jacobian.rows();
  const int* row_starts = jacobian.row_starts().data();
  const int* row_columns = jacobian.column_indices().data();
  auto starts_group = [&](int i) {
    if (i == 0) return true;
    const int begin = row_starts[i];
    const int count = row_starts[i + 1] - begin;
    const int* columns = row_columns + begin;
    return begin - row_starts[i - 1] != count ||
           !std::equal(columns, columns + count, row_columns + row_starts[i - 1]);
  };
  std::vector<int>().swap(group_rows_);
  std::vector<int>().swap(group_plans_);
  std::vector<int>().swap(plan_);
  size_t plan_size = 0;
  for (int i = 0; i < m; ++i) {
    if (!starts_group(i)) continue;
    const size_t count = static_cast<size_t>(row_starts[i + 1] - row_starts[i]);
    group_rows_.push_back(i);
    group_plans_.push_back(static_cast<int>(plan_size));
    plan_size += count * (count + 1) / 2;
  }
  plan_.resize(plan_size);
  // Each group's plan is its own stretch of plan_.
  const int* lower_rows = matrix_.row_indices.data();
  ParallelFor(static_cast<int64_t>(group_plans_.size()), kGroupsPerPlanTask,
              [&](int64_t begin, int64_t end) {
    for (int64_t g = begin; g < end; ++g) {
      const int i = group_rows_[static_cast<size_t>(g)];
      const int* columns = row_columns + row_starts[i];
      const int count = row_starts[i + 1] - row_starts[i];
      int* plan = plan_.data() + group_plans_[static_cast<size_t>(g)];
      for (int a = 0; a < count; ++a) {
        const int pa = place[static_cast<size_t>(columns[a])];
        for (int b = 0; b <= a; ++b) {
          const int pb = place[static_cast<size_t>(columns[b])];
          const int column = std::min(pa, pb);
          const int* column_begin = lower_rows + matrix_.column_starts[static_cast<size_t>(column)];
          const int* column_end =
              lower_rows + matrix_.column_starts[static_cast<size_t>(column) + 1];
          const int* at = std::lower_bound(column_begin, column_end, std::max(pa, pb));
          *plan++ = static_cast<int>(at - lower_rows);
        }
      }
    }
  });
  group_rows_.push_back(m);
}

void NormalMatrix::Compute(const CompressedRowJacobian& jacobian, const VecX* weights) {
  if (planned_for_ != &jacobian || planned_version_ != jacobian.pattern_version()) {
    Plan(jacobian);
    planned_for_ = &jacobian;
    planned_version_ = jacobian.pattern_version();
  }
  std::fill(matrix_.values.begin(), matrix_.values.end(), 0.0);
  double* out = matrix_.values.data();
  const int m = jacobian.rows();
  if (share_count_ <= 1) {
    ForEachProduct(jacobian, 0, m, weights,
                   [out](int position, double product) { out[position] = product + out[position]; });
    return;
  }
  // Each share sums its rows in order: entries only its rows reach go straight to the matrix,
  // entries several shares reach into the share's own sums, which are then added in share order.
  const size_t shared = shared_positions_.size();
  std::fill(share_sums_.begin(), share_sums_.end(), 0.0);
  ParallelFor(share_count_, 1, [&](int64_t begin, int64_t end) {
    for (int64_t share = begin; share < end; ++share) {
      double* sums = share_sums_.data() + static_cast<size_t>(share) * shared;
      const int* slot = share_slot_.data();
      const int first = static_cast<int>(share) * kRowsPerProductShare;
      ForEachProduct(jacobian, first, std::min(m, first + kRowsPerProductShare), weights,
                     [&](int position, double product) {
                       const int s = slot[position];
                       if (s < 0) {
                         out[position] = product + out[position];
                       } else {
                         sums[s] = product + sums[s];
                       }
                     });
    }
  });
  for (size_t k = 0; k < shared; ++k) {
    double sum = 0.0;
    for (int share = 0; share < share_count_; ++share) {
      sum = share_sums_[static_cast<size_t>(share) * shared + k] + sum;
    }
    out[shared_positions_[k]] = sum;
  }
}

bool NormalMatrix::Solve(const VecX& g, VecX& dx) {
  if (eliminates_blocks_) return block_solver_.Solve(matrix_, ordering_, g, dx);
  const bool changed = factored_version_ != pattern_version_;
  factored_version_ = pattern_version_;
  return cholesky_.SolveOrdered(matrix_, ordering_, changed, g, dx);
}

NormalEquationMatrix::SolverCounts NormalMatrix::counts() const {
  return {cholesky_.analyses() + block_solver_.preparations(),
          cholesky_.factorizations() + block_solver_.factorizations(),
          std::max(cholesky_.peak_memory_bytes(), block_solver_.peak_memory_bytes())};
}

ResidualCache::ResidualCache(const std::vector<CSparseFunction*>& residuals)
    : residuals_(residuals), rows_per_task_(TaskSizeFor(residuals)) {}

const VecX& ResidualCache::Evaluate(const VecX& x) {
  trial_.resize(static_cast<Eigen::Index>(residuals_.size()));
  ParallelFor(static_cast<int64_t>(residuals_.size()), rows_per_task_, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      trial_[static_cast<Eigen::Index>(i)] = residuals_[static_cast<size_t>(i)]->Value(x);
    }
  });
  return trial_;
}

bool LowerColumnsCopy::Refresh(CSparseMatrix& matrix) {
  const int n = std::min(matrix.rows(), matrix.columns());
  for (int i = 0; i < n; ++i) matrix.At(i, i);
  const int stored = matrix.NonZeroCount();
  if (copy_ == nullptr || stored != stored_entries_) {
    copy_ = matrix.ToSolverLower();
    stored_entries_ = copy_ != nullptr ? stored : -1;
    ++pattern_version_;
    return copy_ != nullptr;
  }
  // The placement pass of the conversion: rows ascending, each entry at its column's next slot.
  std::vector<int> next(copy_->column_starts.begin(), copy_->column_starts.end() - 1);
  for (int r = 0; r < matrix.rows(); ++r) {
    for (const auto& [c, a] : matrix.row(r)) {
      if (c > r) break;
      copy_->values[static_cast<size_t>(next[static_cast<size_t>(c)]++)] = a;
    }
  }
  return true;
}

bool LowerColumnsCopy::Solve(const VecX& g, VecX& dx) {
  if (copy_ == nullptr) return false;
  const bool changed = factored_version_ != pattern_version_;
  factored_version_ = pattern_version_;
  return cholesky_.Solve(*copy_, changed, g, dx);
}

}  // namespace tirn
