// Points from two placed frames: accuracy on kit scenes, the status rules and error cap, the
// robust cut of the homography and rotation variants, the relative and pair-homography variants,
// and the neighbour key-frame lookup.
#include "pose/triangulation_new_points.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/key_frame_neighbours.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/solve_scenes.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec2;
using tirn::Vec3;
using tirn::kit::ModelOptions;
using tirn::kit::ModelTruth;
using tirn::kit::SyntheticObservation;
using tirn::kit::SyntheticTrack;
using tirn::test::CaptureStdout;

// Kit frames posed at the truth; the tracks' observations are either the kit's or given by hand.
struct TwoFrameScene {
  tirn::test::HeapModel model;
  ModelTruth truth;

  explicit TwoFrameScene(int points, double noise_px = 0.0, int frames = 2) {
    const tirn::kit::PointCloudSetup setup =
        tirn::kit::OrbitPointCloud(points, frames, 10.0, noise_px);
    ModelOptions options;
    options.true_poses = true;
    tirn::kit::LoadPointCloudScene(setup, options, model.model.get(), &truth);
  }

  // Two frames whose tracks are seen at the given pixel positions.
  explicit TwoFrameScene(const std::vector<std::pair<Vec2, Vec2>>& pixels) {
    tirn::kit::SyntheticSequence sequence;
    tirn::kit::PathSpec path;
    path.frames = 2;
    sequence.cameras = tirn::kit::MakeCameraPath(path, tirn::kit::Intrinsics());
    std::vector<SyntheticTrack> tracks;
    for (const auto& [a, b] : pixels) {
      SyntheticTrack track;
      track.observations = {SyntheticObservation{0, a.x(), a.y(), a}, SyntheticObservation{1, b.x(), b.y(), b}};
      tracks.push_back(track);
    }
    ModelOptions options;
    options.true_poses = true;
    tirn::kit::PopulateModel(sequence, tracks, options, model.model.get(), &truth);
  }

  MatchSet* track(size_t i) { return model->linker->all_tracks[i]; }
  VideoFrame* frame(int i) { return model->GetFrame(i); }
  // The frame's pose as a camera on normalised coordinates.
  Mat4 Pose(int i) { return frame(i)->pose; }

  // A manual copy of an automatic track, features rebuilt.
  MatchSet* AddManualCopy(const MatchSet& automatic) {
    auto* manual = new ManualMatchSet(model.model.get());
    for (int32_t k = 0; k < automatic.GetObservationCount(); ++k) {
      TrackObservation o = *automatic.GetObservation(k);
      o.feature_index = -1;
      manual->AddObservation(o);
    }
    manual->state = 0;
    model->manual_tracks.push_back(manual);
    model->RebuildManualFeatures();
    for (VideoFrame* f : model->frames) f->UpdateNormalizedCoordinates();
    return manual;
  }
};

TEST(TriangulateNewPoints, RecoversKitPointsAndReportsTheirError) {
  TwoFrameScene exact(30);
  const std::string out = CaptureStdout(
      [&] { EXPECT_EQ(TriangulateNewPoints(exact.model.model.get(), 0, 1, exact.Pose(0), exact.Pose(1)), 0); });
  EXPECT_EQ(out.substr(0, 24), "\nnew 3dpoints count=30,R");
  for (MatchSet* track : exact.model->linker->all_tracks) {
    EXPECT_EQ(track->status, 2);
    EXPECT_LT(tirn::kit::PointErrorRelative(*track, exact.truth), 1e-6);
  }

  TwoFrameScene noisy(60, 0.5, 6);  // a wider baseline: frames 0 and 5
  CaptureStdout([&] { TriangulateNewPoints(noisy.model.model.get(), 0, 5, noisy.Pose(0), noisy.Pose(5)); });
  double sum = 0.0;
  for (MatchSet* track : noisy.model->linker->all_tracks)
    sum += tirn::kit::PointErrorRelative(*track, noisy.truth);
  EXPECT_LT(sum / 60.0, 0.01);
}

// The error TriangulateNewPoints computes for the point it set, with the frames' current focal
// lengths: the same formula in the same order, so that the cap can be met exactly.
double NewPointError(TwoFrameScene& scene, const MatchSet& track) {
  double squares = 0.0;
  for (int i = 0; i < 2; ++i) {
    const VideoFrame* f = scene.frame(i);
    const FeaturePoint& feature = f->features[track.GetFeatureIndex(i)];
    const Vec3 q = f->pose.topRows<3>() * track.GetPoint().homogeneous();
    const Vec2 e = (Vec2(q[0] / q[2], q[1] / q[2]) - Vec2(feature.normalized_x, feature.normalized_y))
                       .cwiseProduct(Vec2(std::fabs(f->focal_scale * f->K(0, 0)),
                                          std::fabs(f->focal_scale * f->K(1, 1))));
    squares += e.squaredNorm();
  }
  return std::sqrt(squares / 2.0);
}

TEST(TriangulateNewPoints, AnErrorOfExactlyNineIsKeptAboveItTheTrackIsAnOutlierButStillCounted) {
  TwoFrameScene scene(1);
  MatchSet* track = scene.track(0);
  scene.frame(0)->features[0].normalized_y += 0.002;  // an inconsistent pair
  CaptureStdout([&] { TriangulateNewPoints(scene.model.model.get(), 0, 1, scene.Pose(0), scene.Pose(1)); });
  // Scale the pixel unit (normalised coordinates stay) until the error is exactly 9.0.
  const double unit_error = NewPointError(scene, *track) / std::fabs(scene.frame(0)->K(0, 0));
  auto set_focal = [&](double f) {
    for (int i = 0; i < 2; ++i) scene.frame(i)->K(0, 0) = scene.frame(i)->K(1, 1) = f;
  };
  double focal = 9.0 / unit_error;
  set_focal(focal);
  for (int step = 0; step < 200 && NewPointError(scene, *track) != 9.0; ++step) {
    focal = std::nextafter(focal, NewPointError(scene, *track) < 9.0 ? 1e9 : 0.0);
    set_focal(focal);
  }
  ASSERT_EQ(NewPointError(scene, *track), 9.0);

  struct Case {
    double error;
    int32_t status;
    const char* printed;
  };
  for (const Case& c : {Case{9.0, 2, "\nnew 3dpoints count=1,RMSE:9.0000000\n"},
                        Case{9.0001, 3, "9.000100\t\nnew 3dpoints count=1,RMSE:9.0001000\n"}}) {
    set_focal(focal * c.error / 9.0);
    track->status = -1;
    const std::string out = CaptureStdout(
        [&] { TriangulateNewPoints(scene.model.model.get(), 0, 1, scene.Pose(0), scene.Pose(1)); });
    EXPECT_EQ(track->status, c.status) << c.error;
    EXPECT_EQ(out, c.printed);
  }
}

TEST(TriangulateNewPoints, PointsAlreadyKnownStayManualOutliersAreTriangulatedAgain) {
  TwoFrameScene scene(3);
  MatchSet* adjusted = scene.track(0);
  MatchSet* outlier = scene.track(1);
  adjusted->SetPoint(Vec3(1, 1, 1), 1);
  outlier->SetPoint(Vec3(2, 2, 2), 3);
  MatchSet* manual_outlier = scene.AddManualCopy(*scene.track(2));
  manual_outlier->SetPoint(Vec3(3, 3, 3), 3);
  MatchSet* manual_adjusted = scene.AddManualCopy(*scene.track(2));
  manual_adjusted->SetPoint(Vec3(4, 4, 4), 1);
  const std::string out = CaptureStdout(
      [&] { TriangulateNewPoints(scene.model.model.get(), 0, 1, scene.Pose(0), scene.Pose(1)); });
  EXPECT_EQ(adjusted->GetPoint(), Vec3(1, 1, 1));
  EXPECT_EQ(outlier->GetPoint(), Vec3(2, 2, 2));
  EXPECT_EQ(outlier->status, 3);
  EXPECT_EQ(manual_adjusted->GetPoint(), Vec3(4, 4, 4));
  EXPECT_EQ(manual_outlier->status, 2);
  EXPECT_LT((manual_outlier->GetPoint() - scene.track(2)->GetPoint()).norm(), 1e-6);
  EXPECT_EQ(out.substr(0, 22), "\nnew 3dpoints count=2,");  // track 2 and its manual copy
}

TEST(TriangulateNewPoints, TracksThatAreRejectedOrNotSeenInBothFramesAreSkipped) {
  TwoFrameScene scene(2);
  scene.track(0)->state = -1;
  // A frame paired with itself: both rays are one, which fixes no point, so nothing changes
  // instead of a wild point.
  const std::string out = CaptureStdout([&] {
    TriangulateNewPoints(scene.model.model.get(), 0, 0, scene.Pose(0), scene.Pose(0));
  });
  EXPECT_EQ(out, "\nnew 3dpoints count=0,RMSE:0.0000000\n");
  EXPECT_EQ(scene.track(0)->status, -1);
  EXPECT_EQ(scene.track(1)->status, -1);
}

TEST(TriangulateNewPointsHomography, TheRobustCutLeavesTheLargestTenthOutOfTheMean) {
  // With identity homographies the best plane point is the midpoint: error = half the separation.
  struct Case {
    std::string name;
    std::vector<double> errors;
    std::vector<int32_t> statuses;
    const char* printed;
  };
  const Case cases[] = {
      // n = 9 of 10: mean 1, threshold 4, so 5 is cut (with it in the mean the cut would be 5.6).
      {"ten", {1, 1, 1, 1, 1, 1, 1, 1, 1, 5}, {2, 2, 2, 2, 2, 2, 2, 2, 2, 3},
       "\nnew 3dpoints count=10,RMSE:1.000000\n"},
      {"one below the floor", {2.9}, {2}, "\nnew 3dpoints count=1,RMSE:2.900000\n"},
      {"one above the floor", {3.1}, {3}, "\nnew 3dpoints count=1,RMSE:0.000000\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::pair<Vec2, Vec2>> pixels;
    for (double e : c.errors) pixels.push_back({Vec2(100, 100), Vec2(100 + 2 * e, 100)});
    TwoFrameScene scene(pixels);
    const std::string out = CaptureStdout([&] {
      TriangulateNewPointsHomography(scene.model.model.get(), 0, 1, Mat3::Identity(), Mat3::Identity());
    });
    EXPECT_EQ(out, c.printed);
    for (size_t i = 0; i < c.errors.size(); ++i) {
      EXPECT_EQ(scene.track(i)->status, c.statuses[i]) << i;
      EXPECT_NEAR(scene.track(i)->X, 100 + c.errors[i], 1e-9);
      EXPECT_EQ(scene.track(i)->Z, 1.0);
    }
  }
}

TEST(TriangulateNewPointsHomography, ALockedOutlierKeepsItsStatusButLeavesTheError) {
  TwoFrameScene scene({{Vec2(100, 100), Vec2(102, 100)}, {Vec2(100, 100), Vec2(110, 100)}});
  scene.track(1)->locked = 1;
  const std::string out = CaptureStdout([&] {
    TriangulateNewPointsHomography(scene.model.model.get(), 0, 1, Mat3::Identity(), Mat3::Identity());
  });
  // n = 1: mean 1, threshold 4; the locked track at 5 keeps status 2 but is not in the RMSE.
  EXPECT_EQ(scene.track(1)->status, 2);
  EXPECT_EQ(out, "\nnew 3dpoints count=2,RMSE:1.000000\n");
}

TEST(TriangulateNewPointsRotation, DirectionsFromTwoRotationsAndTheCapOnTheirError) {
  TwoFrameScene scene(2);
  const Mat3 ra = Mat3::Identity(), rb = tirn::RotationFromEulerZYX(0.0, 0.05, 0.0);
  const Vec3 direction(0.1, -0.05, 1.0);
  FeaturePoint* a[2] = {&scene.frame(0)->features[0], &scene.frame(0)->features[1]};
  FeaturePoint* b[2] = {&scene.frame(1)->features[0], &scene.frame(1)->features[1]};
  for (int i = 0; i < 2; ++i) {
    const Vec2 pa = (ra * direction).hnormalized(), pb = (rb * direction).hnormalized();
    a[i]->normalized_x = pa.x();
    a[i]->normalized_y = pa.y();
    b[i]->normalized_x = pb.x();
    b[i]->normalized_y = pb.y();
  }
  a[1]->normalized_x += 30.0;  // an error of 30 / sqrt(2) / ... above 10 in normalised units
  const std::string out = CaptureStdout(
      [&] { TriangulateNewPointsRotation(scene.model.model.get(), 0, 1, ra, rb); });
  EXPECT_LT((scene.track(0)->GetPoint() - direction).norm(), 1e-12);
  EXPECT_EQ(scene.track(0)->status, 2);
  EXPECT_EQ(scene.track(1)->status, 3);
  EXPECT_NE(out.find("\t\nnew 3dpoints count=2,RMSE:0.000000\n"), std::string::npos) << out;
}

TEST(TriangulateNewPointsRelative, PointsInTheWorldAndCountsOfValidAndSetTracks) {
  TwoFrameScene scene(4);
  scene.track(0)->SetPoint(Vec3(9, 9, 9), 1);  // valid but kept
  Mat4 relative;
  scene.model->UpdateInversePoses();
  scene.model->GetRelativePose(0, 1, relative);
  const std::string out = CaptureStdout(
      [&] { EXPECT_EQ(TriangulateNewPointsRelative(scene.model.model.get(), 0, 1, relative), 3); });
  EXPECT_EQ(out.substr(0, 35), "validNum=4,calculateNum=3,avgError=");
  EXPECT_EQ(scene.track(0)->GetPoint(), Vec3(9, 9, 9));
  for (size_t i = 1; i < 4; ++i) {
    EXPECT_EQ(scene.track(i)->status, 2);
    EXPECT_LT(tirn::kit::PointErrorRelative(*scene.track(i), scene.truth), 1e-6);
  }
  // Nothing set: no summary line.
  for (size_t i = 1; i < 4; ++i) scene.track(i)->status = 1;
  EXPECT_EQ(CaptureStdout([&] { TriangulateNewPointsRelative(scene.model.model.get(), 0, 1, relative); }), "");
}

TEST(TriangulateNewPointsPairHomography, PlanePointsMappedIntoTheReferencePicture) {
  TwoFrameScene scene({{Vec2(100, 50), Vec2(105, 50)}});
  Mat3 shift = Mat3::Identity();
  shift(0, 2) = 5.0;
  scene.frame(0)->accumulated_transform(1, 2) = 20.0;  // reference pixels -> A's pixels
  const std::string out = CaptureStdout(
      [&] { TriangulateNewPointsPairHomography(scene.model.model.get(), 0, 1, shift); });
  EXPECT_EQ(out, "\nnew 3dpoints count=1,RMS:0.000000\n");
  EXPECT_LT((scene.track(0)->GetPoint() - Vec3(100, 30, 1)).norm(), 1e-9);
  EXPECT_EQ(scene.track(0)->status, 2);
}

TEST(TwoViewReprojectionError, ScalesEachViewByItsOwnFactor) {
  // 0.01 off in A (scale 100: 1 px), 0.02 off in B (scale 50: 1 px).
  EXPECT_DOUBLE_EQ(TwoViewReprojectionError(Vec3(0.02, 0, 2), Vec2(0, 0), Vec3(0, 0.06, 3), Vec2(0, 0),
                                            100.0, 50.0),
                   1.0);
}

TEST(FindNeighbourKeyFrames, NearestOnEachSide) {
  struct Case {
    std::vector<int32_t> keys;
    int32_t frame, next, previous;
  };
  const Case cases[] = {
      {{0, 10, 20}, 10, 20, 0},  // the frame itself is ignored
      {{0, 10, 20}, 25, -1, 20},
      {{0, 10, 20}, -5, 0, -1},
      {{30, 0, 20, 10}, 15, 20, 10},  // list order does not matter
      {{12, 12, 8}, 10, 12, 8},
      {{}, 3, -1, -1},
      {{2000000}, 0, -1, -1},  // a million frames away or more is never a neighbour
  };
  for (const Case& c : cases) {
    int32_t next = 99, previous = 99;
    FindNeighbourKeyFrames(c.keys, c.frame, next, previous);
    EXPECT_EQ(next, c.next) << c.frame;
    EXPECT_EQ(previous, c.previous) << c.frame;
  }
}

}  // namespace
