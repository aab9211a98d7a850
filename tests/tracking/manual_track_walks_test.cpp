// Tests of the manual-track walks: one track forwards and backwards, the KLT walk, all tracks at
// once, and the position copy.
#include "tracking/manual_track_walks.h"

#include <gtest/gtest.h>

#include "manual_track_fixtures.h"

namespace {

using manual_test::CaptureStdout;
using manual_test::MakeTrack;
using manual_test::MovingSequence;
using manual_test::Observation;

// Frames of a sequence moving by (kDx, kDy) per frame.
constexpr double kDx = 1.35;
constexpr double kDy = -0.55;

std::vector<int32_t> Frames(const MatchSet& track) {
  std::vector<int32_t> frames;
  for (int32_t i = 0; i < track.GetObservationCount(); ++i) frames.push_back(track.GetObservation(i)->frame);
  return frames;
}

TEST(TrackManualTrack, WalksForwardAndBackwardOntoTheShiftedPoint) {
  manual_test::SequenceScope scope(MovingSequence(4, 72, 60, kDx, kDy));
  const float x0 = 30.2f, y0 = 31.7f;

  ManualMatchSet forward = MakeTrack({Observation(0, x0, y0, 1)});
  const std::string printed = CaptureStdout([&] { TrackManualTrack(&forward, 0, 3, 10, 5); });
  EXPECT_EQ(printed, "0-1\n1-2\n2-3\n");
  ASSERT_EQ(Frames(forward), (std::vector<int32_t>{0, 1, 2, 3}));
  // Each step matches from the previous step's result: every pair lands within 0.05 px of the
  // shift, and the walk as a whole drifts by no more than the steps add up to.
  for (int32_t k = 1; k <= 3; ++k) {
    const TrackObservation& o = *forward.FindObservation(k);
    const TrackObservation& before = *forward.FindObservation(k - 1);
    EXPECT_NEAR(o.x - before.x, kDx, 0.05) << k;
    EXPECT_NEAR(o.y - before.y, kDy, 0.05) << k;
    EXPECT_NEAR(o.x, x0 + k * kDx, 0.05 * k) << k;
    EXPECT_NEAR(o.y, y0 + k * kDy, 0.05 * k) << k;
    EXPECT_EQ(o.feature_index, -1);
    EXPECT_EQ(o.flag, 0);
  }

  // Backwards from frame 3 with the same radii; an existing observation on the way is moved and
  // keeps its index and key mark.
  ManualMatchSet backward = MakeTrack({Observation(3, x0 + 3 * kDx, y0 + 3 * kDy), {1, 7, 0.0f, 0.0f, 1}});
  EXPECT_EQ(CaptureStdout([&] { TrackManualTrack(&backward, 3, 0, 10, 5); }), "3-2\n2-1\n1-0\n");
  ASSERT_EQ(Frames(backward), (std::vector<int32_t>{0, 1, 2, 3}));
  for (int32_t k = 2; k >= 0; --k) {
    const TrackObservation& o = *backward.FindObservation(k);
    const TrackObservation& before = *backward.FindObservation(k + 1);
    EXPECT_NEAR(before.x - o.x, kDx, 0.05) << k;
    EXPECT_NEAR(before.y - o.y, kDy, 0.05) << k;
    EXPECT_NEAR(o.x, x0 + k * kDx, 0.05 * (3 - k)) << k;
    EXPECT_NEAR(o.y, y0 + k * kDy, 0.05 * (3 - k)) << k;
  }
  const TrackObservation& moved = *backward.FindObservation(1);
  EXPECT_EQ(moved.feature_index, 7);
  EXPECT_EQ(moved.flag, 1);
}

TEST(TrackManualTrack, SameFrameOrMissingStartOnlySorts) {
  manual_test::SequenceScope scope(MovingSequence(6, 40, 40, kDx, kDy));
  ManualMatchSet track = MakeTrack({Observation(5, 10, 11), Observation(3, 12, 13)});
  EXPECT_EQ(CaptureStdout([&] { TrackManualTrack(&track, 5, 5, 10, 5); }), "");
  ASSERT_EQ(Frames(track), (std::vector<int32_t>{3, 5}));
  EXPECT_EQ(track.FindObservation(5)->x, 10.0f);
  EXPECT_EQ(track.FindObservation(3)->y, 13.0f);

  ManualMatchSet no_start = MakeTrack({Observation(4, 10, 11), Observation(2, 12, 13)});
  EXPECT_EQ(CaptureStdout([&] { TrackManualTrack(&no_start, 1, 3, 10, 5); }), "");
  EXPECT_EQ(Frames(no_start), (std::vector<int32_t>{2, 4}));
}

TEST(TrackManualTrack, StopsAtAFrameThatCannotBeRead) {
  auto pictures = MovingSequence(3, 40, 40, kDx, kDy);
  pictures[2] = tirn::Picture(30, 30);  // another size: nothing to match against
  manual_test::SequenceScope scope(pictures);
  ManualMatchSet track = MakeTrack({Observation(0, 20, 20)});
  EXPECT_EQ(CaptureStdout([&] { TrackManualTrack(&track, 0, 2, 10, 5); }), "0-1\n");
  EXPECT_EQ(Frames(track), (std::vector<int32_t>{0, 1}));
}

TEST(TrackManualTrackKLT, FollowsThePointAndStopsWhereItIsLost) {
  auto pictures = MovingSequence(4, 80, 70, kDx, kDy);
  pictures[2] = manual_test::UniformPicture(80, 70, 120);
  manual_test::SequenceScope scope(pictures);
  ManualMatchSet track = MakeTrack({Observation(0, 40, 35), Observation(3, 1, 2)});
  EXPECT_EQ(CaptureStdout([&] { TrackManualTrackKLT(&track, 0, 3); }), "0-1\n");
  ASSERT_EQ(Frames(track), (std::vector<int32_t>{0, 1, 3}));
  // The tracker stops iterating once a step is below 0.1 px, so it is less precise than the
  // window match.
  EXPECT_NEAR(track.FindObservation(1)->x, 40 + kDx, 0.25);
  EXPECT_NEAR(track.FindObservation(1)->y, 35 + kDy, 0.25);
  // The walk did not reach frame 3.
  EXPECT_EQ(track.FindObservation(3)->x, 1.0f);
}

TEST(TrackAllManualTracks, FillsOnlyTheMissingFrames) {
  manual_test::SequenceScope scope(MovingSequence(4, 72, 60, kDx, kDy));
  // a: seen in 0 and, far from the truth, in 2; b: seen in 0 only; c: seen in 1 only.
  ManualMatchSet a = MakeTrack({Observation(0, 25, 30), Observation(2, 45.5f, 20.5f, 1)});
  ManualMatchSet b = MakeTrack({Observation(0, 40, 22)});
  ManualMatchSet c = MakeTrack({Observation(1, 30 + kDx, 40 + kDy)});
  const std::vector<MatchSet*> tracks = {&a, &b, &c};
  const std::string printed = CaptureStdout([&] { TrackAllManualTracks(tracks, 0, 3, 10, 5); });
  EXPECT_EQ(printed, "0-1\n0-1\n1-2\n1-2\n2-3\n2-3\n2-3\n");

  EXPECT_EQ(Frames(a), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(Frames(b), (std::vector<int32_t>{0, 1, 2, 3}));
  EXPECT_EQ(Frames(c), (std::vector<int32_t>{1, 2, 3}));
  // The observation a already had in frame 2 is not re-matched, and frame 3 follows from it.
  EXPECT_EQ(a.FindObservation(2)->x, 45.5f);
  EXPECT_EQ(a.FindObservation(2)->flag, 1);
  EXPECT_NEAR(a.FindObservation(1)->x, 25 + kDx, 0.05);
  EXPECT_NEAR(a.FindObservation(3)->x, 45.5 + kDx, 0.05);
  EXPECT_NEAR(a.FindObservation(3)->y, 20.5 + kDy, 0.05);
  EXPECT_NEAR(b.FindObservation(3)->x, 40 + 3 * kDx, 0.05);
  EXPECT_NEAR(b.FindObservation(3)->y, 22 + 3 * kDy, 0.05);
  EXPECT_NEAR(c.FindObservation(3)->y, 40 + 3 * kDy, 0.05);
  EXPECT_EQ(c.FindObservation(2)->feature_index, -1);
}

TEST(TrackAllManualTracks, DoesNothingUnlessFromIsBeforeTo) {
  manual_test::SequenceScope scope(MovingSequence(3, 40, 40, kDx, kDy));
  ManualMatchSet track = MakeTrack({Observation(2, 20, 20), Observation(1, 20, 20)});
  const std::vector<MatchSet*> tracks = {&track};
  for (auto [from, to] : {std::pair{2, 0}, {1, 1}}) {
    EXPECT_EQ(CaptureStdout([&] { TrackAllManualTracks(tracks, from, to, 10, 5); }), "");
    EXPECT_EQ(Frames(track), (std::vector<int32_t>{2, 1}));
  }
}

TEST(PropagateTrackPosition, CopiesThePositionOverTheRangeInEitherDirection) {
  struct Case {
    int32_t from, to;
    std::vector<int32_t> frames;
  };
  const Case cases[] = {{2, 5, {1, 2, 3, 4, 5}}, {2, 0, {0, 1, 2, 4}}, {2, 2, {1, 2, 4}}};
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.from << " -> " << c.to);
    ManualMatchSet track = MakeTrack({Observation(4, 9, 9, 1), Observation(2, 3.5f, 7.25f), Observation(1, 8, 8)});
    PropagateTrackPosition(&track, c.from, c.to);
    EXPECT_EQ(Frames(track), c.frames);
    for (int32_t f : c.frames) {
      const TrackObservation& o = *track.FindObservation(f);
      const bool in_range = (f - c.from) * (c.to - c.from) >= 0 && std::abs(f - c.from) <= std::abs(c.to - c.from);
      if (!in_range) continue;
      EXPECT_EQ(o.x, 3.5f) << f;
      EXPECT_EQ(o.y, 7.25f) << f;
    }
  }
  // The key mark of a moved observation stays.
  ManualMatchSet track = MakeTrack({Observation(2, 3.5f, 7.25f), Observation(4, 9, 9, 1)});
  PropagateTrackPosition(&track, 2, 4);
  EXPECT_EQ(track.FindObservation(4)->flag, 1);
}

}  // namespace
