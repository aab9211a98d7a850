// Triangulation of one track against kit ground truth, its status rule and its refusals, and the
// linear triangulation from explicit matrices.
#include "pose/triangulation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/solve_scenes.h"

namespace {


// Frames posed at the truth, tracks without points.
tirn::kit::PointCloudModel TriangulationScene(double noise_px, int frames = 6, int points = 60) {
  return {tirn::kit::OrbitPointCloud(points, frames, 30.0, noise_px), {.true_poses = true}};
}

TEST(TriangulateTrack, RecoversKitPointsExactlyAndUnderNoise) {
  auto exact = TriangulationScene(0.0);
  double worst = 0.0;
  for (MatchSet* track : exact.tracks()) {
    // Observations are stored as floats: a few 1e-5 pixels remain.
    const double rmse = TriangulateTrack(track, 6.0);
    EXPECT_LT(rmse, 1e-4);
    EXPECT_EQ(track->status, 1);
    worst = std::max(worst, tirn::kit::PointErrorRelative(*track, exact.truth));
  }
  EXPECT_LT(worst, 1e-6);

  auto noisy = TriangulationScene(0.5);
  double sum = 0.0;
  for (MatchSet* track : noisy.tracks()) {
    TriangulateTrack(track, 6.0);
    EXPECT_EQ(track->status, 1);
    sum += tirn::kit::PointErrorRelative(*track, noisy.truth);
  }
  EXPECT_LT(sum / noisy.tracks().size(), 0.005);
}

TEST(TriangulateTrack, StatusFollowsTheErrorStrictlyBelowTheThreshold) {
  auto scene = TriangulationScene(1.0, 4, 1);
  MatchSet* track = scene.tracks()[0];
  const double rmse = TriangulateTrack(track, 100.0);
  ASSERT_GT(rmse, 0.0);
  struct Case {
    double threshold;
    int32_t status;
  };
  const Case cases[] = {{rmse, 3}, {std::nextafter(rmse, 1e9), 1}, {0.0, 3}};
  for (const Case& c : cases) {
    track->locked = 1;  // the lock protects from outlier marking, not from triangulation
    track->status = -1;
    EXPECT_EQ(TriangulateTrack(track, c.threshold), rmse);
    EXPECT_EQ(track->status, c.status) << c.threshold;
  }
}

TEST(TriangulateTrack, StartsFromTheOriginNotFromThePreviousPoint) {
  auto scene = TriangulationScene(1.0, 4, 1);
  MatchSet* track = scene.tracks()[0];
  TriangulateTrack(track, 6.0);
  const Eigen::Vector3d first = track->GetPoint();
  track->SetPoint(Eigen::Vector3d(100.0, -50.0, 3.0), 3);
  TriangulateTrack(track, 6.0);
  EXPECT_EQ(track->GetPoint(), first);
}

TEST(TriangulateTrack, ATrackSeenOnceIsLeftAsItWas) {
  auto scene = TriangulationScene(0.0, 3, 1);
  auto* track = new SIFTMatchSet(scene.model.get());
  scene.tracks().push_back(track);
  const TrackObservation* seen = scene.tracks()[0]->GetObservation(0);
  track->AddObservation(*seen);
  track->SetPoint(Eigen::Vector3d(1.0, 2.0, 3.0), 2);
  EXPECT_EQ(TriangulateTrack(track, 6.0), 0.0);
  EXPECT_EQ(track->GetPoint(), Eigen::Vector3d(1.0, 2.0, 3.0));
  EXPECT_EQ(track->status, 2);
}

TEST(TriangulateTrackInFrames, UsesOnlyTheListedFramesAndRefusesFewerThanTwo) {
  auto scene = TriangulationScene(0.0, 5, 1);
  MatchSet* track = scene.tracks()[0];
  track->SetPoint(Eigen::Vector3d(1.0, 2.0, 3.0), 3);
  EXPECT_EQ(TriangulateTrackInFrames(track, {2, 7, 9}, 6.0), 0.0);
  EXPECT_EQ(track->GetPoint(), Eigen::Vector3d(1.0, 2.0, 3.0));
  EXPECT_EQ(track->status, 3);

  // An observation outside the listed frames is spoilt: the listed two still give the truth.
  track->GetObservation(4)->x += 40.0f;
  const double residual = TriangulateTrackInFrames(track, {0, 3}, 6.0);
  EXPECT_LT(residual, 1e-4);
  EXPECT_EQ(track->status, 1);
  EXPECT_LT(tirn::kit::PointErrorRelative(*track, scene.truth), 1e-6);
}

TEST(TriangulateTrack, ViewsAreWeightedByTheirOwnFocalLengthSoPixelErrorsAreMinimised) {
  // The second frame zooms in by 4. Weighing each view by its focal length makes the fit minimise
  // the pixel errors, whatever the zoom: at the result the summed squared pixel error is
  // stationary, while the summed squared normalised error is not.
  auto scene = TriangulationScene(0.0, 2, 1);
  VideoFrame* zoomed = scene.model->GetFrame(1);
  zoomed->focal_scale = 4.0;
  MatchSet* track = scene.tracks()[0];
  track->GetObservation(0)->y -= 1.5f;
  track->GetObservation(1)->x += 2.0f;
  TriangulateTrack(track, 6.0);
  const Eigen::Vector3d x = track->GetPoint();

  auto summed_error = [&](const Eigen::Vector3d& p, bool normalised) {
    double sum = 0.0;
    for (int i = 0; i < 2; ++i) {
      const VideoFrame* frame = scene.model->GetFrame(i);
      const TrackObservation* o = track->GetObservation(i);
      double e = frame->ComputePointReprojectionError(o->x, o->y, p.x(), p.y(), p.z());
      if (normalised) e /= frame->focal_scale * frame->K(0, 0);
      sum += e * e;
    }
    return sum;
  };
  auto gradient = [&](bool normalised) {
    Eigen::Vector3d g;
    for (int k = 0; k < 3; ++k) {
      Eigen::Vector3d plus = x, minus = x;
      plus[k] += 1e-6;
      minus[k] -= 1e-6;
      g[k] = (summed_error(plus, normalised) - summed_error(minus, normalised)) / 2e-6;
    }
    return g;
  };
  // Compare each gradient with the size of its own objective's curvature scale.
  const double pixel = gradient(false).norm() / summed_error(x, false);
  const double normalised = gradient(true).norm() / summed_error(x, true);
  EXPECT_LT(pixel, 1e-4);
  EXPECT_GT(normalised, 1e-2);
}

TEST(TriangulatePointLinear, ExactOnNoiseFreeViewsAndRefusesWhatIsNotDetermined) {
  tirn::CameraMatrix34 a = tirn::CameraMatrix34::Zero(), b;
  a.leftCols<3>().setIdentity();
  b = a;
  b(0, 3) = -1.0;
  const tirn::Vec3 truth(0.3, -0.2, 4.0);
  const std::vector<tirn::Vec2> points = {(a * truth.homogeneous()).hnormalized(),
                                          (b * truth.homogeneous()).hnormalized()};
  tirn::Vec3 x = tirn::Vec3::Zero();
  ASSERT_TRUE(TriangulatePointLinear({a, b}, points, x));
  EXPECT_LT((x - truth).norm(), 1e-12);
  EXPECT_LT(ComputePointReprojectionRmse({a, b}, points, x), 1e-14);

  // One camera twice: the ray does not fix the depth.
  x = tirn::Vec3(7, 7, 7);
  EXPECT_FALSE(TriangulatePointLinear({a, a}, {points[0], points[0]}, x));
  EXPECT_FALSE(TriangulatePointLinear({a}, {points[0]}, x));
  EXPECT_EQ(x, tirn::Vec3(7, 7, 7));
}

TEST(ComputePointReprojectionRmse, RootMeanSquareOverTheViews) {
  tirn::CameraMatrix34 a = tirn::CameraMatrix34::Zero();
  a.leftCols<3>().setIdentity();
  const tirn::Vec3 x(0.0, 0.0, 2.0);  // projects to (0, 0)
  EXPECT_DOUBLE_EQ(ComputePointReprojectionRmse({a, a}, {{3.0, 0.0}, {0.0, 1.0}}, x), std::sqrt(5.0));
  EXPECT_EQ(ComputePointReprojectionRmse({}, {}, x), 0.0);
}

}  // namespace
