// Sliding-midpoint kd-tree over key descriptors: flat node and point arrays, iterative search.
#include "tracking/descriptor_kdtree.h"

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

// The distances of kTile blocks from `block` on, their dot products kept in registers (eight
// lanes each) while the dimensions pass. `q_lanes` holds each query coordinate eight times.
template <int kTile>
[[gnu::always_inline]] inline void KdDistanceTile(const KdSearchTree& tree, const float* q_lanes,
                                                  float query_norm, int32_t block, float* single,
                                                  float* block_min) {
  constexpr int kHalves = kDescriptorKdBlock / kLaneCount<Lanes8>;
  const size_t block_floats = static_cast<size_t>(tree.dimension) * kDescriptorKdBlock;
  const float* row = tree.blocks + static_cast<size_t>(block) * block_floats;
  Lanes8 dot[kTile * kHalves] = {};
  for (int32_t d = 0; d < tree.dimension; ++d, row += kDescriptorKdBlock) {
    const Lanes8 qd = LoadLanes<Lanes8>(q_lanes + static_cast<size_t>(d) * kLaneCount<Lanes8>);
#pragma GCC unroll 16
    for (int j = 0; j < kTile * kHalves; ++j) {
      dot[j] += qd * LoadLanes<Lanes8>(row + (j / kHalves) * block_floats +
                                       (j % kHalves) * kLaneCount<Lanes8>);
    }
  }
  float* out = single + static_cast<size_t>(block) * kDescriptorKdBlock;
#pragma GCC unroll 16
  for (int j = 0; j < kTile * kHalves; ++j) StoreLanes(out + j * kLaneCount<Lanes8>, dot[j]);
#pragma GCC unroll 16
  for (int j = 0; j < kTile; ++j) KdFinishBlock<Lanes8>(tree, query_norm, block + j, single, block_min);
}

// The query's coordinates are spread over lanes in memory once: building each broadcast from a
// scalar store costs a stalled load in the plain build.
template <int kTile>
[[gnu::always_inline]] inline void KdSingleDistances(const KdSearchTree& tree, const float* q,
                                                     float query_norm, float* q_lanes,
                                                     float* single, float* block_min) {
  for (int32_t d = 0; d < tree.dimension; ++d) {
    std::fill_n(q_lanes + static_cast<size_t>(d) * kLaneCount<Lanes8>, kLaneCount<Lanes8>, q[d]);
  }
  int32_t b = 0;
  for (; b + kTile <= tree.block_count; b += kTile) {
    KdDistanceTile<kTile>(tree, q_lanes, query_norm, b, single, block_min);
  }
  for (; b < tree.block_count; ++b) KdDistanceTile<1>(tree, q_lanes, query_norm, b, single, block_min);
}

// Two and four blocks at a time fill the sixteen registers of these builds.
void KdSingleDistancesPlain(const KdSearchTree& tree, const float* q, float query_norm,
                            float* q_lanes, float* single, float* block_min) {
  KdSingleDistances<2>(tree, q, query_norm, q_lanes, single, block_min);
}

TIRN_TARGET_AVX2 void KdSingleDistancesAvx2(const KdSearchTree& tree, const float* q,
                                            float query_norm, float* q_lanes, float* single,
                                            float* block_min) {
  KdSingleDistances<4>(tree, q, query_norm, q_lanes, single, block_min);
}

}  // namespace
}  // namespace tirn

// Every processor with AVX-512 has fused multiply-add; a fused product only brings the
// single-precision distances nearer the exact ones.
#pragma GCC push_options
#pragma GCC target("avx2,avx512f,fma")

namespace tirn {
namespace {

// The distances of kTile blocks from `block` on, their dot products kept in registers while the
// dimensions pass.
template <int kTile>
[[gnu::always_inline]] inline void KdDistanceTileAvx512(const KdSearchTree& tree, const float* q,
                                                        float query_norm, int32_t block,
                                                        float* single, float* block_min) {
  const size_t block_floats = static_cast<size_t>(tree.dimension) * kDescriptorKdBlock;
  const float* row = tree.blocks + static_cast<size_t>(block) * block_floats;
  __m512 dot[kTile];
#pragma GCC unroll 16
  for (int j = 0; j < kTile; ++j) dot[j] = _mm512_setzero_ps();
  for (int32_t d = 0; d < tree.dimension; ++d, row += kDescriptorKdBlock) {
    const __m512 qd = _mm512_set1_ps(q[d]);
#pragma GCC unroll 16
    for (int j = 0; j < kTile; ++j) {
      dot[j] = _mm512_fmadd_ps(qd, _mm512_load_ps(row + j * block_floats), dot[j]);
    }
  }
  float* out = single + static_cast<size_t>(block) * kDescriptorKdBlock;
#pragma GCC unroll 16
  for (int j = 0; j < kTile; ++j) _mm512_storeu_ps(out + j * kDescriptorKdBlock, dot[j]);
#pragma GCC unroll 16
  for (int j = 0; j < kTile; ++j) KdFinishBlock<Lanes16>(tree, query_norm, block + j, single, block_min);
}

// Eight blocks at a time: eight of the thirty-two registers hold the sums.
void KdSingleDistancesAvx512(const KdSearchTree& tree, const float* q, float query_norm,
                             float* single, float* block_min) {
  int32_t b = 0;
  for (; b + 8 <= tree.block_count; b += 8) {
    KdDistanceTileAvx512<8>(tree, q, query_norm, b, single, block_min);
  }
  for (; b < tree.block_count; ++b) KdDistanceTileAvx512<1>(tree, q, query_norm, b, single, block_min);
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
void KdSearchCells(const KdSearchTree& tree, const float* q, double root_box_distance,
                   double error_factor, KdPassOver pass_over, KdNearestList& nearest,
                   KdSearchScratch& scratch) {
  const float* single = scratch.single.data();
  const float* block_min = scratch.block_min.data();
  std::vector<KdPendingCell>& pending = scratch.pending;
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
  const int32_t found = std::min(k, count_);
  if (found == 0) return;

  KdSearchScratch& scratch = DescriptorKdScratch();
  scratch.query.assign(static_cast<size_t>(dimension_), 0.0f);
  const size_t n = std::min(query.descriptor.size(), scratch.query.size());
  std::copy_n(query.descriptor.begin(), n, scratch.query.begin());
  const float* q = scratch.query.data();
  scratch.query_lanes.resize(static_cast<size_t>(dimension_) * kLaneCount<Lanes8>);
  if (scratch.block_min.size() < static_cast<size_t>(block_count_)) {
    scratch.single.resize(static_cast<size_t>(block_count_) * kDescriptorKdBlock);
    scratch.block_min.resize(static_cast<size_t>(block_count_));
  }
  scratch.distances.resize(static_cast<size_t>(found) + 1);
  scratch.slots.resize(static_cast<size_t>(found) + 1);
  KdNearestList nearest{scratch.distances.data(), scratch.slots.data(), found};

  const KdSearchTree tree{cuts_.data(), blocks_, norms_.data(), block_count_, dimension_, root_};
  double query_norm = 0.0;
  for (int32_t d = 0; d < dimension_; ++d) query_norm += static_cast<double>(q[d]) * q[d];
  float* single = scratch.single.data();
  float* block_min = scratch.block_min.data();
  switch (BestVectorBuild()) {
    case VectorBuild::kAvx512:
      KdSingleDistancesAvx512(tree, q, static_cast<float>(query_norm), single, block_min);
      break;
    case VectorBuild::kAvx2:
      KdSingleDistancesAvx2(tree, q, static_cast<float>(query_norm), scratch.query_lanes.data(),
                            single, block_min);
      break;
    case VectorBuild::kPlain:
      KdSingleDistancesPlain(tree, q, static_cast<float>(query_norm), scratch.query_lanes.data(),
                             single, block_min);
      break;
  }
  // The in-order double sum is within (dimension - 1) roundings of 2^-53 of the exact distance.
  // The single-precision one: the dot product within dimension roundings of 2^-24 of
  // (|q|^2 + |p|^2) / 2, the norms, their sum and the difference a few more roundings of
  // |q|^2 + |p|^2, and products below the normal range 2^-150 each. Both bounds are doubled.
  const double dimension = dimension_;
  const KdPassOver pass_over{1.0 + 4.0 * dimension * DBL_EPSILON,
                             (query_norm + largest_norm_) * (dimension + 8) * FLT_EPSILON +
                                 dimension * FLT_MIN};
  KdSearchCells(tree, q, KdDistanceToBox(q, box_low_.data(), box_high_.data(), dimension_),
                (1.0 + eps) * (1.0 + eps), pass_over, nearest, scratch);
  for (int32_t i = 0; i < nearest.n; ++i) {
    indices[i] = slot_keys_[nearest.slots[i]];
    distances[i] = nearest.distances[i];
  }
}

}  // namespace tirn
