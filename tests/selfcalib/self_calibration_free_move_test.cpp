// Free-move self-calibration: the calibration score of a key-frame triple on exact and on broken
// projective cameras, and the rules that turn the fit into the triple's figures.
#include "selfcalib/self_calibration_free_move.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "solve/key_frame_triple.h"
#include "support/capture_output.h"
#include "support/projective_scenes.h"
#include "support/solve_scenes.h"

namespace {

using tirn::Mat4;
using tirn::Vec3;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

// Three orbit frames 10 degrees apart, with their true poses and points.
tirn::kit::PointCloudModel TripleScene() {
  tirn::kit::ModelOptions options;
  options.true_poses = true;
  options.true_points = true;
  return tirn::kit::PointCloudModel(tirn::kit::OrbitPointCloud(40, 3, 20.0), options);
}

KeyFrameTriple TripleOf(const CameraMotion& model) {
  KeyFrameTriple triple;
  triple.frame1 = static_cast<CameraFrame*>(model.GetFrame(0));
  triple.frame2 = static_cast<CameraFrame*>(model.GetFrame(1));
  triple.frame3 = static_cast<CameraFrame*>(model.GetFrame(2));
  return triple;
}

TEST(CalibrateTriple, ExactProjectiveCamerasScoreOneWithAgreeingFocalLengths) {
  tirn::kit::PointCloudModel scene = TripleScene();
  CameraMotion& model = *scene.model;
  tirn::kit::ProjectiveStartOptions start;
  start.g = Vec3(0.02, -0.01, 0.04);
  start.scales = {2.5, -0.7};
  tirn::kit::MakeProjectiveStart(&model, {0, 1, 2}, start, nullptr);
  const Mat4 pose2 = model.GetFrame(1)->pose;

  KeyFrameTriple triple = TripleOf(model);
  const std::string out =
      tirn::test::CaptureStdout([&] { SelfCalibration_FreeMove::CalibrateTriple(&model, &triple); });
  EXPECT_NE(out.find("SelfCalib:0.000000\n"), std::string::npos) << out;
  EXPECT_NE(out.find("SelfCalib_Exp:1.000000\n"), std::string::npos) << out;
  EXPECT_EQ(out.rfind("calib:", 0), 0u) << out;
  EXPECT_NEAR(triple.calibration_confidence, 1.0, 1e-6);
  for (int i = 0; i < 3; ++i) {
    EXPECT_NEAR(triple.focal_lengths[i], model.fx, 1e-6 * model.fx) << i;
    EXPECT_NEAR(triple.focal_disagreements[i], 0.0, 1e-9) << i;
  }
  EXPECT_EQ(model.GetFrame(1)->pose, pose2);  // the model is only read
}

TEST(CalibrateTriple, ABrokenCameraIsScoredAtTheStartWithConfidenceZero) {
  tirn::kit::PointCloudModel scene = TripleScene();
  CameraMotion& model = *scene.model;
  tirn::kit::MakeProjectiveStart(&model, {0, 1, 2}, {}, nullptr);
  model.GetFrame(2)->pose(1, 1) = kNaN;

  KeyFrameTriple triple = TripleOf(model);
  tirn::test::CaptureStdout([&] { SelfCalibration_FreeMove::CalibrateTriple(&model, &triple); });
  EXPECT_EQ(triple.calibration_confidence, 0.0);
  EXPECT_EQ(triple.focal_lengths[0], model.fx);  // sqrt(x0) of the start
  for (double d : triple.focal_disagreements) EXPECT_EQ(d, 10.0);
}

TEST(CalibrateTriple, AFitEndingWithANegativeX0IsScoredAtTheStart) {
  // Cameras whose principal point lies far off the image centre, (8, 4) in normalised units: the
  // fit can only bring their images of the quadric near the model by a negative x0.
  tirn::kit::PointCloudModel scene = TripleScene();
  CameraMotion& model = *scene.model;
  tirn::kit::MakeProjectiveStart(&model, {0, 1, 2}, {}, nullptr);
  Mat4 offset = Mat4::Identity();
  offset(0, 2) = 8.0;
  offset(1, 2) = 4.0;
  for (int i : {1, 2}) model.GetFrame(i)->pose = offset * model.GetFrame(i)->pose;

  KeyFrameTriple triple = TripleOf(model);
  const std::string out =
      tirn::test::CaptureStdout([&] { SelfCalibration_FreeMove::CalibrateTriple(&model, &triple); });
  EXPECT_NE(out.find("f=560.000000\t"), std::string::npos) << out;
  EXPECT_EQ(triple.focal_lengths[0], model.fx);
  EXPECT_GE(triple.calibration_confidence, 0.0);
  EXPECT_LE(triple.calibration_confidence, 1.0);
  for (int i = 1; i < 3; ++i) EXPECT_GT(triple.focal_lengths[i], 2.0 * model.fx) << i;
}

TEST(CalibrateTriple, FocalEstimatesGiveDisagreementsOnlyWhenAllArePositive) {
  struct Case {
    double f[3];
    double pair12, pair23, pair13;
  };
  const Case cases[] = {
      {{1.0, 2.0, 1.0}, 0.75, 0.75, 0.0},
      {{1.0, 1.0, 1.0}, 0.0, 0.0, 0.0},
      {{1.0, 0.0, 1.0}, 10.0, 10.0, 10.0},
      {{-1.0, 1.0, 1.0}, 10.0, 10.0, 10.0},
      {{1.0, 1.0, kNaN}, 10.0, 10.0, 10.0},
  };
  for (const Case& c : cases) {
    KeyFrameTriple triple;
    tirn::StoreTripleFocalEstimates(c.f, 500.0, &triple);
    SCOPED_TRACE(testing::Message() << c.f[0] << " " << c.f[1] << " " << c.f[2]);
    EXPECT_DOUBLE_EQ(triple.focal_disagreements[KeyFrameTriple::kPair12], c.pair12);
    EXPECT_DOUBLE_EQ(triple.focal_disagreements[KeyFrameTriple::kPair23], c.pair23);
    EXPECT_DOUBLE_EQ(triple.focal_disagreements[KeyFrameTriple::kPair13], c.pair13);
    EXPECT_EQ(triple.focal_lengths[0], 500.0 * c.f[0]);  // stored even when not positive
  }
}

TEST(CalibrateTriple, ConfidenceFallsFromOneAndUsesTheRoundedDivisor) {
  EXPECT_EQ(tirn::TripleCalibrationConfidence(0.0), 1.0);
  double previous = 1.0;
  for (double v : {1e-8, 1e-4, 0.01, 0.1, 1.0, 10.0}) {
    const double confidence = tirn::TripleCalibrationConfidence(v);
    EXPECT_LT(confidence, previous) << v;
    EXPECT_GT(confidence, 0.0) << v;
    previous = confidence;
  }
  EXPECT_EQ(tirn::TripleCalibrationConfidence(kNaN), 0.0);
  EXPECT_EQ(tirn::TripleCalibrationConfidence(std::numeric_limits<double>::infinity()), 0.0);

  // The divisor is -(0.4 * 0.4) as doubles multiply it, not the double nearest -0.16; the two
  // give different scores.
  EXPECT_EQ(-(0.4 * 0.4), -0.16000000000000003);
  int differing = 0;
  for (double v : {0.3, 0.7, 1.1, 2.9, 5.3}) {
    const double expected = 0.1 * std::exp(v / -0.16000000000000003) / (std::sqrt(v * 0.5) + 0.1);
    const double nearest = 0.1 * std::exp(v / -0.16) / (std::sqrt(v * 0.5) + 0.1);
    EXPECT_EQ(tirn::TripleCalibrationConfidence(v), expected) << v;
    if (expected != nearest) ++differing;
  }
  EXPECT_GT(differing, 0);
}

}  // namespace
