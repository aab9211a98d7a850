// The single-frame pose cost and fit: exact derivatives, the outlier passes, the marking, and the
// starting angles at the gimbal lock.
#include "pose/pose_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <string>
#include <unordered_set>

#include "estimation/camera_matrix.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/residuals_pose.h"
#include "support/capture_output.h"
#include "support/derivative_check.h"
#include "support/geometry_fixtures.h"
#include "support/solve_scenes.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;
using tirn::VecX;
using tirn::test::CaptureStdout;

VecX PoseVector(double ax, double ay, double az, double tx, double ty, double tz) {
  VecX x(6);
  x << ax, ay, az, tx, ty, tz;
  return x;
}

// Features seeing points in front of the pose x, observed exactly.
struct PoseCostFixture {
  tirn::testing::FeatureStore store;
  ZRTSolution_Known3DExpress cost;

  PoseCostFixture(const VecX& x, int count) {
    const Mat3 R = tirn::RotationFromEulerZYX(x[0], x[1], x[2]);
    for (int i = 0; i < count; ++i) {
      const Vec3 point(0.3 * i - 1.0, 0.2 * (i % 3) - 0.2, 6.0 + 0.5 * (i % 4));
      const Vec3 c = R * point + x.tail<3>();
      cost.AddObservation(store.AddTrackedFeature(0, 0, point, c.x() / c.z(), c.y() / c.z()));
    }
  }
};

TEST(ZRTSolutionKnown3D, ZeroAtTheTruePoseAndExactDerivativesAwayFromIt) {
  const VecX truth = PoseVector(0.1, -0.3, 0.25, 0.2, -0.1, 0.5);
  PoseCostFixture f(truth, 8);
  EXPECT_LT(f.cost.Value(truth), 1e-28);
  VecX g;  // length 0 comes back with length 6
  f.cost.Gradient(truth, g);
  ASSERT_EQ(g.size(), 6);
  EXPECT_LT(g.norm(), 1e-13);

  // Away from the solution the residual terms make the Hessian differ from 2 J^T J, so a
  // Gauss-Newton Hessian fails this check.
  const VecX away = PoseVector(0.3, -0.1, 0.0, 0.6, 0.2, 0.1);
  ASSERT_GT(f.cost.Value(away), 1e-3);
  EXPECT_TRUE(tirn::CheckCostDerivatives(f.cost, away, 1e-6, 1e-6));

  VecX long_gradient = VecX::Constant(9, 5.0);
  f.cost.Gradient(away, long_gradient);
  EXPECT_EQ(long_gradient.size(), 6);
  tirn::MatX h = tirn::MatX::Constant(8, 8, 99.0);
  f.cost.Hessian(away, h);
  EXPECT_EQ(h(7, 7), 99.0);
  EXPECT_EQ(h(6, 0), 99.0);
  EXPECT_NE(h(0, 0), 99.0);
  const tirn::MatX block = h.topLeftCorner(6, 6);
  EXPECT_EQ(block, block.transpose());
}

TEST(ZRTSolutionKnown3D, ValueIsTheSumOfSquaredNormalisedResidualsOfRzRyRx) {
  tirn::testing::FeatureStore store;
  ZRTSolution_Known3DExpress cost;
  const Vec3 point(0.5, -0.25, 4.0);
  cost.AddObservation(store.AddTrackedFeature(0, 0, point, 0.1, -0.2));
  const VecX x = PoseVector(0.2, 0.4, -0.6, 0.1, 0.2, 0.3);
  Mat3 rx, ry, rz;
  rx << 1, 0, 0, 0, std::cos(0.2), -std::sin(0.2), 0, std::sin(0.2), std::cos(0.2);
  ry << std::cos(0.4), 0, std::sin(0.4), 0, 1, 0, -std::sin(0.4), 0, std::cos(0.4);
  rz << std::cos(-0.6), -std::sin(-0.6), 0, std::sin(-0.6), std::cos(-0.6), 0, 0, 0, 1;
  const Vec3 c = rz * ry * rx * point + Vec3(0.1, 0.2, 0.3);
  const double ex = c.x() / c.z() - 0.1, ey = c.y() / c.z() + 0.2;
  EXPECT_NEAR(cost.Value(x), ex * ex + ey * ey, 1e-15);
}

TEST(ZRTSolutionKnown3D, RemoveOutliersKeepsErrorsUpToTheThresholdInOrder) {
  // Points on the optical axis of the identity pose project to (0, 0); the feature's normalised
  // position is then its error.
  tirn::testing::FeatureStore store;
  ZRTSolution_Known3DExpress cost;
  const double errors[] = {0.25, 1.0, 0.5, std::nan("")};
  for (double e : errors) cost.AddObservation(store.AddTrackedFeature(0, 0, Vec3(0, 0, 5), e, 0.0));
  const VecX identity = VecX::Zero(6);
  EXPECT_EQ(cost.RemoveOutliers(identity, 1.0, 10.0), 1);  // only the error that is not a number
  EXPECT_EQ(cost.ObservationCount(), 3);
  EXPECT_EQ(cost.RemoveOutliers(identity, 2.0, 1.0), 1);  // pixel errors 0.5, 2, 1: 2 goes
  EXPECT_EQ(cost.ObservationCount(), 2);
  EXPECT_EQ(cost.RemoveOutliers(identity, 2.0, 1.0), 0);
  EXPECT_NEAR(cost.Value(identity), 0.25 * 0.25 + 0.5 * 0.5, 1e-15);
}

// Kit frames with true poses and points; frame 1 is fitted.
struct PoseFitScene : tirn::kit::PointCloudModel {
  PoseFitScene(int points, double noise_px, double outliers)
      : PointCloudModel(tirn::kit::OrbitPointCloud(points, 3, 10.0, noise_px, outliers),
                        {.true_poses = true, .true_points = true}) {}
  VideoFrame* frame() { return PointCloudModel::frame(1); }
};

TEST(OptimizeFramePose, ReturnsTheTruePoseFromNearbyAndLeavesTheInversePose) {
  PoseFitScene scene(40, 0.0, 0.0);
  const Mat4 truth = scene.frame()->pose;
  const Mat4 stale_inverse = scene.frame()->inverse_pose;
  Mat4 pose = truth;
  pose.topLeftCorner<3, 3>() = tirn::RotationFromEulerZYX(0.02, -0.03, 0.01) * pose.topLeftCorner<3, 3>();
  pose(0, 3) += 0.2;
  double error = -1.0;
  const std::string out =
      CaptureStdout([&] { error = OptimizeFramePose(scene.model.get(), 1, pose, false, 4.0, 20); });
  EXPECT_LT(error, 1e-3);  // float observations
  EXPECT_LT((pose - truth).cwiseAbs().maxCoeff(), 1e-7);
  EXPECT_EQ(scene.frame()->pose, pose);
  EXPECT_EQ(scene.frame()->inverse_pose, stale_inverse);
  EXPECT_EQ(out.substr(0, 9), "no:1 bef:");
  EXPECT_NE(out.find(" count:40 aft:"), std::string::npos) << out;
  EXPECT_EQ(out.back(), ' ');  // no line end without the outlier passes
}

TEST(OptimizeFramePose, AtMostTwoRemovalPassesThenMarksTheAutomaticTracks) {
  // Three gross errors of 3000, 300 and 30 pixels among 100 good observations: each pass drops
  // only the largest left, so a third pass would still find the 30-pixel one. The fit stops after
  // two; the marking at 5 x the final RMSE then catches it.
  PoseFitScene scene(100, 0.5, 0.0);
  const double offsets[] = {3000.0, 300.0, 30.0};
  for (int i = 0; i < 3; ++i) scene.frame()->features[i].x += offsets[i];
  // A manual copy of a track counts in the fit; statuses 3 and -1 and features without a track
  // do not.
  scene.model->linker->all_tracks[10]->status = 3;
  scene.model->linker->all_tracks[11]->status = -1;
  scene.frame()->features[12].track = nullptr;
  auto* manual = new ManualMatchSet(scene.model.get());
  manual->AddObservation(*scene.model->linker->all_tracks[20]->GetObservation(1));
  manual->SetPoint(scene.model->linker->all_tracks[20]->GetPoint(), 1);
  scene.model->manual_tracks.push_back(manual);
  scene.model->RebuildManualFeatures();
  scene.frame()->UpdateNormalizedCoordinates();

  Mat4 pose = scene.frame()->pose;
  double error = -1.0;
  const std::string out =
      CaptureStdout([&] { error = OptimizeFramePose(scene.model.get(), 1, pose, true, 5.0, 5); });
  EXPECT_NE(out.find(" count:98 "), std::string::npos) << out;  // 97 automatic and 1 manual
  EXPECT_NE(out.find("count:97 again:"), std::string::npos) << out;
  EXPECT_NE(out.find("count:96 again:"), std::string::npos) << out;
  const size_t line_end = out.find('\n');
  ASSERT_NE(line_end, std::string::npos);
  EXPECT_EQ(out.find("again:", out.find("count:96 again:") + 15), std::string::npos);
  EXPECT_EQ(out.substr(line_end + 1, 9), "outlier: ");
  EXPECT_EQ(out.back(), ' ');
  // The 30-pixel observation is still in the fit: sqrt((30^2 + 95 x 0.5) / 96) is about 3.1.
  EXPECT_GT(error, 2.5);
  EXPECT_LT(error, 3.7);
  for (int i = 0; i < 3; ++i) EXPECT_EQ(scene.frame()->features[i].track->status, 3) << i;
  EXPECT_EQ(manual->status, 1);  // marking looks at the automatic features only
}

TEST(OptimizeFramePose, AtTheGimbalLockStartsFromTheRecomposedAnglesAndAFrameWithoutPointsKeepsThem) {
  PoseFitScene scene(5, 0.0, 0.0);
  scene.frame()->features.clear();
  const Mat3 locked = tirn::RotationFromEulerZYX(0.3, std::numbers::pi / 2, 0.5);
  ASSERT_EQ(locked(2, 0), -1.0);
  Mat4 pose = MakePoseFromRT(locked, Vec3(1, 2, 3));
  double error = 0.0;
  CaptureStdout([&] { error = OptimizeFramePose(scene.model.get(), 1, pose, true, 5.0, 5); });
  EXPECT_TRUE(std::isnan(error));
  // Only x - z is determined at the lock: ax = 0 with az taking the whole turn rebuilds R.
  EXPECT_LT((GetPoseRotation(pose) - locked).cwiseAbs().maxCoeff(), 1e-15);
  EXPECT_EQ(GetPoseTranslation(pose), Vec3(1, 2, 3));
  const Vec3 angles = tirn::EulerZYXFromRotation(GetPoseRotation(pose));
  EXPECT_EQ(angles.x(), 0.0);
  EXPECT_EQ(angles.y(), std::numbers::pi / 2);
}

// Points moved along frame 0's rays to a third of their depth still fit frame 0, as points placed
// by key frames that share one centre fit those key frames; from another centre they are off.
TEST(OptimizeFramePose, LeavesOutTheTracksItIsToldWhileEnoughRemainAndStillMarksThem) {
  PoseFitScene scene(60, 0.0, 0.0);
  const Mat4 truth = scene.frame()->pose;
  const Mat4 pose0 = scene.model->GetFrame(0)->pose;
  const Vec3 centre0 = -GetPoseRotation(pose0).transpose() * GetPoseTranslation(pose0);
  std::unordered_set<const MatchSet*> spoiled;
  for (int i = 0; i < 24; ++i) {
    MatchSet* track = scene.model->linker->all_tracks[static_cast<size_t>(i)];
    track->SetPoint(centre0 + (track->GetPoint() - centre0) / 3.0, 1);
    spoiled.insert(track);
  }
  auto centre_error = [&](const Mat4& pose) {
    const Vec3 centre = -GetPoseRotation(pose).transpose() * GetPoseTranslation(pose);
    const Vec3 true_centre = -GetPoseRotation(truth).transpose() * GetPoseTranslation(truth);
    return (centre - true_centre).norm() / (true_centre - centre0).norm();
  };
  struct Case {
    const char* name;
    bool leave_out;
    int left_in;  // tracks left in the frame besides the 24 spoiled ones
    bool right;
  };
  const Case cases[] = {
      {"all tracks", false, 36, false},
      {"the spoiled ones left out", true, 36, true},
      {"too few left: all are used", true, tirn::kLeastObservationsLeftIn - 1, false},
      {"the spoiled ones the majority: all are used", true, 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    for (size_t i = 24; i < scene.frame()->features.size(); ++i) {
      MatchSet* track = scene.frame()->features[i].track;
      track->status = static_cast<int>(i) < 24 + c.left_in ? 1 : -1;
    }
    tirn::HeldBackMarks held;
    if (c.leave_out) held.LeaveOut(&spoiled);
    Mat4 pose = truth;
    CaptureStdout([&] { OptimizeFramePose(scene.model.get(), 1, pose, true, 3.0, 20, &held); });
    if (c.right) {
      EXPECT_LT(centre_error(pose), 1e-6);
      // The fit leaves them out; its marking, at the right pose, holds every one of them.
      for (const MatchSet* track : spoiled) EXPECT_TRUE(held.Holds(track));
    } else {
      EXPECT_GT(centre_error(pose), 0.01);
    }
  }
}

}  // namespace
