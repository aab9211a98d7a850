// ANN kd-tree over key descriptors: double copies, guarded global state, no empty trees.
#include "tracking/descriptor_kdtree.h"

#include <ANN/ANN.h>

#include <algorithm>
#include <limits>
#include <mutex>

namespace tirn {

namespace {

// The library keeps its search state (query point, distances found, points visited) in globals.
std::mutex& AnnMutex() {
  static std::mutex mutex;
  return mutex;
}

}  // namespace

DescriptorKdTree::DescriptorKdTree(const std::vector<SIFT::CKeypoint*>& keys) {
  if (keys.empty() || keys.front() == nullptr) return;
  dimension_ = std::max(keys.front()->GetDimensionCount(), 0);
  if (dimension_ == 0) return;
  count_ = static_cast<int32_t>(keys.size());
  coordinates_.assign(static_cast<size_t>(count_) * dimension_, 0.0);
  points_.resize(static_cast<size_t>(count_));
  for (int32_t i = 0; i < count_; ++i) {
    double* row = coordinates_.data() + static_cast<size_t>(i) * dimension_;
    points_[i] = row;
    // A key shorter than the tree's dimension reads as zeros past its end.
    const std::vector<float>& d = keys[i]->descriptor;
    const size_t n = std::min(d.size(), static_cast<size_t>(dimension_));
    for (size_t j = 0; j < n; ++j) row[j] = d[j];
  }
  std::lock_guard<std::mutex> lock(AnnMutex());
  tree_ = std::make_unique<ANNkd_tree>(points_.data(), count_, dimension_, 1, ANN_KD_SUGGEST);
}

DescriptorKdTree::~DescriptorKdTree() {
  std::lock_guard<std::mutex> lock(AnnMutex());
  tree_.reset();
}

void DescriptorKdTree::Search(const SIFT::CKeypoint& query, int32_t k, double eps,
                              std::vector<int32_t>& indices, std::vector<double>& distances) const {
  k = std::max(k, 0);
  indices.assign(static_cast<size_t>(k), -1);
  distances.assign(static_cast<size_t>(k), std::numeric_limits<double>::infinity());
  const int32_t found = std::min(k, count_);
  if (!tree_ || found == 0) return;
  std::vector<double> q(static_cast<size_t>(dimension_), 0.0);
  const size_t n = std::min(query.descriptor.size(), q.size());
  for (size_t j = 0; j < n; ++j) q[j] = query.descriptor[j];
  std::vector<ANNidx> idx(static_cast<size_t>(found));
  std::vector<ANNdist> dist(static_cast<size_t>(found));
  {
    std::lock_guard<std::mutex> lock(AnnMutex());
    tree_->annkSearch(q.data(), found, idx.data(), dist.data(), eps);
  }
  for (int32_t i = 0; i < found; ++i) {
    indices[i] = idx[i];
    distances[i] = dist[i];
  }
}

}  // namespace tirn
