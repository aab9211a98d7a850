// Block search on similarity maps: peak, growth, clamp, separation of overlapping ranges,
// sampling, cells taken out of play, and the search across two videos.
#include "advanced/block_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "support/track_match_fixtures.h"

namespace {

using tirn::FrameBlock;
using tirn::SimilarityMap;
using tirn::VisitedMask;
using tirn::test::Quietly;

VisitedMask FreshMask(int n) {
  VisitedMask visited;
  visited.Create(n, n, 1, 0);
  return visited;
}

struct Search {
  bool found = false;
  FrameBlock block;
  std::vector<int32_t> a, b;
};

Search Find(SimilarityMap& map, VisitedMask& visited, double threshold, int32_t range,
            int32_t min_length) {
  Search s;
  s.found = Quietly([&] {
    return tirn::FindSimilarBlock(map, visited, threshold, range, min_length, s.a, s.b, &s.block);
  });
  return s;
}

TEST(BlockSearch, SamplesFromThePeakOutwards) {
  EXPECT_EQ(tirn::SampleAroundPeak(10, 4, 17, 3), (std::vector<int32_t>{10, 7, 4, 13, 16}));
  EXPECT_EQ(tirn::SampleAroundPeak(5, 5, 5, 7), (std::vector<int32_t>{5}));
}

TEST(BlockSearch, GrowsAlongThePeaksRowAndColumnAndTakesTheBlock) {
  // A plateau of 0.8 over rows 2..10 and columns 25..35 around a peak of 1 at (6, 30).
  SimilarityMap map = SimilarityMap::Constant(40, 40, 0.1f);
  map.block(2, 25, 9, 11).setConstant(0.8f);
  map(6, 30) = 1.0f;
  VisitedMask visited = FreshMask(40);
  const Search s = Find(map, visited, 0.5, 3, 15);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.block.b, 6);
  EXPECT_EQ(s.block.c, 30);
  EXPECT_EQ(s.block.si_l, 2);
  EXPECT_EQ(s.block.si_r, 10);
  EXPECT_EQ(s.block.sj_l, 25);
  EXPECT_EQ(s.block.sj_r, 35);
  // Lengths 8 and 10 give steps of 8 / 3 = 2 and min(2, 10 / 3) = 2.
  EXPECT_EQ(s.a, (std::vector<int32_t>{6, 4, 2, 8, 10}));
  EXPECT_EQ(s.b, (std::vector<int32_t>{30, 28, 26, 32, 34}));
  // The block is out of play: zero in the map, taken in the mask, never the next peak.
  EXPECT_EQ(map.block(2, 25, 9, 11).maxCoeff(), 0.0f);
  EXPECT_EQ(visited.At(2, 35), 1);
  EXPECT_EQ(visited.At(35, 2), 0);
  const Search next = Find(map, visited, 0.5, 3, 15);
  ASSERT_TRUE(next.found);
  EXPECT_FALSE(next.block.b >= 2 && next.block.b <= 10 && next.block.c >= 25 && next.block.c <= 35);
}

TEST(BlockSearch, RangesStopAtTheSequenceEndsAndAtEachOther) {
  {
    // A peak at frame 0 cannot grow below it, one at the last frame not above it.
    SimilarityMap map = SimilarityMap::Constant(40, 40, 0.9f);
    map(0, 39) = 2.0f;
    VisitedMask visited = FreshMask(40);
    const Search s = Find(map, visited, 0.4, 3, 15);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.block.si_l, 0);
    EXPECT_EQ(s.block.sj_r, 39);
    EXPECT_EQ(s.a.front(), 0);
    EXPECT_EQ(s.b.front(), 39);
  }
  {
    // Everything passes the threshold: the row range stops short of c, the column range above
    // b, and each reaches at most range x (L - 1) / 2 = 21 frames from its peak.
    SimilarityMap map = SimilarityMap::Constant(60, 60, 1.0f);
    map(25, 27) = 2.0f;
    VisitedMask visited = FreshMask(60);
    const Search s = Find(map, visited, 0.4, 3, 15);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.block.si_l, 4);
    EXPECT_EQ(s.block.sj_r, 48);
    EXPECT_LT(s.block.si_r, s.block.sj_l);
    EXPECT_GE(s.block.si_r, 25);
    EXPECT_LE(s.block.sj_l, 27);
    // Both lists reach the ends of their ranges in steps of at most (L - 1) / 2 = 7.
    EXPECT_EQ(*std::min_element(s.a.begin(), s.a.end()), 4);
    EXPECT_EQ(*std::max_element(s.b.begin(), s.b.end()), 48);
  }
}

TEST(BlockSearch, OverlappingRangesAreSplitAtTheWeakestCell) {
  SimilarityMap map = SimilarityMap::Constant(40, 40, 0.9f);
  map(10, 20) = 2.0f;
  map(15, 16) = 0.5f;  // frames 15 and 16 are the least related pair inside the overlap
  VisitedMask visited = FreshMask(40);
  const Search s = Find(map, visited, 0.4, 3, 15);
  ASSERT_TRUE(s.found);
  EXPECT_EQ(s.block.si_r, 15);
  EXPECT_EQ(s.block.sj_l, 16);
  for (int32_t f : s.a) EXPECT_LE(f, 15);
  for (int32_t f : s.b) EXPECT_GE(f, 16);
  EXPECT_EQ(s.a.front(), 10);
  EXPECT_EQ(s.b.front(), 20);
}

TEST(BlockSearch, DegenerateBlocksGiveShortListsOrNone) {
  {
    // Block Range 0 clamps both ranges to their peak frames.
    SimilarityMap map = SimilarityMap::Constant(20, 20, 0.9f);
    map(3, 12) = 1.0f;
    VisitedMask visited = FreshMask(20);
    const Search s = Find(map, visited, 0.5, 0, 15);
    ASSERT_TRUE(s.found);
    EXPECT_EQ(s.a, std::vector<int32_t>{3});
    EXPECT_EQ(s.b, std::vector<int32_t>{12});
  }
  {
    // A peak on the diagonal cannot become two ranges: its cell is used up, no frames offered.
    SimilarityMap map = SimilarityMap::Zero(10, 10);
    map(4, 4) = 1.0f;
    map(1, 8) = 0.5f;
    VisitedMask visited = FreshMask(10);
    const Search s = Find(map, visited, 0.5, 3, 15);
    ASSERT_TRUE(s.found);
    EXPECT_TRUE(s.a.empty());
    EXPECT_TRUE(s.b.empty());
    EXPECT_EQ(visited.At(4, 4), 1);
    EXPECT_EQ(Find(map, visited, 0.5, 3, 15).block.b, 1);
  }
  {
    // Nothing positive left: no block, and the caller's lists are not touched.
    SimilarityMap map = SimilarityMap::Zero(10, 10);
    map(2, 6) = 1.0f;
    VisitedMask visited = FreshMask(10);
    visited.At(2, 6) = 1;
    std::vector<int32_t> a = {1, 2, 3}, b = {7, 8, 9};
    EXPECT_FALSE(Quietly([&] { return tirn::FindSimilarBlock(map, visited, 0.5, 3, 15, a, b); }));
    EXPECT_EQ(a, (std::vector<int32_t>{1, 2, 3}));
    EXPECT_EQ(b, (std::vector<int32_t>{7, 8, 9}));
  }
}

TEST(BlockSearch, AcrossTwoVideosTheStepKeepsAboutSixSamples) {
  const struct {
    int row_first, row_last;  // the frames of A related to B's frame 5
    int step;
  } cases[] = {
      {20, 50, 7},  // 30 / 7 = 4 is not above 5: the start step (15 - 1) / 2 stays
      {5, 65, 12},  // 60 / 7 = 8 is above 5: the step becomes 60 / 5
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.row_last - c.row_first);
    const int na = 70, nb = 10;
    SimilarityMap map = SimilarityMap::Zero(na + nb, na + nb);
    for (int i = c.row_first; i <= c.row_last; ++i) map(i, na + 5) = 0.8f;
    map(35, na + 5) = 1.0f;
    VisitedMask visited = FreshMask(na + nb);
    std::vector<int32_t> a, b;
    FrameBlock block;
    ASSERT_TRUE(Quietly(
        [&] { return tirn::FindSimilarBlockAcross(map, a, b, na, nb, 15, 15, visited, &block); }));
    EXPECT_EQ(block.si_l, c.row_first);
    EXPECT_EQ(block.si_r, c.row_last);
    ASSERT_GE(a.size(), 2u);
    EXPECT_EQ(a[0], 35);
    EXPECT_EQ(a[1], 35 - c.step);
    EXPECT_EQ(b, std::vector<int32_t>{5});  // frame numbers of B
  }
  // No positive cell between the videos (frames within A are not searched): the lists stay.
  SimilarityMap map = SimilarityMap::Zero(8, 8);
  map(1, 2) = 1.0f;
  VisitedMask visited = FreshMask(8);
  std::vector<int32_t> a = {4}, b = {6};
  EXPECT_FALSE(
      Quietly([&] { return tirn::FindSimilarBlockAcross(map, a, b, 4, 4, 15, 15, visited); }));
  EXPECT_EQ(a, std::vector<int32_t>{4});
  EXPECT_EQ(b, std::vector<int32_t>{6});
}

}  // namespace
