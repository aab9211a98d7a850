// Approximate nearest-neighbour search over key descriptors with a sliding-midpoint kd-tree.
#pragma once

#include <cstdint>
#include <vector>

#include "model/match_set.h"

namespace tirn {

// Keys whose distances to a query are computed side by side.
inline constexpr int32_t kDescriptorKdBlock = 16;

// A kd-tree over the descriptors of a key list, in list order, one key per leaf. Each cell is cut across its longest side (of the sides within 0.1 % of the longest,
// the one whose keys spread widest) at the side's midpoint, slid to the nearest key when the
// midpoint would leave every key on one side. The search is the depth-first (1+eps)-approximate
// k-nearest search: the nearer child first, the farther one only while its cell is closer than
// the k-th distance found so far divided by (1+eps)^2; a key at the same distance as one already
// found ranks after it. A key's distance is the double-precision sum of its squared coordinate
// differences in dimension order, so every distance and every comparison is reproducible bit for
// bit. To find quickly which keys can matter, the search first computes every key's distance in
// single precision, sixteen keys side by side; only keys within that estimate's error bound of
// the current k-th distance get the exact sum.
// An empty key list builds no tree and every search finds nothing. A built tree is never
// changed: several threads may search it at once.
class DescriptorKdTree {
 public:
  // Dimension = the first key's dimension count.
  explicit DescriptorKdTree(const std::vector<SIFT::CKeypoint*>& keys);
  DescriptorKdTree(const DescriptorKdTree&) = delete;
  DescriptorKdTree& operator=(const DescriptorKdTree&) = delete;

  int32_t PointCount() const { return count_; }
  int32_t Dimension() const { return dimension_; }

  // The k nearest keys of the query descriptor, nearest first: indices into the key list and
  // squared distances. With fewer than k keys in the tree the missing neighbours have index -1
  // and an infinite distance. eps is the relative error bound on the distances (not squared).
  void Search(const SIFT::CKeypoint& query, int32_t k, double eps, std::vector<int32_t>& indices,
              std::vector<double>& distances) const;
  // The same search for each query: row q (k entries) of `indices` and `distances` belongs to
  // queries[q]. Faster than one search per query: a few queries share each pass over the keys.
  void SearchEach(const std::vector<SIFT::CKeypoint*>& queries, int32_t k, double eps,
                  std::vector<int32_t>& indices, std::vector<double>& distances) const;

  // A child reference of a cut: >= 0 is another cut, kEmptyLeaf a leaf without a key, any other
  // negative value ~slot, the leaf holding the key at that slot.
  static constexpr int32_t kEmptyLeaf = INT32_MIN;

  // A cut of a cell: keys below `value` on `dimension` went to the low child (keys equal to it
  // to either side). `cell_low` and `cell_high` bound the cell on that dimension; they say how
  // much farther a query beyond them is from the far child than from the cut.
  struct Cut {
    double value = 0.0;
    double cell_low = 0.0;
    double cell_high = 0.0;
    int32_t dimension = 0;
    int32_t child[2] = {kEmptyLeaf, kEmptyLeaf};
    int32_t first_slot = 0;  // the cell's keys are at slots [first_slot, end_slot)
    int32_t end_slot = 0;
  };

 private:
  // Searches `count` queries (at most a group's worth), writing k entries per query.
  void SearchGroup(const SIFT::CKeypoint* const* queries, int count, int32_t k, double eps,
                   int32_t* indices, double* distances) const;

  int32_t count_ = 0;
  int32_t dimension_ = 0;
  int32_t root_ = kEmptyLeaf;
  // The keys in leaf order, by blocks of kDescriptorKdBlock slots: per block, each dimension's
  // coordinates of its slots side by side (zeros past the last key).
  int32_t block_count_ = 0;
  std::vector<float> block_storage_;
  float* blocks_ = nullptr;  // the first block, on a cache line within block_storage_
  std::vector<float> norms_;  // each slot's squared norm (zeros past the last key)
  double largest_norm_ = 0.0;
  std::vector<int32_t> slot_keys_;   // the key-list index of each slot
  std::vector<Cut> cuts_;            // each cut before its children
  std::vector<double> box_low_, box_high_;  // the smallest box holding every key
};

}  // namespace tirn
