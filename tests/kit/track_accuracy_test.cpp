// The track accuracy measurement: exact tracks score zero, a known displacement is measured as
// such per step and as drift, hidden points are left out, and the track file reader refuses damage.
#include <gtest/gtest.h>

#include <cmath>
#include <fstream>
#include <vector>

#include "support/scene_kit.h"
#include "support/scene_tracks.h"
#include "support/temp_folder.h"
#include "support/track_accuracy.h"

namespace tirn::kit {
namespace {

SyntheticSequence Orbit() {
  PathSpec path;
  path.frames = 6;
  path.sweep_deg = 10.0;
  return MakeSequence(SceneSpec(), path, Intrinsics());
}

// The kit's own exact tracks of the scene points, as tracked positions.
std::vector<TrackedFeature> ExactTracks(const SyntheticSequence& s) {
  std::vector<TrackedFeature> out;
  for (const SyntheticTrack& t : MakeTracks(s.scene, s.cameras, TrackOptions())) {
    TrackedFeature track;
    for (const SyntheticObservation& o : t.observations) track.push_back({o.frame, o.x, o.y});
    out.push_back(track);
  }
  return out;
}

TEST(TrackAccuracy, ExactTracksScoreZeroAndAShiftIsMeasured) {
  const SyntheticSequence s = Orbit();
  std::vector<TrackedFeature> tracks = ExactTracks(s);
  ASSERT_GT(tracks.size(), 100u);
  for (TrackReference reference : {TrackReference::kPreviousObservation, TrackReference::kFirstObservation}) {
    const TrackAccuracy exact = MeasureTrackAccuracy(s.scene, s.cameras, tracks, reference);
    EXPECT_GT(exact.compared, 300);
    EXPECT_LT(exact.max_px, 1e-6);
  }
  // Every observation after the first moved by a growing offset: 0.3 px per frame of age.
  for (TrackedFeature& track : tracks)
    for (size_t k = 1; k < track.size(); ++k) track[k].x += 0.3 * static_cast<double>(k);
  std::vector<double> track_max;
  const TrackAccuracy drift = MeasureTrackAccuracy(s.scene, s.cameras, tracks,
                                                   TrackReference::kFirstObservation, &track_max);
  const TrackAccuracy step = MeasureTrackAccuracy(s.scene, s.cameras, tracks, TrackReference::kPreviousObservation);
  EXPECT_NEAR(drift.errors_px.front(), 0.3, 1e-6);
  EXPECT_NEAR(drift.max_px, 0.3 * 5, 1e-6);
  // The drift leans right and not down; each track's largest drift is that of its last position.
  EXPECT_GT(drift.median_dx_px, 0.29);
  EXPECT_GT(drift.mean_dx_px, 0.29);
  EXPECT_NEAR(drift.median_dy_px, 0.0, 1e-6);
  EXPECT_NEAR(drift.mean_dy_px, 0.0, 1e-6);
  // (A track whose last positions are hidden has its largest drift earlier.)
  ASSERT_EQ(track_max.size(), tracks.size());
  size_t at_last = 0;
  for (size_t t = 0; t < tracks.size(); ++t) {
    if (track_max[t] < 0.0) continue;
    const double last = 0.3 * static_cast<double>(tracks[t].size() - 1);
    EXPECT_LE(track_max[t], last + 1e-6) << t;
    if (std::fabs(track_max[t] - last) < 1e-6) ++at_last;
  }
  EXPECT_GT(at_last, tracks.size() / 2);
  // One step adds 0.3 px to a start that was already off: about 0.3 px, not the accumulated drift.
  EXPECT_NEAR(step.median_px, 0.3, 0.05);
  EXPECT_LT(step.p95_px, 0.4);
}

TEST(TrackAccuracy, HiddenOrOffPicturePositionsAreNotCompared) {
  const SyntheticSequence s = Orbit();
  // A point seen in frame 0, claimed in frame 1 at a position off the picture's surfaces.
  const std::vector<TrackedFeature> tracks = {{{0, 320, 200}, {1, 321, 200}}, {{0, 320, 200}}};
  const TrackAccuracy a = MeasureTrackAccuracy(s.scene, s.cameras, tracks, TrackReference::kFirstObservation);
  EXPECT_EQ(a.tracks, 1);  // one-observation tracks are not tracks to compare
  EXPECT_EQ(a.compared + a.hidden, 1);
  // Far outside the picture nothing is hit, so the track is not counted.
  const TrackAccuracy off = MeasureTrackAccuracy(s.scene, s.cameras, {{{0, -500, -500}, {1, 0, 0}}},
                                                 TrackReference::kFirstObservation);
  EXPECT_EQ(off.tracks, 0);
  EXPECT_EQ(off.compared, 0);
}

TEST(TrackAccuracy, FeatureTrackFilesAreReadOrRefusedWhole) {
  TempFolder folder("tirn-track-file");
  const auto write = [&](const std::string& name, const std::string& text) {
    std::ofstream(folder.path() / name) << text;
    return folder.path() / name;
  };
  std::vector<TrackedFeature> tracks = {{{9, 9, 9}}};
  std::string error;
  ASSERT_TRUE(ReadFeatureTrackFile(
      write("good.txt", "2\n\n2\t0\t0.0\t0.0\t1.0\n0 1.5 2.5\t1 3.5 4.5\t\n\n"
                        "1\t1\t0.1\t0.2\t0.3\n4 5.0 6.0\t\n\n"),
      5, &tracks, &error))
      << error;
  ASSERT_EQ(tracks.size(), 2u);
  EXPECT_EQ(tracks[0][1].frame, 1);
  EXPECT_DOUBLE_EQ(tracks[0][1].y, 4.5);
  EXPECT_EQ(tracks[1][0].frame, 4);

  const char* damaged[] = {
      "x\n",                                       // no count
      "1\n\n2\t0\t0\t0\t1\n0 1 2\t\n",             // cut short
      "1\n\n1\t0\t0\t0\t1\n5 1 2\t\n",             // frame past the sequence
      "1\n\n-1\t0\t0\t0\t1\n",                     // negative observation count
      "1\n\n99\t0\t0\t0\t1\n0 1 2\n",              // more observations than frames
  };
  for (const char* text : damaged) {
    SCOPED_TRACE(text);
    std::vector<TrackedFeature> kept = {{{2, 2, 2}}};
    EXPECT_FALSE(ReadFeatureTrackFile(write("bad.txt", text), 5, &kept, &error));
    EXPECT_FALSE(error.empty());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0][0].frame, 2);
  }
  EXPECT_FALSE(ReadFeatureTrackFile(folder.path() / "none.txt", 5, &tracks, &error));
}

}  // namespace
}  // namespace tirn::kit
