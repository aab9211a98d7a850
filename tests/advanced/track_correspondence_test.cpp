// Track correspondence between two frame sets of a rigid scene: matches join pieces of one scene
// point only, the epipolar check, the candidate count a frame pair needs, refusals, and the
// track pairs of two videos.
#include "advanced/track_correspondence.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/match_set.h"
#include "model/track_linker.h"
#include "support/track_match_fixtures.h"

namespace {

using tirn::TrackCorrespondence;
using tirn::TrackMatchSettings;
using tirn::test::MakePieceModel;
using tirn::test::MakeRigidScene;
using tirn::test::Quietly;
using tirn::test::RigidScene;
using tirn::test::TrackPiece;

// Each point followed twice: frames [first1, last1] and [first2, last2].
std::vector<TrackPiece> TwoPiecesEach(int points, int first1, int last1, int first2, int last2) {
  // The order matters: the first stretch of point p sits at position p, its second at points + p.
  // Tests pick tracks by these positions, so with 4 points track 4 is point 0 again and track 5 is
  // point 1.
  std::vector<TrackPiece> pieces;
  for (int p = 0; p < points; ++p) pieces.push_back({p, first1, last1});
  for (int p = 0; p < points; ++p) pieces.push_back({p, first2, last2});
  return pieces;
}

TrackMatchSettings OneSequence() {
  TrackMatchSettings settings;
  // Comes to 1000, the same value the epipolar test passes as its divisor s.
  settings.scale = 640 + 360;
  return settings;
}

// Both frame lists come from one model, so one track can be seen in both. A caller that leaves ok
// null gets no word of a refusal and has to notice it from the result.
TrackCorrespondence Match(const CameraMotion& model, const std::vector<int32_t>& a,
                          const std::vector<int32_t>& b, bool* ok = nullptr) {
  TrackCorrespondence result;
  const bool matched = Quietly(
      [&] { return tirn::MatchTracksBetweenFrameSets(model, a, model, b, OneSequence(), result); });
  if (ok) *ok = matched;
  return result;
}

// Point of a track of a piece model: its position in the list names the piece.
int PointOf(const MatchSet* track, const std::vector<int>& points) { return points[track->index]; }

// Set 1's nodes come first in the node list, so walking only the first Set1Count() of them counts
// an edge from its set 1 end and never a second time from set 2.
int CountEdges(const TrackCorrespondence& match) {
  int edges = 0;
  for (int i = 0; i < match.Set1Count(); ++i)
    edges += static_cast<int>(match.nodes[i].neighbours.size());
  return edges;
}

TEST(TrackCorrespondence, LinksOnlyPiecesOfOneScenePoint) {
  const RigidScene scene = MakeRigidScene(40, 60, 3);
  std::vector<int> points;
  auto model = MakePieceModel(scene, TwoPiecesEach(60, 0, 9, 20, 29), &points);
  // List A lies inside 0..9 and list B inside 20..29, so every first stretch lands in set 1 and
  // every second stretch in set 2, 60 each.
  const TrackCorrespondence match = Match(*model, {2, 4, 6}, {22, 24, 26});
  ASSERT_EQ(match.Set1Count(), 60);
  ASSERT_EQ(match.set2.size(), 60u);
  int linked = 0;
  for (int i = 0; i < match.Set1Count(); ++i) {
    const tirn::TrackMatchNode& node = match.nodes[i];
    for (const tirn::TrackMatchNode* neighbour : node.neighbours) {
      EXPECT_GE(neighbour->number, match.Set1Count());
      EXPECT_EQ(PointOf(neighbour->track, points), PointOf(node.track, points));
    }
    if (!node.neighbours.empty()) ++linked;
  }
  // Up to three of the 60 points may stay unlinked; a link between different points is never
  // tolerated.
  EXPECT_GE(linked, 57);
  // Every frame pair had enough candidates for its own estimate.
  for (const tirn::Mat3& F : match.fundamentals) EXPECT_FALSE(F.isIdentity());
}

TEST(TrackCorrespondence, ATrackSeenInBothListsBelongsToTheFirstSetAndIsNeverItsOwnMatch) {
  const RigidScene scene = MakeRigidScene(40, 60, 5);
  std::vector<TrackPiece> pieces = TwoPiecesEach(40, 0, 9, 20, 29);
  for (int p = 40; p < 60; ++p) pieces.push_back({p, 0, 29});  // seen from start to end
  std::vector<int> points;
  auto model = MakePieceModel(scene, pieces, &points);
  const TrackCorrespondence match = Match(*model, {2, 4, 6}, {22, 24, 26});
  // Set 1 holds the 40 first stretches and the 20 whole-sequence tracks. Those 20 are also seen in
  // list B but are already taken, which leaves set 2 the 40 second stretches.
  EXPECT_EQ(match.Set1Count(), 60);
  EXPECT_EQ(match.set2.size(), 40u);
  for (const tirn::TrackMatchNode& node : match.nodes) {
    for (const tirn::TrackMatchNode* neighbour : node.neighbours) {
      EXPECT_NE(neighbour, &node);
      EXPECT_EQ(PointOf(neighbour->track, points), PointOf(node.track, points));
    }
    // The whole-sequence tracks match themselves across the block: same points, no edges.
    if (points[node.track->index] >= 40) {
      EXPECT_TRUE(node.neighbours.empty());
    }
  }
}

TEST(TrackCorrespondence, AFramePairNeedsTwentyCandidates) {
  for (const int count : {19, 20}) {
    SCOPED_TRACE(count);
    const RigidScene scene = MakeRigidScene(12, count, 11);
    // Tracks of one frame each: every point gives exactly one candidate in the frame pair.
    auto model = MakePieceModel(scene, TwoPiecesEach(count, 0, 0, 10, 10));
    const TrackCorrespondence match = Match(*model, {0}, {10});
    // An identity matrix marks a frame pair without an estimate. With one frame in each list there
    // is a single pair, at index 0.
    EXPECT_EQ(match.fundamentals[0].isIdentity(), count < 20);
    EXPECT_EQ(CountEdges(match) > 0, count >= 20);
  }
}

TEST(TrackCorrespondence, TwoFramePairsOfOneTrackPairMakeOneEdgeAndCountTwice) {
  const RigidScene scene = MakeRigidScene(40, 40, 13);
  auto model = MakePieceModel(scene, TwoPiecesEach(40, 0, 9, 20, 29));
  // Two frames against one give the pairs (2, 24) and (5, 24), and each track of set 1 is seen in
  // both of its frames.
  const TrackCorrespondence match = Match(*model, {2, 5}, {24});
  const int edges = CountEdges(match);
  EXPECT_GE(edges, 35);
  for (const tirn::TrackMatchNode& node : match.nodes) EXPECT_LE(node.neighbours.size(), 1u);
  // Holds only if every linked track pair passes in both frame pairs: 38 edges, for example, need
  // a count of 76.
  EXPECT_EQ(match.filter_count, 2 * edges);
}

TEST(TrackCorrespondence, EpipolarCheckHoldsForTheSamePointOnly) {
  const RigidScene scene = MakeRigidScene(30, 4, 17);
  auto model = MakePieceModel(scene, TwoPiecesEach(4, 0, 4, 20, 24));
  const std::vector<MatchSet*>& tracks = model->linker->all_tracks;
  const std::vector<int32_t> list_a = {2}, list_b = {22};
  // The true matrix between frames 2 and 22, for coordinates divided by s.
  const double s = 1000.0;
  // With x = R_i X + t_i for frame i, eliminating X gives the motion from camera 2 to camera 22: R
  // = R22 R2^T and t = t22 - R t2.
  const Eigen::Matrix3d R = scene.rotations[22] * scene.rotations[2].transpose();
  const Eigen::Vector3d t = scene.translations[22] - R * scene.translations[2];
  Eigen::Matrix3d tx;
  // Cross-product matrix: tx * v equals t x v.
  tx << 0, -t.z(), t.y(), t.z(), 0, -t.x(), -t.y(), t.x(), 0;
  const Eigen::Matrix3d S = Eigen::Vector3d(s, s, 1.0).asDiagonal();
  // S turns a divided coordinate back into pixels (0.5 becomes 500) before K's inverse is applied.
  // The point of frame 22 multiplies F from the left and that of frame 2 from the right, so
  // swapping the frames would need the transpose.
  const Eigen::Matrix3d F = S * scene.K.inverse().transpose() * tx * R * scene.K.inverse() * S;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const struct {
    const char* name;
    int b;
    Eigen::Matrix3d F;
    bool consistent;
  } cases[] = {
      {"same point", 4, F, true},
      {"another point", 5, F, false},
      {"no estimate", 4, Eigen::Matrix3d::Identity(), false},
      {"undefined distance", 5, Eigen::Matrix3d::Constant(nan), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(tirn::TracksEpipolarConsistent(*tracks[0], *tracks[c.b], list_a, list_b, {c.F}, s),
              c.consistent);
  }
  // Observations outside the lists are not checked.
  EXPECT_TRUE(tirn::TracksEpipolarConsistent(*tracks[0], *tracks[5], {12}, list_b, {F}, s));
}

TEST(TrackCorrespondence, EmptySetsAndEmptyFramesMatchNothing) {
  const RigidScene scene = MakeRigidScene(40, 30, 19);
  auto model = MakePieceModel(scene, TwoPiecesEach(30, 0, 9, 20, 29));
  const struct {
    const char* name;
    // Frames 10..19 lie in the gap between the stretches, and the scene has frames 0..39, so -1
    // and 40 fall outside it.
    std::vector<int32_t> a, b;
  } cases[] = {
      {"no track in list A", {12, 14, 16}, {22, 24, 26}},
      {"no track in list B", {2, 4, 6}, {12, 14, 16}},
      {"one frame of B without tracks", {2, 4, 6}, {22, 15, 26}},
      {"frames outside the project", {2, -1, 6}, {22, 40, 26}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ok = false;
    const TrackCorrespondence match = Match(*model, c.a, c.b, &ok);
    EXPECT_TRUE(ok);
    // Empty or invalid frames keep their slot: three frames against three still give nine
    // matrices, so a pair's position does not shift.
    EXPECT_EQ(match.fundamentals.size(), c.a.size() * c.b.size());
    // Only the first two cases empty a whole set. In the others the remaining frames still see
    // tracks, and edges are allowed.
    if (match.set1.empty() || match.set2.empty()) {
      EXPECT_EQ(CountEdges(match), 0);
    }
  }
}

TEST(TrackCorrespondence, TracksWithoutDescriptorsAreRefused) {
  const RigidScene scene = MakeRigidScene(40, 30, 23);
  auto model = MakePieceModel(scene, TwoPiecesEach(30, 0, 9, 20, 29));
  // Position 33 is the second stretch of point 3 (30 + 3), seen in frames 20..29 and so part of
  // list B.
  static_cast<SIFTMatchSet*>(model->linker->all_tracks[33])->SetDescriptor(nullptr);
  // Starts as true so that the false expected below can only come from the call.
  bool ok = true;
  std::string problem;
  TrackCorrespondence match;
  ok = Quietly([&] {
    return tirn::MatchTracksBetweenFrameSets(*model, {2, 4}, *model, {22, 24}, OneSequence(), match,
                                             &problem);
  });
  EXPECT_FALSE(ok);
  EXPECT_NE(problem.find("Track 33 carries no feature descriptor"), std::string::npos) << problem;
  EXPECT_TRUE(match.nodes.empty());
}

TEST(TrackCorrespondence, TwoVideosPairTracksUnlessAMatchIsAmbiguous) {
  const RigidScene scene = MakeRigidScene(40, 40, 29);
  // Video A follows the points over frames 0..9, video B over frames 20..29; in B the last point
  // is cut into two tracks, that either share frame 23 or do not.
  const struct {
    const char* name;
    int second_first;
    int pairs_of_last_point;
  } cases[] = {{"tracks seen apart", 24, 2}, {"tracks seen together", 23, 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<TrackPiece> pieces_a, pieces_b;
    for (int p = 0; p < 40; ++p) pieces_a.push_back({p, 0, 9});
    for (int p = 0; p < 39; ++p) pieces_b.push_back({p, 20, 29});
    pieces_b.push_back({39, 20, 23});
    // The shared frame 23 is not in the list {22, 26} matched below, so the overlap has to be
    // found from the whole tracks, not just the listed frames. Frame 22 sees the first of the two
    // tracks and frame 26 the second.
    pieces_b.push_back({39, c.second_first, 29});
    std::vector<int> points_a, points_b;
    auto a = MakePieceModel(scene, pieces_a, &points_a);
    auto b = MakePieceModel(scene, pieces_b, &points_b);
    for (MatchSet* track : b->linker->all_tracks) track->index = 1000;  // stale scratch values
    tirn::TrackPairSet pairs;
    const int32_t added = Quietly([&] {
      return tirn::CollectTrackPairs(*a, *b, {2, 5}, {22, 26}, pairs);
    });
    EXPECT_EQ(added, static_cast<int32_t>(pairs.size()));
    // At most 41 pairs are possible when the last point's two tracks both count (39 + 2), and 39
    // when they are dropped.
    EXPECT_GE(added, 35);
    int last_point_pairs = 0;
    for (const auto& [ia, ib] : pairs) {
      EXPECT_EQ(points_a[ia], points_b[ib]);
      if (points_a[ia] == 39) ++last_point_pairs;
    }
    EXPECT_EQ(last_point_pairs, c.pairs_of_last_point);
    // The call must leave each track's index equal to its position, whatever it held before; the
    // pairs are read as such positions above.
    for (size_t i = 0; i < b->linker->all_tracks.size(); ++i) {
      EXPECT_EQ(b->linker->all_tracks[i]->index, static_cast<int32_t>(i));
    }
    // Pairs already in the set are not counted again.
    EXPECT_EQ(Quietly([&] { return tirn::CollectTrackPairs(*a, *b, {2, 5}, {22, 26}, pairs); }), 0);
  }
}

}  // namespace
