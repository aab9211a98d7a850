// Approximate nearest-neighbour search over key descriptors with an ANN kd-tree.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "model/match_set.h"

class ANNkd_tree;

namespace tirn {

// A kd-tree over the descriptors of a key list, in list order. The library works in double
// precision, so each tree keeps its own double copy of the descriptors. The library also keeps
// global search state, so every build, search and release is serialised by one process-wide lock.
// An empty key list builds no tree and every search finds nothing.
class DescriptorKdTree {
 public:
  // Dimension = the first key's dimension count; bucket size 1, the library's suggested split.
  explicit DescriptorKdTree(const std::vector<SIFT::CKeypoint*>& keys);
  ~DescriptorKdTree();
  DescriptorKdTree(const DescriptorKdTree&) = delete;
  DescriptorKdTree& operator=(const DescriptorKdTree&) = delete;

  int32_t PointCount() const { return count_; }
  int32_t Dimension() const { return dimension_; }

  // The k nearest keys of the query descriptor, nearest first: indices into the key list and
  // squared distances. With fewer than k keys in the tree the missing neighbours have index -1
  // (the library itself refuses such a search). eps is the library's relative error bound.
  void Search(const SIFT::CKeypoint& query, int32_t k, double eps, std::vector<int32_t>& indices,
              std::vector<double>& distances) const;

 private:
  int32_t count_ = 0;
  int32_t dimension_ = 0;
  std::vector<double> coordinates_;  // count x dimension
  std::vector<double*> points_;      // row starts, as the library wants them
  std::unique_ptr<ANNkd_tree> tree_;
};

}  // namespace tirn
