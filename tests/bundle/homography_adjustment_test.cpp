// Homography bundle adjustment on kit pan key frames: a disturbed reconstruction settles on the
// noise floor with the reference homography untouched, the reconstruction grows key by key with
// the later neighbour triangulated first, and empty frames and problems change nothing.
#include "bundle/homography_adjustment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/triangulation_new_points.h"
#include "support/capture_output.h"
#include "support/perturbed_scene.h"
#include "support/rotation_scene.h"

namespace {

using tirn::Mat3;
using tirn::Vec3;
using tirn::test::CaptureStdout;

// Every test draws its RANSAC samples from a generator of its own.
class HomographyAdjustment : public ::testing::Test {
 private:
  tirn::Random15 random_{9};
  tirn::ScopedProcessRandom scoped_{random_};
};

struct PanHomographies {
  CameraMotion model;
  tirn::kit::RotationScene scene;
  VideoFrame& frame(int32_t number) { return *model.GetFrame(number); }
};

void MakePanHomographies(PanHomographies* pan, double noise_px) {
  tirn::kit::RotationSceneOptions options;
  options.noise_px = noise_px;
  options.seed = 21;
  std::string error;
  ASSERT_TRUE(tirn::kit::MakeRotationModel(options, &pan->model, &pan->scene, &error)) << error;
  tirn::kit::ToHomographyForm(&pan->model);
}

// The RMS distance a perfect least-squares fit leaves on 1-pixel noise: 8 entries per moving key
// and two per plane point are fitted.
double HomographyFloor(const tirn::kit::KeyFit& fit, size_t keys) {
  const int parameters = 8 * static_cast<int>(keys - 1) + 2 * fit.tracks;
  return tirn::kit::NoiseFloorRmse(1.0, parameters, fit.observations);
}

TEST_F(HomographyAdjustment, ADisturbedReconstructionSettlesOnTheNoiseFloor) {
  PanHomographies pan;
  MakePanHomographies(&pan, 1.0);
  const std::vector<int32_t> keys = {0, 3, 5, 8, 11};
  tirn::kit::DisturbHomographies(&pan.model, keys, 0.01, 2.0, 4);
  // The adjustment reads X and Y as they stand and takes the ninth entry as 1 without storing it.
  pan.model.linker->selected_tracks[0]->Z = 2.0;
  pan.frame(8).accumulated_transform(2, 2) = 2.0;
  const Mat3 reference = pan.frame(0).accumulated_transform;
  // A track that only the first key sees among the keys stays as it was.
  MatchSet* single = nullptr;
  for (MatchSet* track : pan.model.linker->selected_tracks)
    if (track->CountObservedFrames(keys) == 1 && track->GetFeatureIndex(0) != -1) single = track;
  ASSERT_NE(single, nullptr);
  const Vec3 single_point = single->GetPoint();
  const tirn::kit::KeyFit start = tirn::kit::MeasureHomographyFit(pan.model, keys);

  const std::string out = CaptureStdout([&] { HomographyBundleAdjust(&pan.model, keys, 10); });

  const tirn::kit::KeyFit fit = tirn::kit::MeasureHomographyFit(pan.model, keys);
  const double floor = HomographyFloor(fit, keys.size());
  EXPECT_GT(start.rmse_px, 2.0 * floor);
  EXPECT_NEAR(fit.rmse_px / floor, 1.0, 0.05) << fit.rmse_px << " against " << floor;
  EXPECT_EQ(pan.frame(0).accumulated_transform, reference);
  EXPECT_EQ(pan.frame(8).accumulated_transform(2, 2), 2.0);
  for (const MatchSet* track : pan.model.linker->selected_tracks) {
    if (track->CountObservedFrames(keys) < 2) continue;
    EXPECT_EQ(track->Z, 1.0);
    EXPECT_EQ(track->status, 1);
  }
  EXPECT_EQ(single->GetPoint(), single_point);
  EXPECT_EQ(single->status, 2);
  EXPECT_TRUE(std::regex_search(
      out, std::regex("^pointNumber:" + std::to_string(fit.observations) +
                      "\nbefore:[0-9.]+\n(.|\n)*after:[0-9.]+\n$")))
      << out;
}

TEST_F(HomographyAdjustment, AddingKeyFramesGrowsTheReconstructionFromTwoToFive) {
  // The homography phase of the solve: two keys, then three more added one at a time.
  PanHomographies pan;
  MakePanHomographies(&pan, 1.0);
  const Mat3 truth3 = pan.frame(3).accumulated_transform;
  const Mat3 truth11 = pan.frame(11).accumulated_transform;
  for (MatchSet* track : pan.model.linker->all_tracks) track->ResetStatus();
  for (int32_t f = 1; f < pan.model.GetFrameCount(); ++f)
    if (f != 6) pan.frame(f).accumulated_transform.setIdentity();
  std::vector<int32_t> keys = {0, 6};
  CaptureStdout([&] {
    TriangulateNewPointsHomography(&pan.model, 0, 6, pan.frame(0).accumulated_transform,
                                   pan.frame(6).accumulated_transform);
    HomographyBundleAdjust(&pan.model, keys, 10);
    for (int32_t frame : {3, 9, 11}) AddKeyFrameHomography(&pan.model, &keys, frame, 10);
  });
  EXPECT_EQ(keys, (std::vector<int32_t>{0, 6, 3, 9, 11}));
  // Each added homography agrees with the true one where the frame sees the scene: the plane
  // points that the truth maps onto its features land within a pixel (frame 11 reaches the
  // reference plane through the homographies of 6 and 9, whose errors it inherits).
  for (auto [frame, truth] : {std::pair{3, truth3}, std::pair{11, truth11}}) {
    SCOPED_TRACE(frame);
    const Mat3 H = pan.frame(frame).accumulated_transform;
    double sum = 0.0;
    for (const FeaturePoint& f : pan.frame(frame).features) {
      const Vec3 plane = truth.inverse() * Vec3(f.x, f.y, 1.0);
      sum += ((H * plane).hnormalized() - (truth * plane).hnormalized()).squaredNorm();
    }
    EXPECT_LT(std::sqrt(sum / static_cast<double>(pan.frame(frame).features.size())), 1.0);
  }
  const tirn::kit::KeyFit fit = tirn::kit::MeasureHomographyFit(pan.model, keys);
  EXPECT_LT(fit.rmse_px, 1.05 * HomographyFloor(fit, keys.size()));
}

TEST_F(HomographyAdjustment, TheLaterNeighbourIsTriangulatedFirst) {
  // Keys 0 and 10, new frame 5. Tracks that all three see already have a point, so the first
  // triangulation meets only the tracks of 5 and 10 and the second only those of 0 and 5.
  PanHomographies pan;
  MakePanHomographies(&pan, 0.0);
  std::vector<int32_t> keys = {0, 10};
  int later = 0, earlier = 0;
  for (MatchSet* track : pan.model.linker->all_tracks) {
    const bool in0 = track->GetFeatureIndex(0) != -1, in5 = track->GetFeatureIndex(5) != -1,
               in10 = track->GetFeatureIndex(10) != -1;
    if (in0 && in5 && in10) {
      track->SetPoint(track->GetPoint(), 1);
      continue;
    }
    track->ResetStatus();
    later += in5 && in10;
    earlier += in0 && in5;
  }
  ASSERT_NE(later, earlier);
  const std::string out =
      CaptureStdout([&] { AddKeyFrameHomography(&pan.model, &keys, 5, 10); });
  std::smatch first, second;
  ASSERT_TRUE(std::regex_search(out, first, std::regex("new 3dpoints count=([0-9]+),")));
  const std::string rest = first.suffix();
  ASSERT_TRUE(std::regex_search(rest, second, std::regex("new 3dpoints count=([0-9]+),")));
  EXPECT_EQ(std::stoi(first[1]), later);
  EXPECT_EQ(std::stoi(second[1]), earlier);
}

TEST_F(HomographyAdjustment, EmptyFramesAndProblemsPrintNotANumberAndChangeNothing) {
  PanHomographies pan;
  MakePanHomographies(&pan, 0.0);
  for (MatchSet* track : pan.model.linker->all_tracks) track->ResetStatus();
  const Mat3 before = pan.frame(4).accumulated_transform;
  std::string out = CaptureStdout([&] { HomographyBundleAdjust(&pan.model, {0, 4}, 10); });
  EXPECT_EQ(out, "pointNumber:0\nbefore:nan\nafter:nan\n");
  EXPECT_EQ(pan.frame(4).accumulated_transform, before);
  out = CaptureStdout(
      [&] { RemoveOutlierPointsHomography(&pan.model, 4, pan.frame(4).accumulated_transform, 4.0); });
  EXPECT_EQ(out, "no:4, count=0, RMSE=nan, threshold=nan  remove 0 point\n");
  for (const MatchSet* track : pan.model.linker->all_tracks) EXPECT_EQ(track->status, -1);
}

TEST_F(HomographyAdjustment, OutlierRemovalMarksTracksBeyondTheFactorTimesTheFrameRmse) {
  PanHomographies pan;
  MakePanHomographies(&pan, 0.5);
  // Three tracks moved 40 pixels off in frame 4's picture.
  std::vector<MatchSet*> moved;
  for (FeaturePoint& feature : pan.frame(4).features) {
    if (moved.size() == 3) break;
    feature.x += 40.0;
    moved.push_back(feature.track);
  }
  const std::string out = CaptureStdout(
      [&] { RemoveOutlierPointsHomography(&pan.model, 4, pan.frame(4).accumulated_transform, 4.0); });
  for (const MatchSet* track : moved) EXPECT_EQ(track->status, 3);
  EXPECT_TRUE(std::regex_match(
      out, std::regex("no:4, count=[0-9]+, RMSE=[0-9.]+, threshold=[0-9.]+  remove 3 point\n")))
      << out;
}

}  // namespace
