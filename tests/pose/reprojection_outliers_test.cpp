// Outlier marking of a frame's tracks and the re-triangulation of outliers over the key frames.
#include "pose/reprojection_outliers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/triangulation.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/solve_scenes.h"

namespace {

using tirn::test::CaptureStdout;

// One frame at the origin (focal 100, principal point (50, 50)) whose features each see a track
// with its point on the optical axis, so a feature's reprojection error is its distance from
// (50, 50).
struct AxisFrame {
  tirn::test::HeapModel model;

  AxisFrame() {
    model->CreateFrames(1);
    Eigen::Matrix3d K;
    K << 100, 0, 50, 0, 100, 50, 0, 0, 1;
    frame()->SetIntrinsicMatrix(K);
  }
  VideoFrame* frame() { return model->GetFrame(0); }
  MatchSet* AddFeature(double error_px, int32_t state, int32_t status, int32_t locked) {
    auto* track = new SIFTMatchSet(model.model.get());
    track->SetPoint(Eigen::Vector3d(0, 0, 1), status);
    track->state = state;
    track->locked = locked;
    model->linker->all_tracks.push_back(track);
    FeaturePoint feature(50.0 + error_px, 50.0);
    feature.track = track;
    frame()->AddFeature(feature);
    return track;
  }
};

TEST(MarkOutlierTracksInFrame, AboveTheThresholdOnlyAndNeverLockedOrAdmittedTracks) {
  AxisFrame f;
  struct Row {
    double error;
    int32_t state, status, locked, status_after;
  };
  const Row rows[] = {
      {1.0, 0, 2, 0, 2},   // inlier
      {2.0, 0, 1, 0, 1},   // equal to the threshold: inlier
      {3.0, 1, 2, 0, 3},   // outlier
      {3.0, 0, 2, 1, 2},   // locked: counted as an outlier, status kept
      {3.0, 2, 2, 0, 2},   // state 2: neither counted nor marked
      {3.0, 0, 3, 0, 3},   // status outside 1..2: not looked at
      {3.0, 0, -1, 0, -1},
  };
  std::vector<MatchSet*> tracks;
  for (const Row& r : rows) tracks.push_back(f.AddFeature(r.error, r.state, r.status, r.locked));
  FeaturePoint untracked(0.0, 0.0);
  f.frame()->AddFeature(untracked);
  int32_t outliers = -1;
  const std::string out =
      CaptureStdout([&] { outliers = MarkOutlierTracksInFrame(f.frame(), 1, 2, 2.0); });
  EXPECT_EQ(out, "outlier: 2 inlier: 2 ");
  EXPECT_EQ(outliers, 2);
  for (size_t i = 0; i < tracks.size(); ++i) EXPECT_EQ(tracks[i]->status, rows[i].status_after) << i;
}

TEST(ReportAndMarkFrameOutliers, MarksAtAMultipleOfTheFrameRmseAndReportsItBeforeAndAfter) {
  AxisFrame f;
  f.frame()->focal_scale = 1.5;
  f.AddFeature(1.0, 0, 2, 0);
  f.AddFeature(1.0, 0, 2, 0);
  MatchSet* far = f.AddFeature(7.0, 0, 2, 0);
  // RMSE sqrt(51 / 3); at factor 1.5 the threshold is 6.18: the 7-pixel track goes.
  const std::string out = CaptureStdout([&] { ReportAndMarkFrameOutliers(f.frame(), 1, 2, 1.5); });
  EXPECT_EQ(out, "frameno:0, focal: 150.000, RMSE:4.123\toutlier: 1 inlier: 2 RMSE:1.000000\n");
  EXPECT_EQ(far->status, 3);
}

// Kit frames 0 to 3 posed at the truth and two points. Track 0 is an outlier whose observation
// in frame 0 is 16 pixels off, so over the key frames 0 and 1 it triangulates with an error near
// 8 pixels. Track 1 has its true point and is `rmse_px` off in frame 2 alone, which makes frame
// 2's RMSE; frame 3 has no features, hence no RMSE.
struct RestoreScene : tirn::kit::PointCloudModel {
  explicit RestoreScene(double rmse_px)
      : PointCloudModel(tirn::kit::OrbitPointCloud(2, 4, 12.0),
                        {.true_poses = true, .true_points = true}) {
    outlier()->status = 3;
    outlier()->GetObservation(0)->y += 16.0f;
    FeaturePoint& seen = model->GetFrame(2)->features[reference()->GetFeatureIndex(2)];
    seen.x += rmse_px;
    model->GetFrame(3)->features.clear();
  }
  MatchSet* outlier() { return model->linker->all_tracks[0]; }
  MatchSet* reference() { return model->linker->all_tracks[1]; }
  std::vector<VideoFrame*> Frames(std::vector<int> numbers) {
    std::vector<VideoFrame*> frames;
    for (int n : numbers) frames.push_back(model->GetFrame(n));
    return frames;
  }
};

TEST(RestoreOutlierTracks, ThresholdIsThreeTimesTheMeanRmseCappedAtTenAndFramesWithoutPointsDoNotCount) {
  {
    RestoreScene probe(4.0);
    const double error = TriangulateTrackInFrames(probe.outlier(), {0, 1}, 1000.0);
    ASSERT_GT(error, 6.5);
    ASSERT_LT(error, 9.5);
  }
  struct Case {
    const char* name;
    double rmse_px;
    std::vector<int> frames;
    bool reference_is_outlier;
    int32_t status;
    const char* printed;
  };
  const Case cases[] = {
      {"mean 4: threshold 10", 4.0, {2, 3}, false, 1, "Make 1 outliers to inliers!\n"},
      {"mean 2: threshold 6", 2.0, {2, 3}, false, 3, "Make 0 outliers to inliers!\n"},
      {"a frame listed twice: the track once", 4.0, {2, 2}, false, 1, "Make 1 outliers to inliers!\n"},
      // Frame 0 then has no point and so no RMSE: the cap alone bounds the error.
      {"no listed frame with points", 4.0, {0}, true, 1, "Make 2 outliers to inliers!\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RestoreScene scene(c.rmse_px);
    if (c.reference_is_outlier) scene.reference()->status = 3;
    const std::string out = CaptureStdout(
        [&] { RestoreOutlierTracks(scene.Frames(c.frames), {0, 1}, 3.0, 10.0); });
    EXPECT_EQ(out, c.printed);
    EXPECT_EQ(scene.outlier()->status, c.status);
  }
}

TEST(ReportMarkAndRestoreFrameOutliers, ReportsMarksThenTriangulatesTheFramesOutliersOverTheKeys) {
  RestoreScene scene(0.0);
  const std::string out = CaptureStdout(
      [&] { ReportMarkAndRestoreFrameOutliers(scene.model->GetFrame(2), {0, 1}, 1, 2, 4.0); });
  // The reference track is exact, so the threshold is min(3 x ~0, 10): the outlier stays one.
  EXPECT_NE(out.find("RMSE:"), std::string::npos);
  EXPECT_NE(out.find("\nkeylist:2\trefind 0 count"), std::string::npos) << out;
  EXPECT_EQ(scene.outlier()->status, 3);
}

}  // namespace
