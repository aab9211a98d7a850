// The status texts of the manual-track page's buttons say what the button did to the tracks:
// Adjust tells a refinement that moved observations from one that moved none, Multi-Tracking
// counts what it added or says why it added nothing, counts agree in number.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "app/manual_track_outcome.h"
#include "model/match_set.h"

namespace {

std::unique_ptr<ManualMatchSet> TrackIn(const std::vector<int>& frames) {
  auto track = std::make_unique<ManualMatchSet>(nullptr);
  for (int f : frames) track->AddObservation({f, -1, float(f), float(2 * f), 0});
  return track;
}

TEST(ManualTrackOutcome, AdjustSaysWhetherAndHowFarItMovedTheObservations) {
  const std::unique_ptr<ManualMatchSet> track = TrackIn({4, 5, 6});
  const std::vector<TrackObservation> before = track->Observations();
  EXPECT_EQ(tirn::ManualAdjustOutcome({}, 5, before, *track),
            "Adjust around frame 5 moved nothing: the observations already fit the pictures best.");
  track->Observations()[1].x += 3.0f;
  track->Observations()[1].y += 4.0f;
  EXPECT_EQ(tirn::ManualAdjustOutcome({"Left:0,Right:2"}, 5, before, *track),
            "Adjusted the manual track around frame 5: 1 observation moved, the farthest by 5.00 px.");
  track->Observations()[2].x += 0.5f;
  EXPECT_EQ(tirn::ManualAdjustOutcome({}, 5, before, *track),
            "Adjusted the manual track around frame 5: 2 observations moved, the farthest by 5.00 px.");
  // A refusal printed by the refinement is what the user reads.
  EXPECT_EQ(tirn::ManualAdjustOutcome({"Manual track not refined at frame 9: no observation in this "
                                       "frame"},
                                      9, before, *track),
            "Manual track not refined at frame 9: no observation in this frame");
}

TEST(ManualTrackOutcome, MultiTrackingCountsWhatItAddedOrSaysWhyItAddedNothing) {
  const std::unique_ptr<ManualMatchSet> first = TrackIn({0, 1, 2});
  const std::unique_ptr<ManualMatchSet> second = TrackIn({5, 6});
  const std::vector<MatchSet*> tracks = {first.get(), second.get()};
  const std::vector<int> counts = {2, 2};  // the first track grew by frame 2
  struct Case {
    std::vector<MatchSet*> tracks;
    int from, to;
    const char* text;
  };
  const Case cases[] = {
      {tracks, 0, 2, "Multi-Tracking, frames 0 to 2: 1 observation added to 1 of 2 manual tracks."},
      {tracks, 0, 0,
       "Multi-Tracking did nothing: give the number of frames to track in the box beside Tracking."},
      {tracks, 6, 3,
       "Multi-Tracking did nothing: it tracks forward only; give a positive number of frames."},
      {tracks, 3, 8, "Multi-Tracking did nothing: no manual track has an observation in frame 3."},
      {{}, 0, 5, "Multi-Tracking did nothing: the project has no manual tracks."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tirn::MultiTrackingOutcome(c.tracks, counts, c.from, c.to), c.text);
  }
  EXPECT_EQ(tirn::MultiTrackingOutcome(tracks, {3, 2}, 5, 9),
            "Multi-Tracking, frames 5 to 9: no observation added; no track seen in frame 5 "
            "matched a later frame it lacks.");
  EXPECT_EQ(tirn::MultiTrackingOutcome(tracks, {1, 1}, 0, 9),
            "Multi-Tracking, frames 0 to 9: 3 observations added to 2 of 2 manual tracks.");
}

}  // namespace
