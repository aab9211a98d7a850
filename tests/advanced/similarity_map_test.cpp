// Frame similarity maps: co-visibility, the descriptor maps' track pairs and weights, conflicts,
// refusals, and the map picture.
#include "advanced/similarity_map.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <set>
#include <utility>

#include "advanced/block_search.h"
#include "advanced/video_relation_manager.h"
#include "estimation/sparse_matrix.h"
#include "image/picture.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "support/scratch_dir.h"
#include "support/track_match_fixtures.h"

namespace {

using tirn::CVideoRelationManager;
using tirn::SimilarityMap;
using tirn::test::FlatDescriptor;
using tirn::test::HandTrack;
using tirn::test::MakeHandModel;
using tirn::test::Quietly;

// Grey level of map cell (i, j) in a saved picture: column i, row j from the top.
int GreyAt(const tirn::Picture& picture, int i, int j) {
  return picture.GetPixelColor(i, picture.Height() - 1 - j).green;
}

TEST(SimilarityMap, CoVisibilityCountsObservationPairsOfEachTrack) {
  tirn::test::ScratchDir dir;
  const std::string path = dir.File("covisible.png");
  auto model = MakeHandModel(5, {{{0, 1, 2}}, {{1, 3}}, {{4}}});
  CVideoRelationManager manager(model.get());
  ASSERT_TRUE(Quietly([&] { return manager.BuildSequentialMatchingMap(path); }));
  const SimilarityMap& map = manager.Map();
  ASSERT_EQ(map.rows(), 5);
  // The diagonal counts the tracks seen in each frame.
  const Eigen::VectorXf tracks_per_frame = (Eigen::VectorXf(5) << 1, 2, 1, 1, 1).finished();
  EXPECT_EQ(Eigen::VectorXf(map.diagonal()), tracks_per_frame);
  EXPECT_EQ(map(0, 2), 1.0f);
  EXPECT_EQ(map(1, 3), 1.0f);
  EXPECT_EQ(map(0, 3), 0.0f);  // no track sees frames 0 and 3
  EXPECT_EQ(map(4, 0), 0.0f);
  EXPECT_TRUE(map.isApprox(map.transpose()));

  // Drawn against the maximum 2: a count of 1 is grey 127.
  tirn::Picture picture;
  ASSERT_TRUE(picture.Load(path));
  EXPECT_EQ(picture.Width(), 5);
  EXPECT_EQ(GreyAt(picture, 1, 1), 255);
  EXPECT_EQ(GreyAt(picture, 0, 2), 127);
  EXPECT_EQ(GreyAt(picture, 0, 3), 0);

  // Tracks of one frame each relate every frame to itself only.
  auto single = MakeHandModel(4, {{{0}}, {{2}}, {{2}}, {{3}}});
  CVideoRelationManager singles(single.get());
  Quietly([&] { return singles.BuildSequentialMatchingMap(dir.File("single.png")); });
  const SimilarityMap off_diagonal =
      singles.Map() - SimilarityMap(singles.Map().diagonal().asDiagonal());
  EXPECT_EQ(off_diagonal.cwiseAbs().maxCoeff(), 0.0f);
  EXPECT_EQ(singles.Map()(2, 2), 2.0f);
}

TEST(SimilarityMap, TracksConflictOnlyWithinOneModelAndACommonFrame) {
  auto model = MakeHandModel(6, {{{0, 1, 2}}, {{2, 3}}, {{4, 5}}});
  auto other = MakeHandModel(6, {{{0, 1, 2}}});
  const std::vector<MatchSet*>& t = model->linker->all_tracks;
  const struct {
    const MatchSet* a;
    const MatchSet* b;
    bool conflict;
  } cases[] = {
      {t[0], t[1], true},  // both see frame 2
      {t[1], t[0], true},
      {t[0], t[2], false},                          // no common frame
      {t[0], t[0], true},                           // a track sees its own frames
      {t[0], other->linker->all_tracks[0], false},  // same frames, another model
  };
  for (const auto& c : cases) EXPECT_EQ(tirn::TracksConflict(*c.a, *c.b), c.conflict);
}

// A track at 0 and five others at growing distances on one axis, each in its own frame.
std::vector<HandTrack> RankedNeighbours() {
  return {{{0}, FlatDescriptor(0.0f)}, {{1}, FlatDescriptor(1.0f)}, {{2}, FlatDescriptor(1.1f)},
          {{3}, FlatDescriptor(1.2f)}, {{4}, FlatDescriptor(1.3f)}, {{5}, FlatDescriptor(1.45f)}};
}

TEST(SimilarityMap, NeighboursAddTheirRankWeightWhenTheyPassTheRatioTest) {
  auto model = MakeHandModel(6, RankedNeighbours());
  const std::vector<MatchSet*>& tracks = model->linker->selected_tracks;
  tirn::DescriptorMapVariant variant = tirn::DescriptorMapVariant::Full(5);
  variant.eps = 0.0;  // exact neighbours, so every rank is known
  CSparseMatrix similarity;
  int32_t matches = -1;
  Quietly([&] { tirn::AccumulateTrackSimilarity(tracks, variant, similarity, &matches); });
  // Squared distances 1, 1.21, 1.44, 1.69 give d1/dn above 0.49: weights ((6 - n) / 5)^2. The
  // nearest adds 1 although d1/d2 = 0.83 fails the ratio that counts matches. The fifth, at
  // 2.1025, fails d1/dn > 0.49 and adds nothing.
  const std::map<int, double> expected = {{1, 1.0}, {2, 0.64}, {3, 0.36}, {4, 0.16}};
  EXPECT_EQ(similarity.row(0).size(), expected.size());
  for (const auto& [b, weight] : expected) EXPECT_NEAR(similarity.row(0).at(b), weight, 1e-12) << b;
  EXPECT_FALSE(similarity.Has(4, 0));

  // Added both ways, the fourth track holds the weight it got from the first.
  variant.symmetric = true;
  Quietly([&] { tirn::AccumulateTrackSimilarity(tracks, variant, similarity, &matches); });
  ASSERT_TRUE(similarity.Has(4, 0));
  EXPECT_NEAR(similarity.row(4).at(0), 0.16, 1e-12);
}

TEST(SimilarityMap, ConflictingTracksAddNothingHoweverClose) {
  // Tracks 0 and 1 share frame 1 and have the same descriptor; track 2 is far away.
  auto model = MakeHandModel(4, {{{0, 1}, FlatDescriptor(0.0f)},
                                 {{1, 2}, FlatDescriptor(0.0f)},
                                 {{3}, FlatDescriptor(5.0f)}});
  CSparseMatrix similarity;
  tirn::DescriptorMapVariant variant = tirn::DescriptorMapVariant::MergePass(2);
  variant.eps = 0.0;
  Quietly([&] {
    tirn::AccumulateTrackSimilarity(model->linker->selected_tracks, variant, similarity);
  });
  EXPECT_FALSE(similarity.Has(0, 1));
  EXPECT_FALSE(similarity.Has(1, 0));
}

TEST(SimilarityMap, MergeMapIsNormalisedAndNotSymmetric) {
  tirn::test::ScratchDir dir;
  // Track 0's nearest is track 1, but track 1's nearest is track 2: (0 -> 1) has no way back.
  auto model = MakeHandModel(
      3, {{{0}, FlatDescriptor(0.0f)}, {{2}, FlatDescriptor(1.0f)}, {{1}, FlatDescriptor(1.2f)}});
  CVideoRelationManager manager(model.get());
  // One neighbour: the ratio of the match count has no second neighbour to read.
  ASSERT_TRUE(Quietly([&] { return manager.BuildMergeMap(1, dir.File("check.png")); }));
  const SimilarityMap& map = manager.Map();
  EXPECT_EQ(map(0, 2), 1.0f);  // track 0 (frame 0) -> track 1 (frame 2)
  EXPECT_EQ(map(2, 0), 0.0f);
  EXPECT_EQ(map(2, 1), 1.0f);  // tracks 1 and 2 are each other's nearest
  EXPECT_EQ(map(1, 2), 1.0f);
  tirn::Picture picture;
  ASSERT_TRUE(picture.Load(dir.File("check.png")));
  EXPECT_EQ(GreyAt(picture, 0, 2), 255);
  EXPECT_EQ(GreyAt(picture, 2, 0), 0);
}

TEST(SimilarityMap, AnEntryAddsOneToItsCellsWhateverItsWeight) {
  tirn::test::ScratchDir dir;
  // Mutual nearest tracks, added both ways: each entry sums 2. Five neighbours asked of two
  // tracks: the missing ones (index -1) add nothing.
  auto pair = MakeHandModel(3, {{{0}, FlatDescriptor(0.0f)}, {{2}, FlatDescriptor(1.0f)}});
  CVideoRelationManager manager(pair.get());
  ASSERT_TRUE(Quietly([&] { return manager.BuildSubSequenceMatchingMap(dir.File("sub.png"), 5); }));
  EXPECT_EQ(manager.Map()(0, 2), 1.0f);
  EXPECT_EQ(manager.Map()(2, 0), 1.0f);
  EXPECT_EQ(manager.Map().sum(), 2.0f);

  // Union pairs: each entry adds to (a, a), (a, b), (b, a) and (b, b).
  ASSERT_TRUE(Quietly([&] { return manager.BuildFullMatchingMap(dir.File("full.png"), 5); }));
  SimilarityMap expected = SimilarityMap::Zero(3, 3);
  expected(0, 0) = expected(0, 2) = expected(2, 0) = expected(2, 2) = 2.0f;
  EXPECT_EQ(manager.Map(), expected);
}

TEST(SimilarityMap, DescriptorMapsRefuseTracksTheyCannotMatch) {
  const struct {
    const char* name;
    std::vector<HandTrack> tracks;
    int neighbours;
  } cases[] = {
      {"a track without a descriptor", {{{0}, FlatDescriptor(0.0f)}, {{2}, {}}}, 3},
      {"descriptors of two lengths",
       {{{0}, FlatDescriptor(0.0f, 0.0f, 8)}, {{2}, FlatDescriptor(1.0f, 0.0f, 4)}},
       3},
      {"a single track", {{{0}, FlatDescriptor(0.0f)}}, 3},
      {"no neighbour asked for", {{{0}, FlatDescriptor(0.0f)}, {{2}, FlatDescriptor(1.0f)}}, 0},
      {"more neighbours than a map may ask for",
       {{{0}, FlatDescriptor(0.0f)}, {{2}, FlatDescriptor(1.0f)}},
       101},
      {"the largest neighbour count", {{{0}, FlatDescriptor(0.0f)}, {{2}, FlatDescriptor(1.0f)}},
       INT32_MAX},
  };
  tirn::test::ScratchDir dir;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = MakeHandModel(3, c.tracks);
    CVideoRelationManager manager(model.get());
    manager.Map() = SimilarityMap::Constant(2, 2, 7.0f);
    EXPECT_FALSE(Quietly([&] { return manager.BuildMergeMap(c.neighbours); }));
    EXPECT_FALSE(
        Quietly([&] { return manager.BuildFullMatchingMap(dir.File("full.png"), c.neighbours); }));
    EXPECT_EQ(manager.Map(), SimilarityMap::Constant(2, 2, 7.0f));  // the old map stays
    EXPECT_FALSE(std::filesystem::exists(dir.File("full.png")));
  }
}

TEST(SimilarityMap, AMapOfZerosStaysZeroAndOffersNoBlock) {
  tirn::test::ScratchDir dir;
  // Every track sees frame 0, so every pair conflicts and no entry is made.
  auto model = MakeHandModel(3, {{{0, 1}, FlatDescriptor(0.0f)},
                                 {{0, 2}, FlatDescriptor(0.1f)},
                                 {{0}, FlatDescriptor(0.2f)}});
  CVideoRelationManager manager(model.get());
  ASSERT_TRUE(Quietly([&] { return manager.BuildMergeMap(3, dir.File("zeros.png")); }));
  EXPECT_EQ(manager.Map(), SimilarityMap::Zero(3, 3));  // no division by the maximum 0
  tirn::Picture picture;
  ASSERT_TRUE(picture.Load(dir.File("zeros.png")));
  EXPECT_EQ(GreyAt(picture, 1, 2), 0);

  tirn::VisitedMask visited;
  visited.Create(3, 3, 1, 0);
  std::vector<int32_t> a = {7}, b = {8};
  EXPECT_FALSE(Quietly([&] { return manager.FindSimilarBlock(a, b, 0.5, 3, visited); }));
  EXPECT_EQ(a, std::vector<int32_t>{7});
  EXPECT_EQ(b, std::vector<int32_t>{8});
}

TEST(SimilarityMap, APictureThatCannotBeWrittenIsReportedAndTheMapKept) {
  auto model = MakeHandModel(3, {{{0, 1}}, {{1, 2}}});
  CVideoRelationManager manager(model.get());
  EXPECT_FALSE(
      Quietly([&] { return manager.BuildSequentialMatchingMap("/nonexistent-folder/map.png"); }));
  EXPECT_EQ(manager.Map()(1, 1), 2.0f);
}

TEST(SimilarityMap, TwoVideoMapRelatesFramesAcrossTheVideosOnly) {
  // Each video holds two tracks seen apart; track pairs of one video add nothing.
  auto a = MakeHandModel(2, {{{0}, FlatDescriptor(0.0f)}, {{1}, FlatDescriptor(3.0f)}});
  auto b = MakeHandModel(3, {{{2}, FlatDescriptor(0.01f)}, {{0}, FlatDescriptor(3.01f)}});
  SimilarityMap map;
  ASSERT_TRUE(Quietly([&] { return tirn::BuildVideoPairMap(*a, *b, map); }));
  ASSERT_EQ(map.rows(), 5);
  EXPECT_EQ(map.maxCoeff(), 1.0f);
  EXPECT_EQ(map(0, 4), 1.0f);  // A frame 0 with B frame 2
  EXPECT_EQ(map(1, 2), 1.0f);  // A frame 1 with B frame 0
  EXPECT_EQ(map(4, 0), 1.0f);
  EXPECT_EQ(map.topLeftCorner(2, 2).sum(), 0.0f);
  EXPECT_EQ(map.bottomRightCorner(3, 3).sum(), 0.0f);
}

}  // namespace
