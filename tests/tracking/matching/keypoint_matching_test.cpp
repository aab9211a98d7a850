// Descriptor matching (kd-tree and exhaustive), its ratio boundary, and the epipolar filter.
#include "tracking/matching/keypoint_matching.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/tracking/two_view_fixture.h"
#include "tracking/matching/descriptor_kdtree.h"
#include "tracking/sift/sift_tracks.h"

namespace {

// A key whose descriptor is zero except for the given (position, value) entries.
SIFT::CKeypoint* Key(std::initializer_list<std::pair<int, float>> entries, float x = 0, float y = 0) {
  auto* k = new SIFT::CKeypoint();
  k->descriptor.assign(64, 0.0f);
  k->dimension = 64;
  for (const auto& [pos, value] : entries) k->descriptor[pos] = value;
  k->x = x;
  k->y = y;
  return k;
}

TEST(KeypointMatching, RatioBoundaryOfBothMatchers) {
  // One query at the origin; the nearest key at squared distance d1, the second at 100.
  struct Case {
    const char* name;
    std::initializer_list<std::pair<int, float>> nearest;  // squared distance from the query
    bool tree_matches;
    bool exhaustive_matches;
  };
  const Case cases[] = {
      {"ratio 0.49 exactly", {{0, 7.0f}}, true, false},  // 49 / 100
      {"ratio 0.48", {{0, 4.0f}, {1, 4.0f}, {2, 4.0f}}, true, true},  // 48 / 100
      {"ratio 0.50", {{0, 5.0f}, {1, 5.0f}}, false, false},  // 50 / 100
  };
  for (const Case& c : cases) {
    tirn::OwnedKeyList a, b;
    a.keys = {Key({})};
    b.keys = {Key({{5, 10.0f}}), Key(c.nearest)};
    std::vector<SIFT::CKeypoint*> unmatched;
    std::vector<CMatch*> tree = MatchKeypoints(a.keys, b.keys, &unmatched);
    std::vector<CMatch*> exhaustive = MatchKeypointsExhaustive(a.keys, b.keys);
    EXPECT_EQ(tree.size(), c.tree_matches ? 1u : 0u) << c.name;
    EXPECT_EQ(unmatched.size(), c.tree_matches ? 0u : 1u) << c.name;
    EXPECT_EQ(exhaustive.size(), c.exhaustive_matches ? 1u : 0u) << c.name;
    if (!tree.empty()) {
      EXPECT_EQ(tree[0]->first_key, a.keys[0]);
      EXPECT_EQ(tree[0]->second_key, b.keys[1]);
      EXPECT_EQ(tree[0]->second_distance, 100.0);
    }
    tirn::DeleteMatches(tree);
    tirn::DeleteMatches(exhaustive);
  }
}

TEST(KeypointMatching, DegenerateKeyListsMatchNothing) {
  tirn::OwnedKeyList a, one, none;
  a.keys = {Key({{0, 1.0f}}), Key({{1, 1.0f}})};
  one.keys = {Key({{0, 1.0f}})};
  std::vector<SIFT::CKeypoint*> unmatched;
  // A single key has no second neighbour; an empty frame builds no tree.
  EXPECT_TRUE(MatchKeypoints(a.keys, one.keys, &unmatched).empty());
  EXPECT_EQ(unmatched, a.keys);
  unmatched.clear();
  EXPECT_TRUE(MatchKeypoints(a.keys, none.keys, &unmatched).empty());
  EXPECT_EQ(unmatched.size(), 2u);
  EXPECT_TRUE(MatchKeypoints(none.keys, a.keys, nullptr).empty());
  EXPECT_TRUE(MatchKeypointsExhaustive(a.keys, one.keys).empty());

  // Two exact hits give 0 / 0, which the ratio test lets through.
  tirn::OwnedKeyList twins;
  twins.keys = {Key({{0, 1.0f}}), Key({{0, 1.0f}})};
  std::vector<CMatch*> m = MatchKeypoints(one.keys, twins.keys, nullptr);
  ASSERT_EQ(m.size(), 1u);
  EXPECT_EQ(m[0]->nearest_distance, 0.0);
  EXPECT_EQ(m[0]->second_distance, 0.0);
  tirn::DeleteMatches(m);
}

TEST(KeypointMatching, TreeSearchAgreesWithExhaustiveSearchOnDistinctKeys) {
  std::mt19937 rng(4);
  std::uniform_real_distribution<float> u(0.0f, 60.0f);
  std::normal_distribution<float> noise(0.0f, 2.0f);
  tirn::OwnedKeyList a, b;
  for (int i = 0; i < 150; ++i) {
    SIFT::CKeypoint* k = Key({});
    for (float& v : k->descriptor) v = u(rng);
    b.keys.push_back(k);
    if (i % 3 == 0) {
      SIFT::CKeypoint* q = k->Clone();
      for (float& v : q->descriptor) v += noise(rng);
      a.keys.push_back(q);
    }
  }
  std::vector<CMatch*> tree = MatchKeypoints(a.keys, b.keys, nullptr);
  std::vector<CMatch*> exhaustive = MatchKeypointsExhaustive(a.keys, b.keys);
  ASSERT_EQ(tree.size(), a.keys.size());
  ASSERT_EQ(exhaustive.size(), a.keys.size());
  for (size_t i = 0; i < tree.size(); ++i) {
    EXPECT_EQ(tree[i]->second_key, exhaustive[i]->second_key);
    EXPECT_NEAR(tree[i]->nearest_distance, exhaustive[i]->nearest_distance, 1e-2);
  }
  tirn::DeleteMatches(tree);
  tirn::DeleteMatches(exhaustive);

  const tirn::DescriptorKdTree kd(b.keys);
  EXPECT_EQ(kd.PointCount(), 150);
  EXPECT_EQ(kd.Dimension(), 64);
  std::vector<int32_t> idx;
  std::vector<double> dist;
  kd.Search(*b.keys[7], 3, 0.0, idx, dist);
  EXPECT_EQ(idx[0], 7);
  EXPECT_EQ(dist[0], 0.0);
  EXPECT_LE(dist[1], dist[2]);
  const tirn::DescriptorKdTree small({b.keys[0], b.keys[1]});
  small.Search(*b.keys[1], 3, 0.0, idx, dist);  // more neighbours asked than keys
  EXPECT_EQ(idx, (std::vector<int32_t>{1, 0, -1}));
}

// Two views of random points: the matches, true ones first, then outliers placed at least 10
// pixels off their epipolar lines.
struct TwoViews {
  tirn::OwnedKeyList first, second;
  std::vector<CMatch*> matches;
  size_t inliers = 0;
  ~TwoViews() { tirn::DeleteMatches(matches); }
};

void MakeTwoViews(TwoViews& v, int inliers, int outliers) {
  for (const auto& [a, b] : sift_test::TwoViewPairs(inliers, outliers)) {
    v.first.keys.push_back(Key({}, static_cast<float>(a.x()), static_cast<float>(a.y())));
    v.second.keys.push_back(Key({}, static_cast<float>(b.x()), static_cast<float>(b.y())));
    v.matches.push_back(new CMatch(v.first.keys.back(), v.second.keys.back(), 0, 0));
  }
  v.inliers = static_cast<size_t>(inliers);
}

TEST(KeypointMatching, FundamentalFilterDropsMatchesOffTheirEpipolarLines) {
  {
    TwoViews v;
    MakeTwoViews(v, 40, 8);
    const std::vector<CMatch*> before = v.matches;
    const std::vector<CMatch*> good = FilterMatchesByFundamental("unused", v.matches, 1.5, 0.95);
    EXPECT_EQ(v.matches, before);  // the input list is left as it was
    EXPECT_EQ(good, std::vector<CMatch*>(v.matches.begin(), v.matches.begin() + 40));
  }
  {
    // Below the library's own RANSAC range: every true match survives, in order. (With so few
    // pairs a stray one may happen to fit a seven-parameter model.)
    TwoViews v;
    MakeTwoViews(v, 10, 1);
    const std::vector<CMatch*> good = FilterMatchesByFundamental("unused", v.matches, 1.5, 0.95);
    ASSERT_GE(good.size(), 10u);
    EXPECT_EQ(std::vector<CMatch*>(good.begin(), good.begin() + 10),
              std::vector<CMatch*>(v.matches.begin(), v.matches.begin() + 10));
  }
  TwoViews few;
  MakeTwoViews(few, 7, 0);
  EXPECT_TRUE(FilterMatchesByFundamental("", few.matches, 1.5, 0.95).empty());

  // Scaled coordinates with a scaled distance accept the same matches.
  TwoViews v;
  MakeTwoViews(v, 40, 8);
  const auto scaled = tirn::FilterMatchesByEpipolarFit(v.matches, 1.5 / 560.0, 0.95, 560.0);
  EXPECT_EQ(scaled, std::vector<CMatch*>(v.matches.begin(), v.matches.begin() + 40));
}

}  // namespace
