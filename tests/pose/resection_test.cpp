// Resection of one frame from known points: accuracy against kit truth with noise and outliers,
// the RANSAC iteration count, locked tracks, refusals, and the relative variant.
#include "pose/resection.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "estimation/camera_matrix.h"
#include "estimation/insufficient_points.h"
#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/scripted_random.h"
#include "support/solve_scenes.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;
using tirn::test::CaptureStdout;

// Three kit frames, tracks with their true points; frame 1 starts unposed (identity).
struct ResectionScene : tirn::kit::PointCloudModel {
  ResectionScene(int points, double noise_px, double outliers)
      : PointCloudModel(tirn::kit::OrbitPointCloud(points, 3, 10.0, noise_px, outliers),
                        {.true_points = true}) {}
  VideoFrame* frame() { return PointCloudModel::frame(1); }
  const tirn::kit::Camera& true_camera() { return truth.cameras[1]; }
};

TEST(ResectFrame, PlacesAFrameFromScratchDespiteNoiseAndGrossOutliers) {
  ResectionScene scene(150, 1.0, 0.2);
  double error = 0.0;
  CaptureStdout([&] { error = ResectFrame(scene.model.get(), 1, 3.0); });
  const Mat3 R = scene.frame()->GetRotation();
  const Vec3 centre = -R.transpose() * scene.frame()->GetTranslation();
  EXPECT_LT(tirn::kit::RotationAngleDeg(R * scene.true_camera().R.transpose()), 0.1);
  EXPECT_LT((centre - scene.true_camera().Centre()).norm() / scene.truth.scene_size, 0.005);
  EXPECT_LT(error, 2.0);
  EXPECT_EQ(scene.frame()->focal_scale, 1.0);
  int planted = 0, caught = 0;
  for (const MatchSet* track : scene.model->linker->all_tracks) {
    if (!scene.truth.track_outliers[track->index]) continue;
    ++planted;
    if (track->status == 3) ++caught;
  }
  ASSERT_EQ(planted, 30);
  EXPECT_GE(caught, 27);
}

// A seeded generator that counts its draws.
class CountingRandom final : public tirn::RandomSource {
 public:
  explicit CountingRandom(uint32_t seed) : inner_(seed) {}
  int Next() override {
    ++draws;
    return inner_.Next();
  }
  void Seed(uint32_t seed) override { inner_.Seed(seed); }
  int draws = 0;

 private:
  tirn::Random15 inner_;
};

TEST(ResectFrame, PlacesTheFrameAmongOutliersAndRepeatsForASeed) {
  // 300 points, 1 px of noise and 60 gross outliers: every one of the 300 samples is drawn, and
  // the pose, the outliers caught and the draws repeat for a seed.
  struct Outcome {
    Mat4 pose;
    int draws = 0;
  };
  auto resect = [] {
    ResectionScene scene(300, 1.0, 0.2);
    CountingRandom random(7);
    tirn::ScopedProcessRandom scope(random);
    CaptureStdout([&] { ResectFrame(scene.model.get(), 1, 3.0); });
    const Mat3 R = scene.frame()->GetRotation();
    const Vec3 centre = -R.transpose() * scene.frame()->GetTranslation();
    EXPECT_LT(tirn::kit::RotationAngleDeg(R * scene.true_camera().R.transpose()), 0.15);
    EXPECT_LT((centre - scene.true_camera().Centre()).norm() / scene.truth.scene_size, 0.004);
    int planted = 0, caught = 0;
    for (const MatchSet* track : scene.model->linker->all_tracks) {
      if (!scene.truth.track_outliers[track->index]) continue;
      ++planted;
      caught += track->status == 3;
    }
    EXPECT_EQ(planted, 60);
    EXPECT_GE(caught, 58);
    return Outcome{scene.frame()->pose, random.draws};
  };
  const Outcome first = resect();
  const Outcome again = resect();
  EXPECT_GE(first.draws, 6 * 300);
  EXPECT_EQ(again.draws, first.draws);
  EXPECT_EQ(again.pose, first.pose);
}

TEST(ResectFrameRansac, RunsAtLeastThreeHundredIterationsAndOnePerCandidateAbove) {
  // Six spread draws give six distinct indices, so every iteration takes exactly six draws.
  struct Case {
    int candidates, iterations;
  };
  for (const Case& c : {Case{299, 300}, Case{300, 300}, Case{1000, 1000}}) {
    ResectionScene scene(c.candidates, 0.0, 0.0);
    tirn::testing::ScriptedRandom draws({0, 6553, 13107, 19660, 26214, 32767});
    tirn::ScopedProcessRandom scope(draws);
    CaptureStdout([&] { ResectFrameRansac(scene.model.get(), 1, 3.0); });
    EXPECT_EQ(draws.draws(), 6 * c.iterations) << c.candidates;
  }
}

TEST(ResectFrameRansac, WritesAProjectiveCameraAndKeepsLockedOutliersStatus) {
  ResectionScene scene(60, 0.5, 0.2);
  MatchSet* locked = nullptr;
  for (MatchSet* track : scene.model->linker->all_tracks)
    if (scene.truth.track_outliers[track->index] && !locked) locked = track;
  ASSERT_NE(locked, nullptr);
  locked->locked = 1;
  const std::string out = CaptureStdout([&] { ResectFrameRansac(scene.model.get(), 1, 3.0); });
  EXPECT_EQ(out.substr(0, 10), "points:60\t");
  EXPECT_NE(out.find("Remove 12 points"), std::string::npos) << out;  // the locked one included
  EXPECT_EQ(locked->status, 2);
  // The camera is K^-1-free: on normalised coordinates it is [R | t] up to scale.
  const tirn::kit::Camera& truth = scene.true_camera();
  Eigen::Matrix<double, 3, 4> expected;
  expected << truth.R, truth.t;
  const Eigen::Matrix<double, 3, 4> camera = scene.frame()->pose.topRows<3>();
  EXPECT_LT((camera / camera(2, 3) - expected / expected(2, 3)).cwiseAbs().maxCoeff(), 2e-3);
  EXPECT_EQ(scene.frame()->pose.row(3), Eigen::RowVector4d(0, 0, 0, 1));
}

bool ResectionThrows(ResectionScene& scene) {
  bool threw = false;
  CaptureStdout([&] {
    try {
      ResectFrame(scene.model.get(), 1, 3.0);
    } catch (const InsufficientPointsException&) {
      threw = true;
    }
  });
  return threw;
}

TEST(ResectFrame, RefusesTooFewPointsAndACameraWithoutAPoseLeavingTheFrame) {
  {
    ResectionScene scene(5, 0.0, 0.0);
    const Mat4 before = scene.frame()->pose;
    EXPECT_TRUE(ResectionThrows(scene));
    EXPECT_EQ(scene.frame()->pose, before);
  }
  {
    // Every track on one point: the fitted camera has a singular left block and no pose.
    ResectionScene scene(20, 0.0, 0.0);
    for (MatchSet* track : scene.model->linker->all_tracks) track->SetPoint(Vec3(0.5, 1.0, -0.5), 2);
    Mat4 before = Mat4::Identity();
    before(0, 3) = 4.0;
    scene.frame()->pose = before;
    EXPECT_TRUE(ResectionThrows(scene));
    EXPECT_EQ(scene.frame()->pose, before);
  }
}

TEST(ResectFrameRelativeRansac, ACorrectionOfTheCurrentPoseThatChangesNothingInTheModel) {
  // The inlier count depends on the samples drawn: start the process-wide sequence afresh so the
  // result does not depend on which tests ran before.
  tirn::SeedRand15(1);
  ResectionScene scene(80, 0.5, 0.1);
  scene.frame()->SetPose(scene.true_camera().R, scene.true_camera().t);
  const Mat4 pose = scene.frame()->pose;
  Mat4 correction = Mat4::Zero();
  double rmse = 0.0;
  const std::string out = CaptureStdout(
      [&] { rmse = ResectFrameRelativeRansac(scene.model.get(), 1, correction, 3.0); });
  EXPECT_EQ(out.substr(0, 5), "RMSE:");
  EXPECT_NE(out.find("\tgood points:72\n"), std::string::npos) << out;
  EXPECT_LT(rmse, 1.0);
  // At the true pose the correction is [I | 0] up to scale.
  const Eigen::Matrix<double, 3, 4> c = correction.topRows<3>() / correction(2, 2);
  EXPECT_LT((c.leftCols<3>() - Mat3::Identity()).cwiseAbs().maxCoeff(), 0.01);
  EXPECT_LT(c.col(3).norm() / scene.truth.scene_size, 0.005);
  EXPECT_EQ(scene.frame()->pose, pose);
  for (const MatchSet* track : scene.model->linker->all_tracks) EXPECT_EQ(track->status, 2);
}

}  // namespace
