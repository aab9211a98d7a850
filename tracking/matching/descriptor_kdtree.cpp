// Sliding-midpoint kd-tree over key descriptors: flat node and point arrays, iterative search.
#include "tracking/matching/descriptor_kdtree.h"

#include <algorithm>
#include <cfloat>
#include <cstring>
#include <limits>
#include <utility>

#include <immintrin.h>

#include "tracking/vector_lanes.h"

namespace tirn {

namespace {

using KdCut = DescriptorKdTree::Cut;

// A cell side counts as longest when it is at least this fraction of the longest side.
const double kDescriptorKdLongSideFraction = 1 - 0.001;

// Builds the cuts over the keys' coordinates (count x dimension, key-list order), permuting
// `order` so that each leaf's key sits at its slot.
class DescriptorKdBuilder {
 public:
  DescriptorKdBuilder(const float* points, int32_t dimension, std::vector<int32_t>& order,
                      std::vector<KdCut>& cuts)
      : points_(points), dimension_(dimension), order_(order), cuts_(cuts) {}

  // The subtree over slots [first, first + n) of a cell bounded by low..high (restored on return).
  int32_t Build(int32_t first, int32_t n, std::vector<double>& low, std::vector<double>& high) {
    if (n == 0) return DescriptorKdTree::kEmptyLeaf;
    if (n == 1) return ~first;
    int32_t dimension = 0, n_low = 0;
    double value = 0.0;
    Split(first, n, low, high, dimension, value, n_low);
    const int32_t index = static_cast<int32_t>(cuts_.size());
    cuts_.emplace_back();
    const double cell_low = low[dimension], cell_high = high[dimension];
    high[dimension] = value;
    const int32_t low_child = Build(first, n_low, low, high);
    high[dimension] = cell_high;
    low[dimension] = value;
    const int32_t high_child = Build(first + n_low, n - n_low, low, high);
    low[dimension] = cell_low;
    KdCut& cut = cuts_[index];
    cut.value = value;
    cut.cell_low = cell_low;
    cut.cell_high = cell_high;
    cut.dimension = dimension;
    cut.child[0] = low_child;
    cut.child[1] = high_child;
    cut.first_slot = first;
    cut.end_slot = first + n;
    return index;
  }

 private:
  double At(int32_t slot, int32_t d) const {
    return points_[static_cast<size_t>(order_[slot]) * dimension_ + d];
  }

  // Smallest and largest coordinate d of the keys at slots [first, first + n).
  void Range(int32_t first, int32_t n, int32_t d, double& min, double& max) const {
    min = max = At(first, d);
    for (int32_t i = 1; i < n; ++i) {
      const double c = At(first + i, d);
      if (c < min) min = c;
      else if (c > max) max = c;
    }
  }

  // The cut dimension and value and the number of keys that go low. The midpoint of the longest
  // side is slid to the nearest key when every key lies on one side of it, so no child is empty.
  void Split(int32_t first, int32_t n, const std::vector<double>& low,
             const std::vector<double>& high, int32_t& dimension, double& value, int32_t& n_low) {
    double longest = high[0] - low[0];
    for (int32_t d = 1; d < dimension_; ++d) longest = std::max(longest, high[d] - low[d]);
    double widest = -1;
    for (int32_t d = 0; d < dimension_; ++d) {
      if (!(high[d] - low[d] >= kDescriptorKdLongSideFraction * longest)) continue;
      double min, max;
      Range(first, n, d, min, max);
      if (max - min > widest) {
        widest = max - min;
        dimension = d;
      }
    }
    const double midpoint = (low[dimension] + high[dimension]) / 2;
    double min, max;
    Range(first, n, dimension, min, max);
    value = midpoint < min ? min : midpoint > max ? max : midpoint;
    int32_t below, not_above;
    Partition(first, n, dimension, value, below, not_above);
    if (midpoint < min) n_low = 1;
    else if (midpoint > max) n_low = n - 1;
    else if (below > n / 2) n_low = below;
    else if (not_above < n / 2) n_low = not_above;
    else n_low = n / 2;
  }

  // Orders the slots as keys below the value, equal to it, above it, by swapping from both ends;
  // `below` and `not_above` count the first two groups together.
  void Partition(int32_t first, int32_t n, int32_t d, double value, int32_t& below,
                 int32_t& not_above) {
    int32_t* slots = order_.data() + first;
      auto at = [&](int32_t i) -> double {
      return points_[static_cast<size_t>(slots[i]) * dimension_ + d];
    };
    int32_t l = 0, r = n - 1;
    for (;;) {
      while (l < n && at(l) < value) ++l;
      while (r >= 0 && at(r) >= value) --r;
      if (l > r) break;
      std::swap(slots[l], slots[r]);
      ++l;
      --r;
    }
    below = l;
    r = n - 1;
    for (;;) {
      while (l < n && at(l) <= value) ++l;
      while (r >= below && at(r) > value) --r;
      if (l > r) break;
      std::swap(slots[l], slots[r]);
      ++l;
      --r;
    }
    not_above = l;
  }

  const float* points_;
  int32_t dimension_;
  std::vector<int32_t>& order_;
  std::vector<KdCut>& cuts_;
};

// The k nearest found so far, nearest first, with one spare entry: a newcomer goes after every
// entry at its own distance, and what falls past k is dropped.
struct KdNearestList {
  double* distances;
  int32_t* slots;
  int32_t k;
  int32_t n = 0;

  double Bound() const { return n == k ? distances[k - 1] : DBL_MAX; }
  void Insert(double distance, int32_t slot) {
    int32_t i = n;
    for (; i > 0 && distances[i - 1] > distance; --i) {
      distances[i] = distances[i - 1];
      slots[i] = slots[i - 1];
    }
    distances[i] = distance;
    slots[i] = slot;
    if (n < k) ++n;
  }
};

struct KdPendingCell {
  int32_t node;
  double box_distance;
};

// Per-thread buffers of the search, so that a query allocates nothing once they have grown.
struct KdSearchScratch {
  std::vector<float> query;
  std::vector<float> query_lanes;  // each query coordinate repeated over a vector's lanes
  std::vector<float> single;      // each slot's single-precision distance
  std::vector<float> block_min;   // the smallest of each block of slots
  std::vector<KdPendingCell> pending;
  std::vector<double> distances;
  std::vector<int32_t> slots;
};

KdSearchScratch& DescriptorKdScratch() {
  thread_local KdSearchScratch scratch;
  return scratch;
}

// Squared distance from the query to the box, summed over the dimensions in order.
double KdDistanceToBox(const float* q, const double* low, const double* high, int32_t dimension) {
  double distance = 0.0;
  for (int32_t d = 0; d < dimension; ++d) {
    const double c = q[d];
    if (c < low[d]) {
      const double t = low[d] - c;
      distance = distance + t * t;
    } else if (c > high[d]) {
      const double t = c - high[d];
      distance = distance + t * t;
    }
  }
  return distance;
}

struct KdSearchTree {
  const KdCut* cuts;
  const float* blocks;  // per block of slots: dimension x block lanes
  const float* norms;   // each slot's squared norm
  int32_t block_count;
  int32_t dimension;
  int32_t root;
};

// The coordinate d of the key at a slot.
inline float KdCoordinate(const KdSearchTree& tree, int32_t slot, int32_t d) {
  return tree.blocks[(static_cast<size_t>(slot / kDescriptorKdBlock) * tree.dimension + d) *
                         kDescriptorKdBlock +
                     slot % kDescriptorKdBlock];
}

// Turns the dot products with the query stored for a block of slots into squared distances
// |q|^2 + |p|^2 - 2 q.p and notes the block's smallest. A result that is not finite (an
// overflow) becomes minus infinity, so that the key is never passed over.
template <typename V>
[[gnu::always_inline]] inline void KdFinishBlock(const KdSearchTree& tree, float query_norm,
                                                 int32_t block, float* single, float* block_min) {
  float* values = single + static_cast<size_t>(block) * kDescriptorKdBlock;
  const float* norms = tree.norms + static_cast<size_t>(block) * kDescriptorKdBlock;
  V smallest = BroadcastLanes<V>(std::numeric_limits<float>::infinity());
  for (int i = 0; i < kDescriptorKdBlock; i += kLaneCount<V>) {
    const V dot = LoadLanes<V>(values + i);
    const V distance = (BroadcastLanes<V>(query_norm) + LoadLanes<V>(norms + i)) - (dot + dot);
    const V kept = distance <= BroadcastLanes<V>(FLT_MAX)
                       ? distance
                       : BroadcastLanes<V>(-std::numeric_limits<float>::infinity());
    StoreLanes(values + i, kept);
    smallest = kept < smallest ? kept : smallest;
  }
  float m = smallest[0];
  for (int i = 1; i < kLaneCount<V>; ++i) m = smallest[i] < m ? smallest[i] : m;
  block_min[block] = m;
}

// Queries whose single-precision distances one pass over the blocks computes together, so that
// each block is read once for all of them.
constexpr int kDescriptorKdGroup = 4;

// A group of queries and where their distances go.
struct KdQueryGroup {
  int count = 0;
  const float* q[kDescriptorKdGroup];        // dimension coordinates
  const float* q_lanes[kDescriptorKdGroup];  // each coordinate repeated over eight lanes
  float norm[kDescriptorKdGroup];            // squared norms
  float* single[kDescriptorKdGroup];         // per slot
  float* block_min[kDescriptorKdGroup];      // per block
};

// The distances of kTile blocks from `block` on to the first kQueries queries of the group,
// their dot products kept in registers (eight lanes each) while the dimensions pass.
template <int kTile, int kQueries>
[[gnu::always_inline]] inline void KdDistanceTile(const KdSearchTree& tree,
                                                  const KdQueryGroup& group, int32_t block) {
  constexpr int kHalves = kDescriptorKdBlock / kLaneCount<Lanes8>;
  constexpr int kRows = kTile * kHalves;
  const size_t block_floats = static_cast<size_t>(tree.dimension) * kDescriptorKdBlock;
  const float* row = tree.blocks + static_cast<size_t>(block) * block_floats;
  Lanes8 dot[kQueries][kRows] = {};
  for (int32_t d = 0; d < tree.dimension; ++d, row += kDescriptorKdBlock) {
    Lanes8 rows[kRows];
#pragma GCC unroll 16
    for (int j = 0; j < kRows; ++j) {
      rows[j] = LoadLanes<Lanes8>(row + (j / kHalves) * block_floats +
                                  (j % kHalves) * kLaneCount<Lanes8>);
    }
#pragma GCC unroll 4
    for (int g = 0; g < kQueries; ++g) {
      const Lanes8 qd =
          LoadLanes<Lanes8>(group.q_lanes[g] + static_cast<size_t>(d) * kLaneCount<Lanes8>);
#pragma GCC unroll 16
      for (int j = 0; j < kRows; ++j) dot[g][j] += qd * rows[j];
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < kQueries; ++g) {
    float* out = group.single[g] + static_cast<size_t>(block) * kDescriptorKdBlock;
#pragma GCC unroll 16
    for (int j = 0; j < kRows; ++j) StoreLanes(out + j * kLaneCount<Lanes8>, dot[g][j]);
#pragma GCC unroll 16
    for (int j = 0; j < kTile; ++j) {
      KdFinishBlock<Lanes8>(tree, group.norm[g], block + j, group.single[g], group.block_min[g]);
    }
  }
}

template <int kTile, int kQueries>
[[gnu::always_inline]] inline void KdSingleDistances(const KdSearchTree& tree,
                                                     const KdQueryGroup& group) {
  int32_t b = 0;
  for (; b + kTile <= tree.block_count; b += kTile) KdDistanceTile<kTile, kQueries>(tree, group, b);
  for (; b < tree.block_count; ++b) KdDistanceTile<1, kQueries>(tree, group, b);
}

// Sixteen registers: the plain build takes one query and two blocks at a time, the AVX2 build
// four queries and one block.
void KdSingleDistancesPlain(const KdSearchTree& tree, const KdQueryGroup& group) {
  for (int g = 0; g < group.count; ++g) {
    KdQueryGroup one;
    one.count = 1;
    one.q[0] = group.q[g];
    one.q_lanes[0] = group.q_lanes[g];
    one.norm[0] = group.norm[g];
    one.single[0] = group.single[g];
    one.block_min[0] = group.block_min[g];
    KdSingleDistances<2, 1>(tree, one);
  }
}

TIRN_TARGET_AVX2 void KdSingleDistancesAvx2(const KdSearchTree& tree, const KdQueryGroup& group) {
  switch (group.count) {
    case 1: KdSingleDistances<1, 1>(tree, group); break;
    case 2: KdSingleDistances<1, 2>(tree, group); break;
    case 3: KdSingleDistances<1, 3>(tree, group); break;
    default: KdSingleDistances<1, 4>(tree, group); break;
  }
}

}  // namespace
}  // namespace tirn

// Every processor with AVX-512 has fused multiply-add; a fused product only brings the
// single-precision distances nearer the exact ones.
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,fma")

namespace tirn {
namespace {

// As KdDistanceTile, sixteen lanes to a register.
template <int kTile, int kQueries>
[[gnu::always_inline]] inline void KdDistanceTileAvx512(const KdSearchTree& tree,
                                                        const KdQueryGroup& group, int32_t block) {
  const size_t block_floats = static_cast<size_t>(tree.dimension) * kDescriptorKdBlock;
  const float* row = tree.blocks + static_cast<size_t>(block) * block_floats;
  __m512 dot[kQueries][kTile];
#pragma GCC unroll 4
  for (int g = 0; g < kQueries; ++g) {
#pragma GCC unroll 16
    for (int j = 0; j < kTile; ++j) dot[g][j] = _mm512_setzero_ps();
  }
  for (int32_t d = 0; d < tree.dimension; ++d, row += kDescriptorKdBlock) {
    __m512 rows[kTile];
#pragma GCC unroll 16
    for (int j = 0; j < kTile; ++j) rows[j] = _mm512_load_ps(row + j * block_floats);
#pragma GCC unroll 4
    for (int g = 0; g < kQueries; ++g) {
      const __m512 qd = _mm512_set1_ps(group.q[g][d]);
#pragma GCC unroll 16
      for (int j = 0; j < kTile; ++j) dot[g][j] = _mm512_fmadd_ps(qd, rows[j], dot[g][j]);
    }
  }
#pragma GCC unroll 4
  for (int g = 0; g < kQueries; ++g) {
    float* out = group.single[g] + static_cast<size_t>(block) * kDescriptorKdBlock;
#pragma GCC unroll 16
    for (int j = 0; j < kTile; ++j) _mm512_storeu_ps(out + j * kDescriptorKdBlock, dot[g][j]);
#pragma GCC unroll 16
    for (int j = 0; j < kTile; ++j) {
      KdFinishBlock<Lanes16>(tree, group.norm[g], block + j, group.single[g], group.block_min[g]);
    }
  }
}

template <int kQueries>
void KdSingleDistancesAvx512(const KdSearchTree& tree, const KdQueryGroup& group) {
  int32_t b = 0;
  for (; b + 4 <= tree.block_count; b += 4) KdDistanceTileAvx512<4, kQueries>(tree, group, b);
  for (; b < tree.block_count; ++b) KdDistanceTileAvx512<1, kQueries>(tree, group, b);
}

// Four queries and four blocks at a time: sixteen of the thirty-two registers hold the sums.
void KdSingleDistancesAvx512(const KdSearchTree& tree, const KdQueryGroup& group) {
  switch (group.count) {
    case 1: KdSingleDistancesAvx512<1>(tree, group); break;
    case 2: KdSingleDistancesAvx512<2>(tree, group); break;
    case 3: KdSingleDistancesAvx512<3>(tree, group); break;
    default: KdSingleDistancesAvx512<4>(tree, group); break;
  }
}

}  // namespace
}  // namespace tirn

#pragma GCC pop_options

namespace tirn {
namespace {

// The smallest single-precision distance of slots [first, end).
inline float KdRangeMin(const float* single, const float* block_min, int32_t first, int32_t end) {
  float m = std::numeric_limits<float>::infinity();
  const int32_t full_first = (first + kDescriptorKdBlock - 1) / kDescriptorKdBlock;
  const int32_t full_end = end / kDescriptorKdBlock;
  if (full_first >= full_end) {
    for (int32_t s = first; s < end; ++s) m = std::min(m, single[s]);
    return m;
  }
  for (int32_t s = first; s < full_first * kDescriptorKdBlock; ++s) m = std::min(m, single[s]);
  for (int32_t i = full_first; i < full_end; ++i) m = std::min(m, block_min[i]);
  for (int32_t s = full_end * kDescriptorKdBlock; s < end; ++s) m = std::min(m, single[s]);
  return m;
}

// The squared distance in double precision, summed in dimension order, stopped once it exceeds
// the bound; false when stopped (the key cannot be among the nearest).
inline bool KdInOrderDistance(const KdSearchTree& tree, const float* q, int32_t slot,
                              double bound, double& distance) {
  distance = 0.0;
  for (int32_t d = 0; d < tree.dimension; ++d) {
    const double t = static_cast<double>(q[d]) - static_cast<double>(KdCoordinate(tree, slot, d));
    distance = distance + t * t;
    if (distance > bound) return false;
  }
  return true;
}

// Which single-precision distances the search may pass over: those beyond the current bound by
// more than the two precisions can differ.
struct KdPassOver {
  double factor;  // the in-order double sum's relative error, with room to spare
  double slack;   // the single-precision distance's absolute error bound

  // Nothing is passed over while fewer than k keys are found: the bound is then the largest
  // double and the threshold infinite.
  bool Beyond(float single, double bound) const { return single > bound * factor + slack; }
};

// The depth-first search. A cell's far child waits on the pending stack with its box distance
// until the near child is done, then is visited only if still close enough. A key is ranked by
// its double-precision in-order distance. Once k keys are found, a cell whose keys are all
// passed over by their single-precision distances is not entered: none of them could be ranked,
// so the search would leave it with the same keys and the same bound.
void KdSearchCells(const KdSearchTree& tree, const float* q, const float* single,
                   const float* block_min, double root_box_distance, double error_factor,
                   KdPassOver pass_over, KdNearestList& nearest,
                   std::vector<KdPendingCell>& pending) {
  pending.clear();
  int32_t node = tree.root;
  double box_distance = root_box_distance;
  for (;;) {
    if (node >= 0) {
      const KdCut& cut = tree.cuts[node];
      if (nearest.n < nearest.k ||
          !pass_over.Beyond(KdRangeMin(single, block_min, cut.first_slot, cut.end_slot),
                            nearest.Bound())) {
        const double qd = q[cut.dimension];
        const double cut_diff = qd - cut.value;
        const bool below = cut_diff < 0;
        double box_diff = below ? cut.cell_low - qd : qd - cut.cell_high;
        if (box_diff < 0) box_diff = 0;
        pending.push_back({cut.child[below ? 1 : 0],
                           box_distance + (cut_diff * cut_diff - box_diff * box_diff)});
        node = cut.child[below ? 0 : 1];
        continue;
      }
    } else if (node != DescriptorKdTree::kEmptyLeaf) {
      const int32_t slot = ~node;
      const double bound = nearest.Bound();
      double distance;
      if (!pass_over.Beyond(single[slot], bound) &&
          KdInOrderDistance(tree, q, slot, bound, distance)) {
        nearest.Insert(distance, slot);
      }
    }
    for (;;) {
      if (pending.empty()) return;
      const KdPendingCell next = pending.back();
      pending.pop_back();
      if (next.box_distance * error_factor < nearest.Bound()) {
        node = next.node;
        box_distance = next.box_distance;
        break;
      }
    }
  }
}

}  // namespace

DescriptorKdTree::DescriptorKdTree(const std::vector<SIFT::CKeypoint*>& keys) {
  if (keys.empty() || keys.front() == nullptr) return;
  dimension_ = std::max(keys.front()->GetDimensionCount(), 0);
  if (dimension_ == 0) return;
  count_ = static_cast<int32_t>(keys.size());
  const size_t dim = static_cast<size_t>(dimension_);
  std::vector<float> points(static_cast<size_t>(count_) * dim, 0.0f);
  for (size_t i = 0; i < keys.size(); ++i) {
    // A key shorter than the tree's dimension reads as zeros past its end.
    const std::vector<float>& d = keys[i]->descriptor;
    std::copy_n(d.begin(), std::min(d.size(), dim), points.begin() + static_cast<ptrdiff_t>(i * dim));
  }

  box_low_.assign(points.begin(), points.begin() + static_cast<ptrdiff_t>(dim));
  box_high_ = box_low_;
  for (size_t i = 1; i < keys.size(); ++i) {
    const float* p = points.data() + i * dim;
    for (size_t d = 0; d < dim; ++d) {
      if (p[d] < box_low_[d]) box_low_[d] = p[d];
      else if (p[d] > box_high_[d]) box_high_[d] = p[d];
    }
  }

  slot_keys_.resize(keys.size());
  for (int32_t i = 0; i < count_; ++i) slot_keys_[i] = i;
  cuts_.reserve(keys.size() - 1);
  std::vector<double> low = box_low_, high = box_high_;
  root_ = DescriptorKdBuilder(points.data(), dimension_, slot_keys_, cuts_)
              .Build(0, count_, low, high);

  // Blocks start on a cache line: one more block's room lets the start move up to it.
  block_count_ = (count_ + kDescriptorKdBlock - 1) / kDescriptorKdBlock;
  const size_t block_floats = dim * kDescriptorKdBlock;
  block_storage_.assign((static_cast<size_t>(block_count_) + 1) * block_floats, 0.0f);
  const size_t misalignment = reinterpret_cast<uintptr_t>(block_storage_.data()) % 64;
  blocks_ = block_storage_.data() + (misalignment == 0 ? 0 : (64 - misalignment) / sizeof(float));
  for (size_t s = 0; s < keys.size(); ++s) {
    const float* p = points.data() + static_cast<size_t>(slot_keys_[s]) * dim;
    float* block = blocks_ + (s / kDescriptorKdBlock) * block_floats + s % kDescriptorKdBlock;
    for (size_t d = 0; d < dim; ++d) block[d * kDescriptorKdBlock] = p[d];
  }
  norms_.assign(static_cast<size_t>(block_count_) * kDescriptorKdBlock, 0.0f);
  for (size_t s = 0; s < keys.size(); ++s) {
    const float* p = points.data() + static_cast<size_t>(slot_keys_[s]) * dim;
    double norm = 0.0;
    for (size_t d = 0; d < dim; ++d) norm += static_cast<double>(p[d]) * p[d];
    norms_[s] = static_cast<float>(norm);
    largest_norm_ = std::max(largest_norm_, norm);
  }
}

void DescriptorKdTree::Search(const SIFT::CKeypoint& query, int32_t k, double eps,
                              std::vector<int32_t>& indices, std::vector<double>& distances) const {
  k = std::max(k, 0);
  indices.assign(static_cast<size_t>(k), -1);
  distances.assign(static_cast<size_t>(k), std::numeric_limits<double>::infinity());
  const SIFT::CKeypoint* queries[1] = {&query};
  SearchGroup(queries, 1, k, eps, indices.data(), distances.data());
}

void DescriptorKdTree::SearchEach(const std::vector<SIFT::CKeypoint*>& queries, int32_t k,
                                  double eps, std::vector<int32_t>& indices,
                                  std::vector<double>& distances) const {
  k = std::max(k, 0);
  indices.assign(queries.size() * static_cast<size_t>(k), -1);
  distances.assign(queries.size() * static_cast<size_t>(k),
                   std::numeric_limits<double>::infinity());
  for (size_t first = 0; first < queries.size(); first += kDescriptorKdGroup) {
    const int count = static_cast<int>(std::min<size_t>(kDescriptorKdGroup, queries.size() - first));
    const size_t row = first * static_cast<size_t>(k);
    SearchGroup(queries.data() + first, count, k, eps, indices.data() + row,
                distances.data() + row);
  }
}

void DescriptorKdTree::SearchGroup(const SIFT::CKeypoint* const* queries, int count, int32_t k,
                                   double eps, int32_t* indices, double* distances) const {
  const int32_t found = std::min(k, count_);
  if (found == 0) return;

  KdSearchScratch& scratch = DescriptorKdScratch();
  const size_t dim = static_cast<size_t>(dimension_);
  const size_t slots = static_cast<size_t>(block_count_) * kDescriptorKdBlock;
  scratch.query.assign(kDescriptorKdGroup * dim, 0.0f);
  scratch.query_lanes.resize(kDescriptorKdGroup * dim * kLaneCount<Lanes8>);
  scratch.single.resize(kDescriptorKdGroup * slots);
  scratch.block_min.resize(kDescriptorKdGroup * static_cast<size_t>(block_count_));
  scratch.distances.resize(static_cast<size_t>(found) + 1);
  scratch.slots.resize(static_cast<size_t>(found) + 1);

  const KdSearchTree tree{cuts_.data(), blocks_, norms_.data(), block_count_, dimension_, root_};
  KdQueryGroup group;
  group.count = count;
  double query_norm[kDescriptorKdGroup];
  for (int g = 0; g < count; ++g) {
    // A query shorter than the tree's dimension reads as zeros past its end.
    float* q = scratch.query.data() + g * dim;
    const std::vector<float>& descriptor = queries[g]->descriptor;
    std::copy_n(descriptor.begin(), std::min(descriptor.size(), dim), q);
    float* lanes = scratch.query_lanes.data() + g * dim * kLaneCount<Lanes8>;
    for (size_t d = 0; d < dim; ++d) std::fill_n(lanes + d * kLaneCount<Lanes8>, kLaneCount<Lanes8>, q[d]);
    query_norm[g] = 0.0;
    for (size_t d = 0; d < dim; ++d) query_norm[g] += static_cast<double>(q[d]) * q[d];
    group.q[g] = q;
    group.q_lanes[g] = lanes;
    group.norm[g] = static_cast<float>(query_norm[g]);
    group.single[g] = scratch.single.data() + g * slots;
    group.block_min[g] = scratch.block_min.data() + g * static_cast<size_t>(block_count_);
  }
  switch (BestVectorBuild()) {
    case VectorBuild::kAvx512:
      KdSingleDistancesAvx512(tree, group);
      break;
    case VectorBuild::kAvx2:
      KdSingleDistancesAvx2(tree, group);
      break;
    case VectorBuild::kPlain:
      KdSingleDistancesPlain(tree, group);
      break;
  }

  const double error_factor = (1.0 + eps) * (1.0 + eps);
  for (int g = 0; g < count; ++g) {
    // The in-order double sum is within (dimension - 1) roundings of 2^-53 of the exact distance.
    // The single-precision one: the dot product within dimension roundings of 2^-24 of
    // (|q|^2 + |p|^2) / 2, the norms, their sum and the difference a few more roundings of
    // |q|^2 + |p|^2, and products below the normal range 2^-150 each. Both bounds are doubled.
    const double dimension = dimension_;
    const KdPassOver pass_over{1.0 + 4.0 * dimension * DBL_EPSILON,
                               (query_norm[g] + largest_norm_) * (dimension + 8) * FLT_EPSILON +
                                   dimension * FLT_MIN};
    KdNearestList nearest{scratch.distances.data(), scratch.slots.data(), found};
    KdSearchCells(tree, group.q[g], group.single[g], group.block_min[g],
                  KdDistanceToBox(group.q[g], box_low_.data(), box_high_.data(), dimension_),
                  error_factor, pass_over, nearest, scratch.pending);
    for (int32_t i = 0; i < nearest.n; ++i) {
      indices[g * k + i] = slot_keys_[nearest.slots[i]];
      distances[g * k + i] = nearest.distances[i];
    }
  }
}

}  // namespace tirn
