// Tests of the chain matcher: images and nodes, the exact chain solve against brute force, and
// the refinement of a manual track between its keys.
#include "tracking/matching/global_matching_bp.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/tracking/manual_track_fixtures.h"

namespace {

using manual_test::CaptureStdout;
using manual_test::MakeTrack;
using manual_test::MovingSequence;
using manual_test::Observation;

// Five one-byte pixels round up to a row of 8 bytes, so three rows take 24 and pixel (2, 1) lies
// at 8 + 2. Code that walks the data has to step by RowBytes, not by width.
TEST(ZImage, RowsArePaddedToFourBytesAndAddressedByRowBytes) {
  ZImage<unsigned char> bytes;
  bytes.Create(5, 3, 1, 7);
  EXPECT_EQ(bytes.RowBytes(), 8);
  EXPECT_EQ(bytes.TotalBytes(), 24);
  EXPECT_EQ(bytes.Pixel(2, 1) - bytes.Data(), 8 + 2);
  EXPECT_EQ(bytes.At(4, 2), 7);
  EXPECT_EQ(bytes.Data()[5], 0);  // padding is not filled

  // Three pixels of three float channels take 36 bytes, which is already a multiple of 4. A row is
  // thus 9 floats, and channel 2 of pixel (1, 1) is element 9 + 3 + 2 = 14.
  ZImage<float> floats(3, 2, 3);
  EXPECT_EQ(floats.RowBytes(), 36);
  EXPECT_EQ(floats.Pixel(1, 1, 2) - floats.Data(), 9 + 3 + 2);
  floats.At(1, 1, 2) = 4.5f;
  const float* block = floats.Data();
  floats.Resize(3, 2, 3);  // same shape: the block stays
  EXPECT_EQ(floats.Data(), block);
  EXPECT_EQ(floats.At(1, 1, 2), 4.5f);
  floats.Resize(2, 2, 3);
  EXPECT_EQ(floats.Width(), 2);
  EXPECT_EQ(floats.RowBytes(), 24);
}

// One call links both ends, so a pair must not be linked a second time from the other side.
// Neighbours are numbered in the order of linking: b has a at 0 and c at 1, and an unlinked node
// gives -1.
TEST(GibbsNode, LinkingRecordsEachNodeInTheOthersList) {
  CGibbsNode<float> a, b, c;
  a.LinkNeighbours(&b);
  b.LinkNeighbours(&c);
  EXPECT_EQ(a.NeighbourCount(), 1);
  EXPECT_EQ(b.IndexOfNeighbour(&a), 0);
  EXPECT_EQ(b.IndexOfNeighbour(&c), 1);
  EXPECT_EQ(c.IndexOfNeighbour(&a), -1);
  a.SetLabelCount(25);
  EXPECT_EQ(a.LabelCount(), 25);
  EXPECT_EQ(a.data_costs.size(), 25u);
}

// A chain of matching nodes with the given data costs and symmetric pairwise costs between
// consecutive nodes, set directly instead of from images.
class Chain {
 public:
  // Label k of node n is placed at (n, k), so a node's y tells which label it was moved to.
  Chain(int nodes, int labels) {
    for (int n = 0; n < nodes; ++n) {
      auto node = std::make_unique<CFeatureMatchingNode>();
      node->SetLabelCount(labels);
      for (int k = 0; k < labels; ++k) node->labels.emplace_back(float(n), float(k));
      // The matcher gets raw pointers while owned keeps the nodes alive. Growing owned moves only
      // the unique_ptrs, so the node addresses stay valid.
      matcher.nodes.push_back(node.get());
      owned.push_back(std::move(node));
    }
    // All links are made before the tables, because a table's slot is found through
    // IndexOfNeighbour, which gives -1 for an unlinked node. Linking left to right makes the
    // previous node neighbour 0 and the next node neighbour 1 of an inner node.
    for (int n = 0; n + 1 < nodes; ++n) owned[n]->LinkNeighbours(owned[n + 1].get());
    for (int n = 0; n + 1 < nodes; ++n) {
      owned[n]->pairwise_tables[owned[n]->IndexOfNeighbour(owned[n + 1].get())] =
          std::make_unique<ZImage<float>>(labels, labels, 1);
      owned[n + 1]->pairwise_tables[owned[n + 1]->IndexOfNeighbour(owned[n].get())] =
          std::make_unique<ZImage<float>>(labels, labels, 1);
    }
  }
  // Each end of an edge has its own table, indexed by its own label first. The cost is therefore
  // written at (i, j) on one side and at (j, i) on the other; writing only one would make the two
  // ends disagree about the same pair.
  void SetPairwise(int n, int i, int j, float cost) {  // node n on i, node n + 1 on j
    CFeatureMatchingNode& a = *owned[n];
    CFeatureMatchingNode& b = *owned[n + 1];
    a.pairwise_tables[a.IndexOfNeighbour(&b)]->At(i, j) = cost;
    b.pairwise_tables[b.IndexOfNeighbour(&a)]->At(j, i) = cost;
  }
  std::vector<int> Labels() const {
    std::vector<int> labels;
    for (const auto& node : owned) labels.push_back(node->current_label);
    return labels;
  }

  CGlobalMatchingBP matcher;
  std::vector<std::unique_ptr<CFeatureMatchingNode>> owned;
};

// Random costs on 25 labels leave 25 x 25 x 25 = 15,625 labellings to try per seed, few enough to
// enumerate. The solver must find the same labels, not merely an equally low energy.
TEST(SolveChain, EqualsTheBruteForceMinimumOnThreeNodes) {
  constexpr int kLabels = 25;
  for (unsigned seed = 1; seed <= 4; ++seed) {
    SCOPED_TRACE(seed);
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> cost(0.0f, 10.0f);
    Chain chain(3, kLabels);
    for (auto& node : chain.owned)
      for (float& c : node->data_costs) c = cost(rng);
    for (int n = 0; n < 2; ++n)
      for (int i = 0; i < kLabels; ++i)
        for (int j = 0; j < kLabels; ++j) chain.SetPairwise(n, i, j, cost(rng));

    // Energy of a labelling: data costs plus every edge counted from both ends.
    auto energy = [&](int l0, int l1, int l2) {
      // The factor 2 stands for the two mirrored tables of an edge. Node 0 has node 1 as its
      // neighbour 0, while node 1 has node 2 as its neighbour 1, hence the different first
      // arguments.
      const auto& n = chain.owned;
      return n[0]->DataCost(l0) + n[1]->DataCost(l1) + n[2]->DataCost(l2) +
             2 * n[0]->PairwiseCost(0, l0, l1) + 2 * n[1]->PairwiseCost(1, l1, l2);
    };
    float best = 1e30f;
    std::vector<int> best_labels;
    for (int l0 = 0; l0 < kLabels; ++l0)
      for (int l1 = 0; l1 < kLabels; ++l1)
        for (int l2 = 0; l2 < kLabels; ++l2)
          if (energy(l0, l1, l2) < best) {
            best = energy(l0, l1, l2);
            best_labels = {l0, l1, l2};
          }

    const std::string printed = CaptureStdout([&] { chain.matcher.SolveChain(); });
    EXPECT_EQ(chain.Labels(), best_labels);
    // Float sums added in a different order may differ in their last bits, so the energy gets a
    // tolerance while the labels are compared exactly.
    EXPECT_NEAR(chain.matcher.Energy(), best, 1e-3);
    // Every node moved to its chosen candidate (label k of node n sits at (n, k)).
    for (int n = 0; n < 3; ++n) EXPECT_EQ(chain.owned[n]->y, float(best_labels[n]));
    // The report for the middle node gives its position before the move, (0, 0), and then that of
    // the chosen candidate, (1, label).
    char line[96];
    std::snprintf(line, sizeof line, "Best Label:%d, x:%f, y:%f, x':%f, y':%f\n", best_labels[1], 0.0, 0.0,
                  1.0, double(best_labels[1]));
    EXPECT_NE(printed.find(line), std::string::npos) << printed;
  }
}

// No pairwise cost is set, so each mix of labels 1 and 3 has the same data cost of 3. The result
// must be 1 at every node, which also rules out a mix such as 1, 3, 1.
TEST(SolveChain, TiesGoToTheLowestLabelAndTheReportShowsTheChosenCosts) {
  Chain chain(3, 4);
  // Labels 1 and 3 of every node are equally good; nothing else is.
  for (auto& node : chain.owned) node->data_costs = {5.0f, 1.0f, 5.0f, 1.0f};
  const std::string printed = CaptureStdout([&] { chain.matcher.SolveChain(); });
  EXPECT_EQ(chain.Labels(), (std::vector<int>{1, 1, 1}));
  // Only the cost lines are compared; the text from the first "Best" on is cut off. The leading
  // numbers 1, 2, 3 match the chosen data costs of 1 added up along the chain.
  EXPECT_EQ(printed.substr(0, printed.find("Best")),
            "1.000000\t0.000000,\n"
            "2.000000\t0,0.000000,0.000000,0.000000,\n"
            "3.000000\t1,0.000000,0.000000,\n");

  // With nothing set at all, the 25 labels tie at each node and label 0 wins.
  Chain flat(3, 25);
  CaptureStdout([&] { flat.matcher.SolveChain(); });
  EXPECT_EQ(flat.Labels(), (std::vector<int>{0, 0, 0}));
}

// The last node has 4 labels while its neighbour has 5 and their shared tables are still 5 x 5.
// Starting from label 2 makes an unwanted solve visible, since equal costs would end at label 0.
TEST(SolveChain, LeavesNodesAloneWhenLabelCountsOrTablesDiffer) {
  Chain chain(3, 5);
  chain.owned[2]->SetLabelCount(4);
  for (auto& node : chain.owned) node->current_label = 2;
  EXPECT_EQ(CaptureStdout([&] { chain.matcher.SolveChain(); }), "");
  EXPECT_EQ(chain.Labels(), (std::vector<int>{2, 2, 2}));
}

// The chain starts with one label per node, so the count of 25 also shows that the old candidates
// are replaced rather than added to.
TEST(GenerateLabels, PlacesAFiveByFiveGridAroundTheNodeWithTheCentreCurrent) {
  Chain chain(1, 1);
  chain.owned[0]->x = 10.0f;
  chain.owned[0]->y = 20.0f;
  chain.matcher.label_step = 0.5f;
  chain.matcher.GenerateLabels();
  const CFeatureMatchingNode& node = *chain.owned[0];
  ASSERT_EQ(node.labels.size(), 25u);
  EXPECT_EQ(node.current_label, CGlobalMatchingBP::kCentreLabel);
  // The x offset changes every five labels and the y offset with each one. With a step of 0.5,
  // label 0 is (9, 19), label 12 the centre and label 24 (11, 21).
  for (int k = 0; k < 25; ++k) {
    EXPECT_EQ(node.labels[k].first, 10.0f + (k / 5 - 2) * 0.5f) << k;
    EXPECT_EQ(node.labels[k].second, 20.0f + (k % 5 - 2) * 0.5f) << k;
    EXPECT_EQ(node.label_values[k], float(k));
  }
  EXPECT_EQ(node.labels[12], std::make_pair(10.0f, 20.0f));
}

TEST(GreedyChainLabels, PicksTheCandidateMatchingThePreviousChoiceWithoutMovingNodes) {
  CGlobalMatchingBP matcher;
  matcher.images.push_back(std::make_unique<ZImage<float>>(manual_test::ToZImage(manual_test::ShiftedPicture(48, 48, 0, 0))));
  matcher.images.push_back(std::make_unique<ZImage<float>>(manual_test::ToZImage(manual_test::ShiftedPicture(48, 48, 2, -1))));
  CFeatureMatchingNode first, second;
  first.x = second.x = 24.0f;
  first.y = second.y = 22.0f;
  // The second node looks at the shifted picture but starts at the same place as the first, so its
  // best candidate has to make up the whole shift.
  second.frame_slot = 1;
  matcher.nodes = {&first, &second};
  first.LinkNeighbours(&second);
  matcher.label_step = 1.0f;
  matcher.GenerateLabels();
  const std::string printed = CaptureStdout([&] { matcher.GreedyChainLabels(); });
  // Label 4 x 5 + 1: offsets (+2, -1).
  EXPECT_EQ(second.current_label, 21);
  EXPECT_EQ(printed, "Best Label:12, x:24.000000, y:22.000000\nBest Label:21, x:26.000000, y:21.000000\n");
  // The report shows the candidate's place at x 26, but the node itself is still at 24: this step
  // chooses a label and leaves the position alone.
  EXPECT_EQ(second.x, 24.0f);
}

// A sequence moving by (kStepX, kStepY) per frame; the track has keys at frames 1 and 5 on the truth.
constexpr double kStepX = 0.85;
constexpr double kStepY = 0.4;
constexpr float kX0 = 34.0f;
constexpr float kY0 = 30.0f;

// The sum is formed in double and rounded to float on return. Exact checks on keys work because
// both the observation and the expected value come from this function.
float TrueX(int frame) { return kX0 + frame * kStepX; }
float TrueY(int frame) { return kY0 + frame * kStepY; }

// The frames between the keys start up to 1.6 px off in x and in y, in alternating directions, so
// that neither the neighbours nor the smoothness alone would give the right place.
TEST(RefineManualTrackBP, PullsTheFramesBetweenTheKeysOntoThePointAndKeepsTheKeys) {
  manual_test::SequenceScope scope(MovingSequence(8, 72, 64, kStepX, kStepY));
  // Frame 0 lies before the left key and frame 7 after a gap: neither may change.
  const float off[] = {0, 0, 1.6f, -1.3f, 0.9f, 0, 0, 0};
  ManualMatchSet track = MakeTrack({Observation(0, 3, 4), Observation(1, TrueX(1), TrueY(1), 1)});
  for (int f = 2; f <= 4; ++f) track.AddObservation(Observation(f, TrueX(f) + off[f], TrueY(f) - off[f]));
  track.AddObservation(Observation(5, TrueX(5), TrueY(5), 1));
  track.AddObservation(Observation(7, 5, 6));

  tirn::BpRefineTrace trace;
  // The arguments after the track are the current frame 3, one key per side, and later five passes
  // and a smoothness of 0.5.
  const std::string printed = CaptureStdout([&] { RefineManualTrackBP(&track, 3, 1, 8.0, 5, 0.5, &trace); });

  // Each of the five passes halves the spacing of the candidates. The coarse grid covers the
  // starting errors, and the last spacing of 0.125 is finer than the 0.2 px allowed below.
  EXPECT_EQ(trace.label_steps, (std::vector<float>{2.0f, 1.0f, 0.5f, 0.25f, 0.125f}));
  // The centre candidate is the node's present position, so staying put is open to each pass and
  // the energy should not rise beyond rounding.
  for (size_t p = 0; p < trace.energies_after.size(); ++p) {
    EXPECT_LE(trace.energies_after[p], trace.energies_before[p] + 1e-3f) << p;
  }
  // Nodes 0 to 4 stand for frames 1 to 5. A key names itself on both sides, as in 0, 0 and 4, 4,
  // while the three nodes between name the keys around them. Finding the text with rfind at
  // position 0 means that the output starts with it.
  EXPECT_EQ(printed.rfind("Left:0,Right:0\nLeft:0,Right:4\nLeft:0,Right:4\nLeft:0,Right:4\nLeft:4,Right:4\n", 0), 0u)
      << printed;
  EXPECT_NE(printed.find("Energy:"), std::string::npos);

  // Keys keep their place exactly; the frames between them land on the point.
  EXPECT_EQ(track.FindObservation(1)->x, TrueX(1));
  EXPECT_EQ(track.FindObservation(5)->y, TrueY(5));
  for (int f = 2; f <= 4; ++f) {
    EXPECT_NEAR(track.FindObservation(f)->x, TrueX(f), 0.2) << f;
    EXPECT_NEAR(track.FindObservation(f)->y, TrueY(f), 0.2) << f;
  }
  // Neither place is near the moving point, so any attempt to refine these two frames would show
  // as a change.
  EXPECT_EQ(track.FindObservation(0)->x, 3.0f);
  EXPECT_EQ(track.FindObservation(7)->y, 6.0f);
}

// The left key sits 1.5 px right of and 1 px above the point in the picture, while the right key
// is exactly on it. Both must come back unchanged to the last bit.
TEST(RefineManualTrackBP, AKeyOffThePointStaysWhereTheUserPutIt) {
  manual_test::SequenceScope scope(MovingSequence(3, 64, 64, kStepX, kStepY));
  ManualMatchSet track = MakeTrack({Observation(0, TrueX(0) + 1.5f, TrueY(0) - 1.0f, 1),
                                    Observation(1, TrueX(1), TrueY(1)), Observation(2, TrueX(2), TrueY(2), 1)});
  // A strong smoothness pulls the key towards its neighbours, which see the point elsewhere; only
  // the key bonus holds it.
  CaptureStdout([&] { RefineManualTrackBP(&track, 1, 1, 8.0, 3, 5.0); });
  EXPECT_EQ(track.FindObservation(0)->x, TrueX(0) + 1.5f);
  EXPECT_EQ(track.FindObservation(0)->y, TrueY(0) - 1.0f);
  EXPECT_EQ(track.FindObservation(2)->x, TrueX(2));
}

// Each case breaks one condition and must leave the track as it was. The cases with a marked key
// on one side only also show that a single key is enough to rule out the use of run ends as keys.
TEST(RefineManualTrackBP, ChangesNothingAndSaysSoWithoutItsPreconditions) {
  // The sequence has frames 0 to 5, so in the case beyond its end the left key still has a picture
  // but the current frame 6 has none.
  manual_test::SequenceScope scope(MovingSequence(6, 48, 48, kStepX, kStepY));
  struct Case {
    const char* name;
    std::vector<TrackObservation> observations;
    int32_t current;
    int32_t passes;
  };
  const Case cases[] = {
      {"no observation in the current frame", {Observation(0, 20, 20, 1), Observation(2, 21, 20, 1)}, 1, 5},
      {"no key on the left", {Observation(0, 20, 20), Observation(1, 21, 20), Observation(2, 22, 20, 1)}, 1, 5},
      {"no key on the right", {Observation(0, 20, 20, 1), Observation(1, 21, 20), Observation(2, 22, 20)}, 1, 5},
      {"a gap before the left key", {Observation(0, 20, 20, 1), Observation(2, 21, 20), Observation(3, 22, 20, 1)}, 2, 5},
      {"a gap before the right key", {Observation(1, 20, 20, 1), Observation(2, 21, 20), Observation(4, 22, 20, 1)}, 2, 5},
      {"no pass", {Observation(0, 20, 20, 1), Observation(1, 21, 20), Observation(2, 22, 20, 1)}, 1, 0},
      {"a frame beyond the sequence", {Observation(5, 20, 20, 1), Observation(6, 21, 20), Observation(7, 22, 20, 1)}, 6, 5},
      {"an unmarked track seen in neither neighbouring frame", {Observation(1, 20, 20), Observation(3, 22, 20)}, 1, 5},
      {"an unmarked track of one observation", {Observation(2, 20, 20)}, 2, 5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ManualMatchSet track = MakeTrack(c.observations);
    const std::string printed = CaptureStdout([&] { RefineManualTrackBP(&track, c.current, 1, 8.0, c.passes, 0.5); });
    EXPECT_EQ(printed.rfind("Manual track not refined at frame", 0), 0u) << printed;
    // A single line means that the refusal came before any node or energy was reported.
    EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 1);
    for (size_t i = 0; i < c.observations.size(); ++i) {
      EXPECT_EQ(track.Observations()[i].x, c.observations[i].x);
      EXPECT_EQ(track.Observations()[i].y, c.observations[i].y);
    }
  }
}

// Tracks the window makes carry no key marks: the ends of the run of consecutive frames around
// the current frame (at most ten frames away) act as keys.
TEST(RefineManualTrackBP, AnUnmarkedTrackIsRefinedBetweenTheEndsOfItsRun) {
  // Frame 7 has no observation, so the run ends at 6 although the sequence and the track go on to
  // frame 8. Frames 0, 1 and 6 start on the true path; the four others are displaced.
  manual_test::SequenceScope scope(MovingSequence(9, 72, 64, kStepX, kStepY));
  const float off[] = {0, 0, 1.4f, -1.2f, 0.8f, -1.1f, 0, 0, 0};
  ManualMatchSet track(nullptr);
  for (int f = 0; f <= 6; ++f) track.AddObservation(Observation(f, TrueX(f) + off[f], TrueY(f) - off[f]));
  track.AddObservation(Observation(8, 5, 6));  // after a gap: outside the run

  // The expected text is compared as a prefix. In the first case it ends in "Energy", which proves
  // that no node follows node 6; the other two only need to show that the same chain is built from
  // either end.
  struct Case {
    int32_t current;
    const char* nodes;  // the chain's key lines
  };
  // From the middle, from the first frame of the run and from its last.
  const Case cases[] = {
      {3, "Left:0,Right:0\nLeft:0,Right:6\nLeft:0,Right:6\nLeft:0,Right:6\nLeft:0,Right:6\nLeft:0,Right:6\nLeft:6,Right:6\nEnergy"},
      {0, "Left:0,Right:0\nLeft:0,Right:6\n"},
      {6, "Left:0,Right:0\nLeft:0,Right:6\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.current);
    // Refining moves the observations, so each case works on a copy and starts from the same
    // displaced track.
    ManualMatchSet copy = track;
    const std::string printed = CaptureStdout([&] { RefineManualTrackBP(&copy, c.current, 1, 8.0, 5, 0.5); });
    EXPECT_EQ(printed.rfind(c.nodes, 0), 0u) << printed.substr(0, 200);
    EXPECT_EQ(printed.find("not refined"), std::string::npos);
    for (int f : {0, 6}) {
      EXPECT_EQ(copy.FindObservation(f)->x, TrueX(f)) << "the run's ends hold as keys";
    }
    for (int f = 2; f <= 5; ++f) {
      EXPECT_NEAR(copy.FindObservation(f)->x, TrueX(f), 0.2) << f;
      EXPECT_NEAR(copy.FindObservation(f)->y, TrueY(f), 0.2) << f;
    }
    EXPECT_EQ(copy.FindObservation(8)->x, 5.0f);
  }
}

// The track covers all 30 frames, so it is the limit of ten and not a gap that ends the chain: 15
// - 10 = 5 and 15 + 10 = 25. One pass is enough, as only the reported nodes are checked.
TEST(RefineManualTrackBP, AnUnmarkedChainReachesTenFramesOnEachSide) {
  manual_test::SequenceScope scope(MovingSequence(30, 56, 56, 0.3, 0.2));
  ManualMatchSet track(nullptr);
  for (int f = 0; f < 30; ++f) track.AddObservation(Observation(f, 20.0f + 0.3f * f, 20.0f + 0.2f * f));
  const std::string printed = CaptureStdout([&] { RefineManualTrackBP(&track, 15, 1, 8.0, 1, 0.5); });
  // Frames 5 to 25: 21 nodes, the last one the right key.
  EXPECT_EQ(printed.rfind("Left:0,Right:0\nLeft:0,Right:20\n", 0), 0u) << printed.substr(0, 200);
  // Node 20 must be followed directly by the energy, which fixes the end of the chain as well as
  // its start.
  EXPECT_NE(printed.find("Left:20,Right:20\nEnergy"), std::string::npos);
  EXPECT_EQ(printed.find("Left:21"), std::string::npos);
}

// Frames 0, 1, 3 and 4 are keys and frame 2 is current. The chain reaches out to the second key on
// each side, yet the free node still names its nearest keys, 1 and 3.
TEST(RefineManualTrackBP, TwoKeysPerSideReachTheFartherKeys) {
  manual_test::SequenceScope scope(MovingSequence(5, 56, 56, kStepX, kStepY));
  ManualMatchSet track(nullptr);
  for (int f = 0; f < 5; ++f) track.AddObservation(Observation(f, TrueX(f), TrueY(f), f == 2 ? 0 : 1));
  const std::string printed = CaptureStdout([&] { RefineManualTrackBP(&track, 2, 2, 8.0, 1, 0.5); });
  // Nodes span frames 0..4; node 2 is the only one that is not a key.
  EXPECT_EQ(printed.rfind("Left:0,Right:0\nLeft:1,Right:1\nLeft:1,Right:3\nLeft:3,Right:3\nLeft:4,Right:4\n", 0), 0u)
      << printed;
}

}  // namespace
