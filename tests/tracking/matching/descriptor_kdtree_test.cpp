// The descriptor kd-tree against the ANN library's kd-tree search over the same keys: the same
// neighbours in the same order and the same distances, bit for bit, for every query.
#include <ANN/ANN.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "image/picture.h"
#include "tests/tracking/rendered_sequences.h"
#include "tests/tracking/sift/sift_test_images.h"
#include "tracking/matching/descriptor_kdtree.h"
#include "tracking/sift/sift_matcher.h"
#include "tracking/sift/sift_settings.h"
#include "tracking/sift/sift_tracks.h"
#include "tracking/vector_lanes.h"

namespace {

// The library's kd-tree with the settings the matchers always used: bucket size 1, the
// suggested (sliding-midpoint) split, double coordinates. It refuses more neighbours than points,
// so it is asked for at most that many; the rest stay at index -1.
class AnnKdReference {
 public:
  explicit AnnKdReference(const std::vector<SIFT::CKeypoint*>& keys)
      : count_(static_cast<int>(keys.size())), dimension_(keys.front()->GetDimensionCount()) {
    coordinates_.assign(static_cast<size_t>(count_) * dimension_, 0.0);
    for (int i = 0; i < count_; ++i) {
      double* row = coordinates_.data() + static_cast<size_t>(i) * dimension_;
      rows_.push_back(row);
      const std::vector<float>& d = keys[i]->descriptor;
      for (size_t j = 0; j < d.size() && j < static_cast<size_t>(dimension_); ++j) row[j] = d[j];
    }
    tree_ = std::make_unique<ANNkd_tree>(rows_.data(), count_, dimension_, 1, ANN_KD_SUGGEST);
  }

  void Search(const SIFT::CKeypoint& query, int k, double eps, std::vector<int32_t>& indices,
              std::vector<double>& distances) {
    std::vector<double> q(static_cast<size_t>(dimension_), 0.0);
    for (size_t j = 0; j < query.descriptor.size() && j < q.size(); ++j) q[j] = query.descriptor[j];
    const int found = std::min(k, count_);
    std::vector<ANNidx> idx(static_cast<size_t>(found));
    std::vector<ANNdist> dist(static_cast<size_t>(found));
    tree_->annkSearch(q.data(), found, idx.data(), dist.data(), eps);
    indices.assign(static_cast<size_t>(k), -1);
    distances.assign(static_cast<size_t>(k), std::numeric_limits<double>::infinity());
    for (int i = 0; i < found; ++i) {
      indices[i] = idx[i];
      distances[i] = dist[i];
    }
  }

 private:
  int count_;
  int dimension_;
  std::vector<double> coordinates_;
  std::vector<double*> rows_;
  std::unique_ptr<ANNkd_tree> tree_;
};

void AddKdKey(tirn::OwnedKeyList& list, std::vector<float> descriptor) {
  auto* key = new SIFT::CKeypoint();
  key->dimension = static_cast<int32_t>(descriptor.size());
  key->descriptor = std::move(descriptor);
  list.keys.push_back(key);
}

// Restores the widest vector build when a test has limited it.
struct VectorBuildGuard {
  ~VectorBuildGuard() { tirn::LimitVectorBuild(tirn::VectorBuild::kAvx512); }
};

// Counts the queries whose neighbours or distances differ from the library's, under every
// vector build, searched one by one and a group at a time; the first few are reported.
int CountDifferences(const std::vector<SIFT::CKeypoint*>& points,
                     const std::vector<SIFT::CKeypoint*>& queries, int k, double eps) {
  AnnKdReference reference(points);
  std::vector<std::vector<int32_t>> want_idx(queries.size());
  std::vector<std::vector<double>> want_dist(queries.size());
  for (size_t q = 0; q < queries.size(); ++q) {
    reference.Search(*queries[q], k, eps, want_idx[q], want_dist[q]);
  }
  const tirn::DescriptorKdTree tree(points);
  VectorBuildGuard guard;
  int differences = 0;
  auto check = [&](size_t q, const int32_t* idx, const double* dist, const char* how) {
    const bool same = std::equal(idx, idx + k, want_idx[q].begin()) &&
                      std::memcmp(dist, want_dist[q].data(), k * sizeof(double)) == 0;
    if (!same && ++differences <= 3) {
      ADD_FAILURE() << how << " query " << q << ", k " << k << ", eps " << eps
                    << ": first neighbour " << idx[0] << " at " << dist[0] << ", expected "
                    << want_idx[q][0] << " at " << want_dist[q][0];
    }
  };
  std::vector<int32_t> idx;
  std::vector<double> dist;
  for (tirn::VectorBuild build :
       {tirn::VectorBuild::kPlain, tirn::VectorBuild::kAvx2, tirn::VectorBuild::kAvx512}) {
    SCOPED_TRACE(static_cast<int>(build));
    tirn::LimitVectorBuild(build);
    for (size_t q = 0; q < queries.size(); ++q) {
      tree.Search(*queries[q], k, eps, idx, dist);
      check(q, idx.data(), dist.data(), "one");
    }
    // Searched a group at a time.
    tree.SearchEach(queries, k, eps, idx, dist);
    for (size_t q = 0; q < queries.size(); ++q) check(q, &idx[q * k], &dist[q * k], "each");
  }
  return differences;
}

// The settings the matchers search with (two neighbours within eps 2, three exact ones) and a
// few around them.
const std::vector<std::pair<int, double>> kSearchSettings = {{2, 2.0}, {3, 0.0}, {1, 0.0}, {4, 0.5}};

// SIFT keys of two frames of the rendered orbit a few frames apart, as the matchers make them.
struct RenderedFrameKeys {
  tirn::OwnedKeyList first, second;
};

const RenderedFrameKeys& OrbitKeys() {
  static RenderedFrameKeys keys = [] {
    sift_test::SettingsGuard guard;
    SIFTMatcher().SetParameters(70, 1000, 9, 1);
    SiftSettings().showtimings = false;
    const auto& files = tracking_test::Rendered("orbit").files;
    RenderedFrameKeys out;
    for (auto [index, list] : {std::pair{0, &out.first}, std::pair{4, &out.second}}) {
      tirn::Picture picture;
      EXPECT_TRUE(picture.Load(files[index]));
      FloatGrayImage grey;
      ConvertImageToFloatGray(picture, grey);
      tirn::GenerateFrameKeys(grey, *list);
    }
    return out;
  }();
  return keys;
}

// Every fourth key of a list: queries enough to meet every kind of cell, at a quarter of the time.
std::vector<SIFT::CKeypoint*> EveryFourthKey(const std::vector<SIFT::CKeypoint*>& keys) {
  std::vector<SIFT::CKeypoint*> some;
  for (size_t i = 0; i < keys.size(); i += 4) some.push_back(keys[i]);
  return some;
}

TEST(DescriptorKdTree, RenderedFrameKeysFindTheLibrarysNeighbours) {
  const RenderedFrameKeys& keys = OrbitKeys();
  ASSERT_GT(keys.first.keys.size(), 200u);
  ASSERT_GT(keys.second.keys.size(), 200u);
  const std::vector<SIFT::CKeypoint*> queries = EveryFourthKey(keys.first.keys);
  for (const auto& [k, eps] : kSearchSettings) {
    SCOPED_TRACE(k);
    EXPECT_EQ(CountDifferences(keys.second.keys, queries, k, eps), 0);
  }
  // The keys searched in their own tree: every query has an exact twin at distance 0.
  EXPECT_EQ(CountDifferences(keys.first.keys, queries, 2, 2.0), 0);
}

// Key sets that stress the tree's splits and the ranking: exact duplicates (ties at 0 and at
// equal distances, splits of equal coordinates), few distinct values per dimension, dimensions
// that never vary, values over many magnitudes (sums whose order changes their last bits), and
// keys shorter than the tree's dimension.
struct AdversarialSet {
  std::string name;
  tirn::OwnedKeyList points, queries;
};

std::vector<std::unique_ptr<AdversarialSet>> AdversarialSets() {
  std::mt19937 rng(11);
  std::uniform_real_distribution<float> unit(0.0f, 1.0f);
  std::vector<std::unique_ptr<AdversarialSet>> sets;
  auto add = [&](const std::string& name) {
    sets.push_back(std::make_unique<AdversarialSet>());
    sets.back()->name = name;
    return sets.back().get();
  };

  AdversarialSet* duplicates = add("duplicates");
  std::vector<std::vector<float>> distinct(5, std::vector<float>(64));
  for (auto& d : distinct)
    for (float& v : d) v = std::floor(unit(rng) * 40.0f);
  for (int i = 0; i < 60; ++i) AddKdKey(duplicates->points, distinct[(i * 7) % 5]);
  for (int i = 0; i < 30; ++i) {
    std::vector<float> d = distinct[i % 5];
    if (i >= 10) d[i % 64] += (i % 3) - 1.0f;  // some exact hits, some one step off
    AddKdKey(duplicates->queries, d);
  }

  AdversarialSet* quantised = add("few values");
  for (int i = 0; i < 300; ++i) {
    std::vector<float> d(64);
    for (float& v : d) v = std::floor(unit(rng) * 3.0f);
    AddKdKey(i < 200 ? quantised->points : quantised->queries, d);
  }

  AdversarialSet* flat = add("two varying dimensions");
  for (int i = 0; i < 120; ++i) {
    std::vector<float> d(64, 7.0f);
    d[5] = std::floor(unit(rng) * 6.0f);
    d[40] = i % 4 == 0 ? 1.0f : unit(rng);
    AddKdKey(i < 90 ? flat->points : flat->queries, d);
  }

  AdversarialSet* magnitudes = add("many magnitudes");
  for (int i = 0; i < 250; ++i) {
    std::vector<float> d(64);
    for (float& v : d) v = std::ldexp(unit(rng), static_cast<int>(unit(rng) * 40.0f) - 20);
    AddKdKey(i < 200 ? magnitudes->points : magnitudes->queries, d);
  }

  AdversarialSet* shorter = add("shorter keys");
  for (int i = 0; i < 80; ++i) {
    std::vector<float> d(i % 5 == 4 ? 20 : 32);
    for (float& v : d) v = unit(rng) * 10.0f;
    AddKdKey(i < 60 ? shorter->points : shorter->queries, d);
  }
  return sets;
}

TEST(DescriptorKdTree, AdversarialKeySetsFindTheLibrarysNeighbours) {
  for (const auto& set : AdversarialSets()) {
    SCOPED_TRACE(set->name);
    for (const auto& [k, eps] : kSearchSettings) {
      EXPECT_EQ(CountDifferences(set->points.keys, set->queries.keys, k, eps), 0);
      EXPECT_EQ(CountDifferences(set->points.keys, set->points.keys, k, eps), 0);
    }
  }
}

TEST(DescriptorKdTree, TinyTreesAndMoreNeighboursThanKeys) {
  std::mt19937 rng(3);
  std::uniform_real_distribution<float> unit(0.0f, 50.0f);
  for (int count = 1; count <= 4; ++count) {
    SCOPED_TRACE(count);
    tirn::OwnedKeyList points, queries;
    for (int i = 0; i < count; ++i) {
      std::vector<float> d(64);
      for (float& v : d) v = unit(rng);
      AddKdKey(points, d);
    }
    AddKdKey(points, points.keys.front()->descriptor);  // a duplicate among them
    for (int i = 0; i < 6; ++i) {
      std::vector<float> d(64);
      for (float& v : d) v = unit(rng);
      AddKdKey(queries, d);
    }
    for (int k = 1; k <= 6; ++k) EXPECT_EQ(CountDifferences(points.keys, queries.keys, k, 2.0), 0);

    const tirn::DescriptorKdTree tree(points.keys);
    std::vector<int32_t> idx;
    std::vector<double> dist;
    tree.Search(*queries.keys[0], count + 3, 0.0, idx, dist);
    EXPECT_EQ(idx[count + 1], -1);
    EXPECT_EQ(dist[count + 2], std::numeric_limits<double>::infinity());
  }

  const tirn::DescriptorKdTree empty(std::vector<SIFT::CKeypoint*>{});
  tirn::OwnedKeyList one;
  AddKdKey(one, std::vector<float>(64, 1.0f));
  std::vector<int32_t> idx;
  std::vector<double> dist;
  empty.Search(*one.keys[0], 2, 2.0, idx, dist);
  EXPECT_EQ(idx, (std::vector<int32_t>{-1, -1}));
  empty.SearchEach({one.keys[0], one.keys[0]}, 1, 2.0, idx, dist);
  EXPECT_EQ(idx, (std::vector<int32_t>{-1, -1}));
  EXPECT_EQ(empty.PointCount(), 0);
}

TEST(DescriptorKdTree, SearchesOnSeveralThreadsAtOnceEqualOneThread) {
  const RenderedFrameKeys& keys = OrbitKeys();
  const tirn::DescriptorKdTree tree(keys.second.keys);
  const auto& queries = keys.first.keys;
  auto search_all = [&](std::vector<int32_t>& all_idx, std::vector<double>& all_dist) {
    std::vector<int32_t> idx;
    std::vector<double> dist;
    for (const SIFT::CKeypoint* q : queries) {
      tree.Search(*q, 2, 2.0, idx, dist);
      all_idx.insert(all_idx.end(), idx.begin(), idx.end());
      all_dist.insert(all_dist.end(), dist.begin(), dist.end());
    }
  };
  std::vector<int32_t> serial_idx;
  std::vector<double> serial_dist;
  search_all(serial_idx, serial_dist);
  std::vector<int32_t> idx[3];
  std::vector<double> dist[3];
  std::vector<std::thread> threads;
  for (int t = 0; t < 3; ++t) threads.emplace_back([&, t] { search_all(idx[t], dist[t]); });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < 3; ++t) {
    EXPECT_EQ(idx[t], serial_idx);
    EXPECT_EQ(dist[t], serial_dist);
  }
}

}  // namespace
