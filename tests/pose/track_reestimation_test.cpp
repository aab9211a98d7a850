// Re-estimating track points on kit scenes, and the triangulation report's lists and output.
#include "pose/track_reestimation.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/solve_scenes.h"

namespace {

// Five frames posed at the truth with zero pixel noise, so a point estimated again can be held
// against the truth to a relative 1e-6.
tirn::kit::PointCloudModel ReestimationScene(int points) {
  return {tirn::kit::OrbitPointCloud(points, 5, 30.0, 0.0), {.true_poses = true}};
}

// Drops the observations after the first `keep`, as a shorter track would have.
void ShortenTrack(MatchSet* track, int keep) {
  // The cast is unchecked, so the track must really be a SIFTMatchSet. A keep above the present
  // length would append empty observations instead of shortening.
  static_cast<SIFTMatchSet*>(track)->Observations().resize(keep);
}

TEST(EstimateTrackPoints, TriangulatesLongTracksWithoutAPointUnlessAlways) {
  for (bool always : {false, true}) {
    SCOPED_TRACE(always ? "always" : "only without a point");
    auto scene = ReestimationScene(6);
    std::vector<MatchSet*>& tracks = scene.tracks();
    ASSERT_EQ(tracks.size(), 6u);
    // Tracks 0 and 1 have no usable point (-1 unset, 3 outlier) while 2 and 3 have one. The point
    // (9, 9, 9) is a marker that shows whether a track was touched.
    const int32_t statuses[] = {-1, 3, 1, 2, -1, 3};
    for (size_t i = 0; i < tracks.size(); ++i) tracks[i]->SetPoint({9, 9, 9}, statuses[i]);
    ShortenTrack(tracks[4], 2);
    ShortenTrack(tracks[5], 2);

    // Tracks 4 and 5 hold two observations, below the minimum of 3, so they are skipped even with
    // always. That leaves tracks 0 and 1 without it, and 0 to 3 with it.
    EXPECT_EQ(tirn::EstimateTrackPoints(*scene.model, 3, 2.0, always), always ? 4 : 2);
    for (size_t i = 0; i < tracks.size(); ++i) {
      const bool expected = i < 2 || (always && i < 4);
      SCOPED_TRACE(i);
      if (expected) {
        EXPECT_EQ(tracks[i]->status, 1);
        EXPECT_LT(tirn::kit::PointErrorRelative(*tracks[i], scene.truth), 1e-6);
      } else {
        EXPECT_EQ(tracks[i]->status, statuses[i]);
        EXPECT_EQ(tracks[i]->GetPoint(), Eigen::Vector3d(9, 9, 9));
      }
    }
  }
}

TEST(TriangulationReport, KeepsOnlyOutliersThatStillDoNotFitAndDeletesTheRest) {
  auto scene = ReestimationScene(5);
  CameraMotion& model = *scene.model;
  // A copy, not a reference: the report shrinks the linker's own list, and the original positions
  // are still needed afterwards. Only tracks 2 and 4 may be dereferenced after the call.
  std::vector<MatchSet*> tracks = scene.tracks();
  ASSERT_EQ(tracks.size(), 5u);
  // 0: not an outlier; 1: an outlier that fits; 2: an outlier with a bad observation;
  // 3: not selected; 4: an outlier with a bad observation.
  tracks[1]->status = 3;
  tracks[2]->status = 3;
  tracks[4]->status = 3;
  tracks[2]->GetObservation(2)->x += 40.0f;
  tracks[4]->GetObservation(0)->y -= 40.0f;
  model.linker->selected_tracks = {tracks[0], tracks[1], tracks[2], tracks[4]};
  // The blue value carries the track's original index, so the colours left at the end tell which
  // tracks they belonged to.
  for (int i = 0; i < 5; ++i) model.track_colors.push_back({uint8_t(i), 0, 0, 0});

  const std::string printed = tirn::test::CaptureStdout([&] { tirn::TriangulationReport(model); });
  EXPECT_EQ(std::count(printed.begin(), printed.end(), '\n'), 3);
  EXPECT_NE(printed.find(", error: "), std::string::npos);

  const std::vector<MatchSet*> kept = {tracks[2], tracks[4]};
  EXPECT_EQ(model.linker->all_tracks, kept);
  EXPECT_EQ(model.linker->selected_tracks, kept);
  ASSERT_EQ(model.track_colors.size(), 2u);
  EXPECT_EQ(model.track_colors[0].blue, 2);
  EXPECT_EQ(model.track_colors[1].blue, 4);
  // Survivors are renumbered to their new places, so old track 4 gets index 1, and they lose their
  // outlier status and count as having no point.
  for (int32_t i = 0; i < 2; ++i) {
    EXPECT_EQ(kept[i]->index, i);
    EXPECT_EQ(kept[i]->status, -1);
  }
  // Features of deleted tracks must leave the frames too, or their track pointers would dangle.
  for (const VideoFrame* frame : model.frames) {
    ASSERT_EQ(frame->features.size(), 2u);
    for (const FeaturePoint& feature : frame->features) {
      EXPECT_TRUE(feature.track == tracks[2] || feature.track == tracks[4]);
    }
  }
}

}  // namespace
