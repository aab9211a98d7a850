// The Schur-complement solve of normal equations whose unknowns split into many small blocks
// that only reach a few kept unknowns (the points and cameras of a bundle adjustment).
#include "estimation/block_elimination.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <numeric>

#include "base/parallel_for.h"

namespace tirn {
namespace {

// Larger groups of unknowns with the same entries are left to the kept system.
constexpr int kMaxBlockSize = 8;
// Blocks eliminated, or kept columns summed, by one task of a parallel loop.
constexpr int64_t kBlocksPerTask = 64;
constexpr int64_t kKeptColumnsPerTask = 2;

// The symmetric neighbours of every unknown, diagonal left out: those of u are
// list[starts[u]] .. list[starts[u+1] - 1], ascending.
struct NeighbourLists {
  std::vector<int> starts;
  std::vector<int> list;

  const int* begin(int u) const { return list.data() + starts[static_cast<size_t>(u)]; }
  const int* end(int u) const { return list.data() + starts[static_cast<size_t>(u) + 1]; }
  int count(int u) const {
    return starts[static_cast<size_t>(u) + 1] - starts[static_cast<size_t>(u)];
  }
};

NeighbourLists Neighbours(const CompressedColumns& upper) {
  const int n = upper.n;
  NeighbourLists lists;
  lists.starts.assign(static_cast<size_t>(n) + 1, 0);
  auto for_each_entry = [&](auto&& use) {
    for (int c = 0; c < n; ++c) {
      for (int p = upper.column_starts[static_cast<size_t>(c)];
           p < upper.column_starts[static_cast<size_t>(c) + 1]; ++p) {
        const int r = upper.row_indices[static_cast<size_t>(p)];
        if (r != c) use(r, c);
      }
    }
  };
  for_each_entry([&](int r, int c) {
    ++lists.starts[static_cast<size_t>(r) + 1];
    ++lists.starts[static_cast<size_t>(c) + 1];
  });
  std::partial_sum(lists.starts.begin(), lists.starts.end(), lists.starts.begin());
  lists.list.resize(static_cast<size_t>(lists.starts.back()));
  std::vector<int> next(lists.starts.begin(), lists.starts.end() - 1);
  // Column by column, rows ascending: u's earlier neighbours come from its own column, its later
  // ones from the later columns in order, so each list comes out ascending.
  for_each_entry([&](int r, int c) {
    lists.list[static_cast<size_t>(next[static_cast<size_t>(c)]++)] = r;
    lists.list[static_cast<size_t>(next[static_cast<size_t>(r)]++)] = c;
  });
  for (int u = 0; u < n; ++u) {
    int* first = lists.list.data() + lists.starts[static_cast<size_t>(u)];
    int* last = lists.list.data() + lists.starts[static_cast<size_t>(u) + 1];
    // A pattern with a repeated or unordered row.
    if (std::adjacent_find(first, last, std::greater_equal<int>()) != last) {
      std::sort(first, last);
      std::fill(std::unique(first, last), last, -1);
    }
  }
  return lists;
}

// Whether u and v reach each other and the same unknowns besides.
bool SameEntries(const NeighbourLists& lists, int u, int v) {
  const int* a = lists.begin(u);
  const int* a_end = lists.end(u);
  const int* b = lists.begin(v);
  const int* b_end = lists.end(v);
  if (a_end - a != b_end - b || !std::binary_search(a, a_end, v)) return false;
  while (a != a_end || b != b_end) {
    if (a != a_end && *a == v) {
      ++a;
      continue;
    }
    if (b != b_end && *b == u) {
      ++b;
      continue;
    }
    if (a == a_end || b == b_end || *a != *b) return false;
    ++a;
    ++b;
  }
  return true;
}

struct Group {
  int first = 0;
  int size = 0;
  int outside = 0;  // unknowns outside the group it reaches
};

double Dot(const double* a, const double* b, int count) {
  double sum = 0.0;
  for (int i = 0; i < count; ++i) sum += a[i] * b[i];
  return sum;
}

}  // namespace

bool FindEliminationBlocks(const CompressedColumns& upper, int max_kept,
                           EliminationBlocks& blocks) {
  const int n = upper.n;
  if (n == 0 || upper.column_starts.size() != static_cast<size_t>(n) + 1) return false;
  const NeighbourLists neighbours = Neighbours(upper);
  std::vector<Group> groups;
  for (int u = 0; u < n;) {
    int size = 1;
    while (u + size < n && size < kMaxBlockSize && SameEntries(neighbours, u, u + size)) ++size;
    const int outside = neighbours.count(u) - (size - 1);
    if (outside <= max_kept) groups.push_back({u, size, outside});
    u += size;
  }
  std::stable_sort(groups.begin(), groups.end(),
                   [](const Group& a, const Group& b) { return a.outside < b.outside; });
  // 0 undecided, 1 eliminated, 2 kept because an eliminated block reaches it.
  std::vector<char> state(static_cast<size_t>(n), 0);
  std::vector<Group> chosen;
  for (const Group& g : groups) {
    bool free = true;
    for (int k = 0; k < g.size && free; ++k) free = state[static_cast<size_t>(g.first + k)] == 0;
    if (!free) continue;
    chosen.push_back(g);
    for (int k = 0; k < g.size; ++k) state[static_cast<size_t>(g.first + k)] = 1;
    for (const int* v = neighbours.begin(g.first); v != neighbours.end(g.first); ++v) {
      if (*v >= 0 && state[static_cast<size_t>(*v)] == 0) state[static_cast<size_t>(*v)] = 2;
    }
  }
  int eliminated = 0;
  for (const Group& g : chosen) eliminated += g.size;
  const int kept = n - eliminated;
  if (chosen.empty() || kept > max_kept || eliminated < kept) return false;

  std::sort(chosen.begin(), chosen.end(),
            [](const Group& a, const Group& b) { return a.first < b.first; });
  blocks.ordering.clear();
  blocks.block_starts.clear();
  for (const Group& g : chosen) {
    blocks.block_starts.push_back(static_cast<int>(blocks.ordering.size()));
    for (int k = 0; k < g.size; ++k) blocks.ordering.push_back(g.first + k);
  }
  blocks.block_starts.push_back(eliminated);
  for (int u = 0; u < n; ++u) {
    if (state[static_cast<size_t>(u)] != 1) blocks.ordering.push_back(u);
  }
  blocks.eliminated = eliminated;
  return true;
}

bool BlockEliminationSolver::Prepare(const CompressedColumns& lower,
                                     const EliminationBlocks& plan) {
  ++preparations_;
  const int n = lower.n;
  const int m = plan.eliminated;
  blocks_.clear();
  kept_rows_.clear();
  if (m > n || plan.block_starts.empty() || plan.block_starts.back() != m) return false;
  const auto& starts = lower.column_starts;
  const auto& rows = lower.row_indices;
  size_t factor_size = 0, rows_size = 0;
  for (size_t b = 0; b + 1 < plan.block_starts.size(); ++b) {
    Block block;
    block.first = plan.block_starts[b];
    block.size = plan.block_starts[b + 1] - block.first;
    if (block.size < 1 || block.size > kMaxBlockSize) return false;
    block.kept_begin = static_cast<int>(kept_rows_.size());
    const int end = block.first + block.size;
    for (int j = block.first; j < end; ++j) {
      int p = starts[static_cast<size_t>(j)];
      // The block's own rows j .. end - 1, all stored.
      for (int r = j; r < end; ++r, ++p) {
        if (p >= starts[static_cast<size_t>(j) + 1] || rows[static_cast<size_t>(p)] != r) {
          return false;
        }
      }
      int t = 0;
      for (; p < starts[static_cast<size_t>(j) + 1]; ++p, ++t) {
        const int r = rows[static_cast<size_t>(p)];
        if (r < m) return false;
        if (j == block.first) {
          kept_rows_.push_back(r - m);
        } else if (block.kept_begin + t >= static_cast<int>(kept_rows_.size()) ||
                   kept_rows_[static_cast<size_t>(block.kept_begin + t)] != r - m) {
          return false;
        }
      }
      if (block.kept_begin + t != static_cast<int>(kept_rows_.size())) return false;
    }
    block.kept_count = static_cast<int>(kept_rows_.size()) - block.kept_begin;
    block.factor_at = factor_size;
    block.rows_at = rows_size;
    factor_size += static_cast<size_t>(block.size * block.size);
    rows_size += static_cast<size_t>(block.kept_count * block.size);
    blocks_.push_back(block);
  }
  eliminated_ = m;
  kept_ = n - m;
  // Which blocks reach each kept unknown, in block order.
  reach_starts_.assign(static_cast<size_t>(kept_) + 1, 0);
  for (int k : kept_rows_) ++reach_starts_[static_cast<size_t>(k) + 1];
  std::partial_sum(reach_starts_.begin(), reach_starts_.end(), reach_starts_.begin());
  reach_.resize(kept_rows_.size());
  std::vector<int> next(reach_starts_.begin(), reach_starts_.end() - 1);
  for (size_t b = 0; b < blocks_.size(); ++b) {
    const Block& block = blocks_[b];
    for (int t = 0; t < block.kept_count; ++t) {
      const int k = kept_rows_[static_cast<size_t>(block.kept_begin + t)];
      reach_[static_cast<size_t>(next[static_cast<size_t>(k)]++)] = {static_cast<int>(b), t};
    }
  }
  factors_.assign(factor_size, 0.0);
  rows_.assign(rows_size, 0.0);
  reduced_b_.resize(m);
  kept_matrix_.resize(kept_, kept_);
  kept_b_.resize(kept_);
  const size_t bytes = (factor_size + rows_size + static_cast<size_t>(m) +
                        static_cast<size_t>(kept_) * static_cast<size_t>(kept_ + 1)) *
                           sizeof(double) +
                       (kept_rows_.size() + reach_.size() * 2 + reach_starts_.size()) * sizeof(int);
  peak_bytes_ = std::max(peak_bytes_, bytes);
  return true;
}

// Factors the block's diagonal part as L L^T, then stores Y = W L^-T for its rows W towards the
// kept unknowns and L^-1 b of its own unknowns. False when the diagonal part is not positive
// definite.
bool BlockEliminationSolver::FactorBlock(const CompressedColumns& lower, const Block& block,
                                         const VecX& ordered_b) {
  const int s = block.size;
  double* l = factors_.data() + block.factor_at;
  for (int j = 0; j < s; ++j) {
    const int p = lower.column_starts[static_cast<size_t>(block.first + j)];
    for (int i = j; i < s; ++i) l[i * s + j] = lower.values[static_cast<size_t>(p + i - j)];
  }
  for (int j = 0; j < s; ++j) {
    const double d = l[j * s + j] - Dot(l + j * s, l + j * s, j);
    if (!(d > 0.0)) return false;
    l[j * s + j] = std::sqrt(d);
    for (int i = j + 1; i < s; ++i) {
      l[i * s + j] = (l[i * s + j] - Dot(l + i * s, l + j * s, j)) / l[j * s + j];
    }
  }
  // Row t of W is the column entries towards kept unknown t, one per unknown of the block.
  double* y = rows_.data() + block.rows_at;
  for (int j = 0; j < s; ++j) {
    const int column = block.first + j;
    const int p = lower.column_starts[static_cast<size_t>(column)] + (s - j);
    for (int t = 0; t < block.kept_count; ++t) {
      y[t * s + j] = lower.values[static_cast<size_t>(p + t)];
    }
  }
  for (int t = 0; t < block.kept_count; ++t) {
    double* row = y + t * s;
    for (int i = 0; i < s; ++i) row[i] = (row[i] - Dot(l + i * s, row, i)) / l[i * s + i];
  }
  double* z = reduced_b_.data() + block.first;
  for (int i = 0; i < s; ++i) {
    z[i] = (ordered_b[block.first + i] - Dot(l + i * s, z, i)) / l[i * s + i];
  }
  return true;
}

// Column k of the kept system, S = C - sum over blocks of Y Y^T, and its right-hand side
// c - sum of Y L^-1 b, each entry summed over the blocks in block order.
void BlockEliminationSolver::SumKeptColumn(const CompressedColumns& lower, int k,
                                           const VecX& ordered_b) {
  double* column = kept_matrix_.col(k).data();
  std::fill(column + k, column + kept_, 0.0);
  const int own = eliminated_ + k;
  for (int p = lower.column_starts[static_cast<size_t>(own)];
       p < lower.column_starts[static_cast<size_t>(own) + 1]; ++p) {
    column[lower.row_indices[static_cast<size_t>(p)] - eliminated_] =
        lower.values[static_cast<size_t>(p)];
  }
  double rhs = ordered_b[own];
  for (int q = reach_starts_[static_cast<size_t>(k)]; q < reach_starts_[static_cast<size_t>(k) + 1];
       ++q) {
    const Reach& reach = reach_[static_cast<size_t>(q)];
    const Block& block = blocks_[static_cast<size_t>(reach.block)];
    const int s = block.size;
    const double* y = rows_.data() + block.rows_at;
    const double* yk = y + reach.row * s;
    const int* kept_rows = kept_rows_.data() + block.kept_begin;
    // Rows below k: the block's kept rows from k's own on, as they ascend.
    for (int t = reach.row; t < block.kept_count; ++t) column[kept_rows[t]] -= Dot(y + t * s, yk, s);
    rhs -= Dot(yk, reduced_b_.data() + block.first, s);
  }
  kept_b_[k] = rhs;
}

bool BlockEliminationSolver::Solve(const CompressedColumns& lower, const std::vector<int>& ordering,
                                   const VecX& b, VecX& x) {
  const int n = lower.n;
  if (n != eliminated_ + kept_ || b.size() != n || ordering.size() != static_cast<size_t>(n)) {
    return false;
  }
  ++factorizations_;
  VecX ordered_b(n);
  for (int k = 0; k < n; ++k) ordered_b[k] = b[ordering[static_cast<size_t>(k)]];

  std::atomic<bool> definite{true};
  ParallelFor(static_cast<int64_t>(blocks_.size()), kBlocksPerTask, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end && definite.load(std::memory_order_relaxed); ++i) {
      if (!FactorBlock(lower, blocks_[static_cast<size_t>(i)], ordered_b)) definite = false;
    }
  });
  if (!definite) return false;
  ParallelFor(kept_, kKeptColumnsPerTask, [&](int64_t begin, int64_t end) {
    for (int64_t k = begin; k < end; ++k) SumKeptColumn(lower, static_cast<int>(k), ordered_b);
  });

  VecX ordered_x(n);
  if (kept_ > 0) {
    kept_factor_.compute(kept_matrix_);
    if (kept_factor_.info() != Eigen::Success) return false;
    ordered_x.tail(kept_) = kept_factor_.solve(kept_b_);
  }
  // Each block's unknowns from the kept ones: L^T x = L^-1 b - Y^T x_kept.
  ParallelFor(static_cast<int64_t>(blocks_.size()), kBlocksPerTask, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      const Block& block = blocks_[static_cast<size_t>(i)];
      const int s = block.size;
      const double* l = factors_.data() + block.factor_at;
      const double* y = rows_.data() + block.rows_at;
      const int* kept_rows = kept_rows_.data() + block.kept_begin;
      double v[kMaxBlockSize];
      for (int j = 0; j < s; ++j) v[j] = reduced_b_[block.first + j];
      for (int t = 0; t < block.kept_count; ++t) {
        const double xk = ordered_x[eliminated_ + kept_rows[t]];
        for (int j = 0; j < s; ++j) v[j] -= y[t * s + j] * xk;
      }
      for (int j = s - 1; j >= 0; --j) {
        double sum = v[j];
        for (int i = j + 1; i < s; ++i) sum -= l[i * s + j] * ordered_x[block.first + i];
        ordered_x[block.first + j] = sum / l[j * s + j];
      }
    }
  });
  if (!ordered_x.allFinite()) return false;
  x.resize(n);
  for (int k = 0; k < n; ++k) x[ordering[static_cast<size_t>(k)]] = ordered_x[k];
  return true;
}

}  // namespace tirn
