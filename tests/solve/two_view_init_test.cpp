// The two-view start: relative pose of two kit frames against the truth with noise and outlier
// tracks, the choice among optimizer starts, and the fundamental-matrix outlier test with too
// few pairs, locked tracks and malformed manual features.
#include "solve/two_view_init.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>
#include <string>

#include "bundle/global_adjustment.h"
#include "estimation/camera_matrix.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/triangulation_new_points.h"
#include "solve/residuals_epipolar.h"
#include "support/capture_output.h"
#include "support/geometry_fixtures.h"
#include "support/perturbed_scene.h"
#include "support/solve_scenes.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::MatX;
using tirn::Vec3;
using tirn::VecX;
using tirn::test::CaptureStdout;

// Frames 0 and `last` of a kit orbit whose cameras sit about 1.18 degrees apart per frame.
struct TwoViewScene : tirn::kit::PointCloudModel {
  TwoViewScene(int points, int last, double noise_px, double outliers, uint64_t seed = 1)
      : PointCloudModel(CloudSetup(points, last, noise_px, outliers, seed), {}) {}

  static tirn::kit::PointCloudSetup CloudSetup(int points, int last, double noise_px, double outliers,
                                        uint64_t seed) {
    tirn::kit::PointCloudSetup setup =
        tirn::kit::OrbitPointCloud(points, last + 1, 1.18 * last, noise_px, outliers);
    setup.tracks.seed = seed;
    return setup;
  }
};

// Two cameras of the kit's textured set on an orbit 42.6 degrees apart (20 frames of the orbit
// preset), 300 tracks seen in both, with noise and outlier tracks.
struct TexturedTwoViewScene {
  CameraMotion model;
  tirn::kit::ModelTruth truth;

  TexturedTwoViewScene(double noise_px, double outliers, uint64_t seed) {
    tirn::kit::PathSpec path;
    path.frames = 2;
    path.start_deg = -50.0;
    path.sweep_deg = 42.6;
    tirn::kit::SceneSpec set;
    set.point_spacing = 0.4;  // denser than the presets, for 300 points seen by both cameras
    const tirn::kit::SyntheticSequence sequence =
        tirn::kit::MakeSequence(set, path, tirn::kit::Intrinsics());
    tirn::kit::TrackOptions options;
    options.noise_px = noise_px;
    options.outlier_fraction = outliers;
    options.seed = seed;
    std::vector<tirn::kit::SyntheticTrack> shared;
    for (tirn::kit::SyntheticTrack& track : tirn::kit::MakeTracks(sequence.scene, sequence.cameras, options))
      if (track.observations.size() == 2 && shared.size() < 300) shared.push_back(std::move(track));
    tirn::kit::PopulateModel(sequence, shared, {}, &model, &truth);
  }

  Mat3 TrueRotation() const { return truth.cameras[1].R * truth.cameras[0].R.transpose(); }
  Vec3 TrueTranslation() const { return truth.cameras[1].t - TrueRotation() * truth.cameras[0].t; }
};

double AngleDeg(const Vec3& a, const Vec3& b) {
  return std::acos(std::min(1.0, a.normalized().dot(b.normalized()))) * 180.0 / M_PI;
}

TEST(InitTwoViewPose, ReachesTheBestTwoViewPoseOfOrbitFramesAndMarksOutlierTracks) {
  int planted = 0, marked = 0;
  for (uint64_t seed : {1, 2, 3}) {
    SCOPED_TRACE(seed);
    TexturedTwoViewScene scene(0.5, 0.1, seed);
    const std::string out = CaptureStdout([&] { InitTwoViewPose(&scene.model, 0, 1); });
    EXPECT_EQ(out.substr(0, 14), "pair size:300\n");
    EXPECT_NE(out.find("MinValue:"), std::string::npos);
    const VideoFrame* frame = scene.model.GetFrame(1);
    const Mat3 R = frame->GetRotation();
    const Vec3 t = frame->GetTranslation();
    EXPECT_TRUE(scene.model.GetFrame(0)->pose.isIdentity(0.0));
    // With 0.5 pixels of noise two views of this set fix the rotation to 0.03 to 0.3 degrees at
    // best (the scatter of the adjustment started from the truth below).
    EXPECT_LT(tirn::kit::RotationAngleDeg(R * scene.TrueRotation().transpose()), 0.5);
    EXPECT_LT(AngleDeg(t, scene.TrueTranslation()), 1.0);

    int with_points = 0, in_front = 0;
    for (const MatchSet* track : scene.model.linker->all_tracks) {
      if (scene.truth.track_outliers[track->index]) {
        ++planted;
        marked += track->status == 3;
      } else if (track->HasPoint()) {
        ++with_points;
        in_front += (R * track->GetPoint() + t).z() > 0.0 && track->Z > 0.0;
      }
    }
    EXPECT_GE(with_points, 250);
    EXPECT_EQ(in_front, with_points);

    // The adjustment started from the true pose ends where the two-view start did: the start
    // reached the best pose the data allow.
    Mat4 from_truth = Mat4::Identity();
    from_truth.topLeftCorner<3, 3>() = scene.TrueRotation();
    from_truth.block<3, 1>(0, 3) = scene.TrueTranslation().normalized() * t.norm();
    scene.model.GetFrame(1)->pose = from_truth;
    for (MatchSet* track : scene.model.linker->all_tracks)
      if (track->status != 3) track->status = -1;
    CaptureStdout([&] {
      TriangulateNewPointsRelative(&scene.model, 0, 1, from_truth);
      GlobalBundleAdjustFocalKnown(&scene.model, {0, 1}, false, 20);
    });
    EXPECT_LT(tirn::kit::RotationAngleDeg(frame->GetRotation() * R.transpose()), 0.01);
  }
  // An outlier moved along its epipolar line fits both views; the rest are caught.
  EXPECT_GE(marked, 0.9 * planted);
}

TEST(InitTwoViewPose, ATranslationTheCostCannotSignIsTurnedToPutTheSceneInFront) {
  // Trucking left: the first start (1, 0, 0) ends on -t, which puts every point behind both
  // cameras unless the sign is chosen by the depths.
  tirn::kit::PointCloudSetup setup = tirn::kit::OrbitPointCloud(120, 2, 0.0, 0.0, 0.0);
  setup.path.kind = tirn::kit::PathKind::kTruck;
  setup.path.start = Vec3(1.0, 2.0, 9.0);
  setup.path.end = Vec3(-1.0, 2.0, 9.0);
  tirn::kit::PointCloudModel scene(setup, {});
  CaptureStdout([&] { InitTwoViewPose(scene.model.get(), 0, 1); });
  const Vec3 true_t = scene.truth.cameras[1].t - scene.truth.cameras[1].R *
                                                     scene.truth.cameras[0].R.transpose() *
                                                     scene.truth.cameras[0].t;
  EXPECT_GT(scene.frame(1)->GetTranslation().normalized().dot(true_t.normalized()), 0.999);
  for (const MatchSet* track : scene.tracks()) {
    if (track->HasPoint()) EXPECT_GT(track->Z, 0.0);
  }
}

// Frames 0 and 8 of the kit's 20-frame zoom ramp, each frame's true focal length as its focal
// scale, 300 tracks with 0.5 pixel noise. Every third track is locked, so the fundamental-matrix
// test cannot mark it, is moved by 25 pixels in frame 8 and is either too short (state -1) or an
// outlier (status 3): only the focal-variable start's choice of tracks keeps it out of the fit.
TEST(InitTwoViewPoseFocalVariable, RecoversThePoseBetweenZoomedFramesWithoutTracksItMayNotUse) {
  tirn::kit::PerturbedSceneOptions options = tirn::kit::TrueStartOptions();
  options.preset = "zoom-ramp";
  options.frames = 20;
  options.noise_px = 0.5;
  options.focal = tirn::kit::StartFocal::kPerFrame;
  options.focal_error = 1.0;
  tirn::kit::PerturbedScene scene = tirn::kit::MakePerturbedScene(options);
  CameraMotion& model = *scene.model;
  const int32_t j = 8;
  VideoFrame* b = model.GetFrame(j);
  ASSERT_GT(std::fabs(b->focal_scale / model.GetFrame(0)->focal_scale - 1.0), 0.1);
  for (VideoFrame* frame : model.frames) frame->pose = Mat4::Identity();
  model.UpdateInversePoses();
  std::vector<MatchSet*> barred;
  for (MatchSet* track : model.linker->all_tracks) {
    track->status = -1;
    const int32_t m = track->GetFeatureIndex(j);
    if (track->index % 3 != 0 || m < 0 || track->GetFeatureIndex(0) < 0) continue;
    track->locked = 1;
    if (barred.size() % 2 == 0) {
      track->state = -1;
    } else {
      track->status = 3;
    }
    b->features[m].x += 25.0;
    b->features[m].y -= 15.0;
    barred.push_back(track);
  }
  b->UpdateNormalizedCoordinates();
  ASSERT_GE(barred.size(), 20u);

  int shared = 0;
  for (const MatchSet* track : model.linker->all_tracks)
    shared += track->GetFeatureIndex(0) >= 0 && track->GetFeatureIndex(j) >= 0;
  const std::string out = CaptureStdout([&] { InitTwoViewPoseFocalVariable(&model, 0, j); });
  // The epipolar fit itself, before the adjustment: its pairs leave the barred tracks out (and
  // those the fundamental-matrix test marks), and its rotation is already close.
  const size_t after = out.find("1after\tx:");
  ASSERT_NE(after, std::string::npos);
  double x[6];
  int pairs = 0;
  ASSERT_EQ(std::sscanf(out.c_str() + after, "1after\tx:%lf %lf %lf %lf %lf %lf\npoint number:%d",
                        &x[0], &x[1], &x[2], &x[3], &x[4], &x[5], &pairs),
            7);
  EXPECT_LE(pairs, shared - static_cast<int>(barred.size()));
  EXPECT_GE(pairs, (shared - static_cast<int>(barred.size())) * 8 / 10);
  const tirn::kit::Camera& c0 = scene.truth.cameras[0];
  const tirn::kit::Camera& cj = scene.truth.cameras[j];
  const Mat3 true_rotation = cj.R * c0.R.transpose();
  const Vec3 true_translation = cj.t - true_rotation * c0.t;
  EXPECT_LT(tirn::kit::RotationAngleDeg(tirn::RotationFromEulerZYX(x[0], x[1], x[2]) *
                                       true_rotation.transpose()),
            0.3);
  EXPECT_TRUE(model.GetFrame(0)->pose.isIdentity(0.0));
  // Two views with a focal length each fix the turn loosely: their adjustment, run until its
  // steps settle, ends up to about 0.3 degrees off.
  EXPECT_LT(tirn::kit::RotationAngleDeg(b->GetRotation() * true_rotation.transpose()), 0.4);
  EXPECT_LT(AngleDeg(b->GetTranslation(), true_translation), 1.0);
  // A short track never gets a point; an outlier may be restored by the closing adjustment when
  // the two views happen to agree on it.
  for (const MatchSet* track : barred)
    if (track->state == -1) EXPECT_FALSE(track->HasPoint()) << track->index;
}

TEST(InitTwoViewPose, SkipsManualFeaturesWithoutATrackOrOutsideTheOtherFramesArray) {
  TwoViewScene scene(60, 10, 0.0, 0.0);
  VideoFrame* a = scene.frame(0);
  VideoFrame* b = scene.frame(10);
  auto* stray = new ManualMatchSet(scene.model.get());
  stray->AddObservation({0, 0, 100.0f, 100.0f, 0});
  stray->AddObservation({10, 5, 110.0f, 100.0f, 0});  // index 5 of an array of one
  scene.model->manual_tracks.push_back(stray);
  FeaturePoint untracked(50.0, 60.0);
  a->manual_features.push_back(untracked);
  FeaturePoint tracked(100.0, 100.0);
  tracked.track = stray;
  a->manual_features.push_back(tracked);
  b->manual_features.push_back(FeaturePoint(110.0, 100.0));
  std::string out;
  EXPECT_NO_FATAL_FAILURE(out = CaptureStdout([&] { InitTwoViewPose(scene.model.get(), 0, 10); }));
  EXPECT_NE(out.find("point number:60\n"), std::string::npos) << out;
}

// A cost that every start leaves where it is, at the same value.
class FlatCost : public ZAnyScaleFunction {
 public:
  double Value(const VecX&) override { return 2.5; }
  void Gradient(const VecX& x, VecX& out) override { out = VecX::Zero(x.size()); }
  void Hessian(const VecX& x, MatX& out) override { out.setIdentity(x.size(), x.size()); }
};

TEST(OptimizeFromStarts, KeepsTheFirstOfEqualCostsAndReturnsAUnitTranslation) {
  FlatCost cost;
  VecX a(6), b(6), c(6);
  a << 7.0, -8.0, 0.1, 0.0, 3.0, 4.0;
  b << 0.0, 0.0, 0.0, 1.0, 0.0, 0.0;
  c << 0.0, 0.0, 0.0, 0.0, 0.0, 1.0;
  VecX x;
  const std::string out = CaptureStdout([&] { x = OptimizeFromStarts(&cost, {a, b, c}, 10); });
  VecX expected(6);
  expected << 7.0, -8.0, 0.1, 0.0, 0.6, 0.8;  // angles as they are, not wrapped
  EXPECT_TRUE(x.isApprox(expected, 1e-15)) << x.transpose();
  const std::string first = "no:0\nx:7.000000 -8.000000 0.100000 0.000000 3.000000 4.000000\nMinValue:2.5000000000\n";
  EXPECT_EQ(out.substr(0, first.size()), first);
}

TEST(OptimizeFromStarts, KeepsTheStartWithTheLowestFinalCost) {
  TwoViewScene scene(40, 10, 0.0, 0.0);
  ZRTSolution_EpipolarExpress cost;
  for (size_t k = 0; k < scene.frame(0)->features.size(); ++k)
    cost.AddPair(&scene.frame(0)->features[k], &scene.frame(10)->features[k]);
  auto start = [](double tx, double ty, double tz) {
    VecX x(6);
    x << 0.0, 0.0, 0.0, tx, ty, tz;
    return x;
  };
  VecX x;
  CaptureStdout([&] { x = OptimizeFromStarts(&cost, {start(0, 1, 0), start(1, 0, 0)}, 60); });
  EXPECT_NEAR(x.tail<3>().norm(), 1.0, 1e-12);
  EXPECT_LT(cost.Value(x), 1e-12);
}

// Pairs of frames 0 and 10 of a kit scene: consistent ones and some moved far off their lines.
struct FundamentalScene : TwoViewScene {
  std::vector<FeatureCorrespondence> pairs;
  explicit FundamentalScene(double outliers) : TwoViewScene(80, 10, 0.3, outliers) {
    model->GetCorrespondences(0, 10, pairs);
  }
};

TEST(RemoveFundamentalOutliers, MarksTheRejectedTracksExceptLockedOnesAndKeepsThePairList) {
  FundamentalScene scene(0.2);
  MatchSet* locked = nullptr;
  for (MatchSet* track : scene.tracks())
    if (scene.truth.track_outliers[track->index] && !locked) locked = track;
  locked->locked = 1;
  const auto before = scene.pairs;
  FundmentalMatrix F;
  const std::string out = CaptureStdout([&] { F = RemoveFundamentalOutliers(scene.pairs, 2.0 / 560.0, 0.95); });
  ASSERT_EQ(scene.pairs.size(), before.size());
  for (size_t k = 0; k < before.size(); ++k) EXPECT_EQ(scene.pairs[k].first, before[k].first);
  int marked = 0;
  for (const MatchSet* track : scene.tracks()) {
    const bool planted = scene.truth.track_outliers[track->index];
    if (track->status == 3) {
      ++marked;
      EXPECT_TRUE(planted) << track->index;
    }
  }
  EXPECT_EQ(locked->status, -1);
  EXPECT_EQ(marked, 15);  // the 16 planted outliers less the locked one
  EXPECT_NE(out.find("outlierCount:16\n"), std::string::npos) << out;
  EXPECT_NE(out.find("prev count: 80\ncount: 64\n"), std::string::npos) << out;
  // The refined matrix explains the consistent pairs.
  for (const FeatureCorrespondence& p : scene.pairs) {
    if (p.first->track->status == 3 || p.first->track == locked) continue;
    const Vec3 x1(p.first->normalized_x, p.first->normalized_y, 1.0);
    const Vec3 x2(p.second->normalized_x, p.second->normalized_y, 1.0);
    const Vec3 line = F * x1;
    EXPECT_LT(std::fabs(x2.dot(line)) / line.head<2>().norm(), 3.0 / 560.0);
  }
}

TEST(RemoveFundamentalOutliers, WithTooFewPairsOrNoEstimateMarksNothingAndReturnsZero) {
  struct Case {
    const char* name;
    size_t pairs;
    bool collapse;  // every second feature on one point: no matrix fits
    const char* start;
  };
  const Case cases[] = {
      {"no pair", 0, false, "No fundamental matrix fits the 0 pairs"},
      {"seven pairs", 7, false, "point: "},
      {"no estimate", 40, true, "point: "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FundamentalScene scene(0.0);
    scene.pairs.resize(c.pairs);
    if (c.collapse) {
      for (FeatureCorrespondence& p : scene.pairs) {
        p.second->normalized_x = 0.1;
        p.second->normalized_y = 0.2;
        p.first->normalized_x = 0.3;
        p.first->normalized_y = -0.1;
      }
    }
    FundmentalMatrix F;
    const std::string out =
        CaptureStdout([&] { F = RemoveFundamentalOutliers(scene.pairs, 2.0 / 560.0, 0.95); });
    EXPECT_TRUE(F.isZero(0.0));
    EXPECT_EQ(out.rfind(c.start, 0), 0u) << out;
    EXPECT_NE(out.find("outlierCount:0\nprev count: " + std::to_string(c.pairs) + "\ncount: 0\n"),
              std::string::npos)
        << out;
    for (const MatchSet* track : scene.tracks()) EXPECT_NE(track->status, 3);
  }
}

}  // namespace
