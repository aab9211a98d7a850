// Rotating-camera self-calibration on kit pan key frames in homography form: rotations and
// directions from exact homographies of any scale, the focal factor from exact and from fitted
// homographies, the per-frame squares, and the fits that must change nothing.
#include "selfcalib/self_calibration_rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <limits>
#include <regex>
#include <string>
#include <vector>

#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/rotation_fit.h"
#include "support/capture_output.h"
#include "support/rotation_scene.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;
using tirn::test::CaptureStdout;

// 12 pan frames, 3.6 degrees apart: the keys span about 22 degrees.
const std::vector<int32_t> kKeys = {0, 2, 3, 4, 6};

struct PanKeys {
  CameraMotion model;
  tirn::kit::RotationScene scene;
  std::vector<Vec3> rays;  // per track, its true direction

  VideoFrame& frame(int32_t number) { return *model.GetFrame(number); }
  double RotationDifference(int32_t number) {
    return (frame(number).GetRotation() - scene.rotations[number]).norm();
  }
  double LargestRayError() {
    double largest = 0.0;
    for (size_t i = 0; i < rays.size(); ++i)
      largest = std::max(largest, (model.linker->all_tracks[i]->GetPoint() - rays[i]).norm());
    return largest;
  }
};

// The rotation model of the pan preset with the shared focal length divided by `focal_error`
// (the frames keep their true intrinsics), then put in homography form.
void MakePanKeys(PanKeys* pan, double noise_px = 0.0, double focal_error = 1.0) {
  tirn::kit::RotationSceneOptions options;
  options.noise_px = noise_px;
  options.seed = 11;
  std::string error;
  ASSERT_TRUE(tirn::kit::MakeRotationModel(options, &pan->model, &pan->scene, &error)) << error;
  for (MatchSet* track : pan->model.linker->all_tracks) pan->rays.push_back(track->GetPoint());
  tirn::kit::ToHomographyForm(&pan->model);
  pan->model.fx /= focal_error;
  pan->model.fy /= focal_error;
}

// Everything a calibration may write, for comparing before and after a refused one.
struct CalibrationState {
  std::vector<double> shared;
  std::vector<Mat4> poses;
  std::vector<Mat3> intrinsics;
  std::vector<double> focal_scales;
  std::vector<Vec3> points;
  bool operator==(const CalibrationState&) const = default;
};

CalibrationState Snapshot(const CameraMotion& model) {
  CalibrationState state;
  state.shared = {model.fx, model.fy, model.cx, model.cy, model.skew_ratio, model.focal_scale};
  for (const VideoFrame* frame : model.frames) {
    state.poses.push_back(frame->pose);
    state.intrinsics.push_back(frame->K);
    state.focal_scales.push_back(frame->focal_scale);
  }
  for (const MatchSet* track : model.linker->all_tracks) state.points.push_back(track->GetPoint());
  return state;
}

TEST(RotationSelfCalibration, KnownFocalRecoversRotationsAndDirectionsFromScaledHomographies) {
  PanKeys pan;
  MakePanKeys(&pan);
  // Any non-zero scale, negative ones included, describes the same homography.
  const double scales[] = {1.0, -0.5, 3.0, -2.0, 1e-3};
  for (size_t i = 0; i < kKeys.size(); ++i) pan.frame(kKeys[i]).accumulated_transform *= scales[i];
  const std::string out = CaptureStdout(
      [&] { SelfCalibration_Rotation::InitRotationsFocalKnown(&pan.model, kKeys); });
  for (int32_t key : kKeys) {
    SCOPED_TRACE(key);
    EXPECT_LT(pan.RotationDifference(key), 1e-9);
  }
  EXPECT_LT((pan.frame(0).GetRotation() - Mat3::Identity()).norm(), 1e-15);
  EXPECT_LT(pan.LargestRayError(), 1e-9);
  EXPECT_TRUE(std::regex_search(out, std::regex("^no:0,\t[0-9.]+\nno:0 bef:[0-9.]+\taft:[0-9.]+\n"
                                                "no:0,\t[0-9.]+\n\n1\\.0000000\t")))
      << out;
}

TEST(RotationSelfCalibration, ConstantFocalRecoversTheFactorFromExactHomographies) {
  PanKeys pan;
  MakePanKeys(&pan, 0.0, 1.15);
  const double true_fx = pan.frame(0).GetIntrinsicMatrix()(0, 0);
  pan.model.skew_ratio = 0.01;
  bool calibrated = false;
  CaptureStdout([&] { calibrated = SelfCalibration_Rotation::CalibrateFocalConstant(&pan.model, kKeys); });
  ASSERT_TRUE(calibrated);
  EXPECT_NEAR(pan.model.fx / true_fx, 1.0, 1e-9);
  EXPECT_NEAR(pan.model.fy / true_fx, 1.0, 1e-9);
  EXPECT_EQ(pan.model.skew_ratio, 0.0);
  for (int32_t key : kKeys) {
    SCOPED_TRACE(key);
    VideoFrame& frame = pan.frame(key);
    EXPECT_EQ(frame.K, pan.model.GetIntrinsicMatrix());
    EXPECT_EQ(frame.focal_scale, 1.0);
    EXPECT_EQ(frame.GetTranslation(), Vec3::Zero());
    EXPECT_LT(pan.RotationDifference(key), 1e-9);
  }
  EXPECT_LT(pan.LargestRayError(), 1e-9);
}

TEST(RotationSelfCalibration, ConstantFocalFromHomographiesFittedToNoisyFeatures) {
  // The homography phase as the solve runs it: plane points from frame 0's observed features,
  // each key's homography fitted to its own noisy observations.
  PanKeys pan;
  MakePanKeys(&pan, 1.0, 1.15);
  const double true_fx = pan.frame(0).GetIntrinsicMatrix()(0, 0);
  for (MatchSet* track : pan.model.linker->all_tracks) track->ResetStatus();
  for (const FeaturePoint& f : pan.frame(0).features) f.track->SetPoint(Vec3(f.x, f.y, 1.0), 2);
  tirn::Random15 random(5);
  tirn::ScopedProcessRandom scoped(random);
  bool calibrated = false;
  CaptureStdout([&] {
    for (size_t i = 1; i < kKeys.size(); ++i) EstimateFrameHomography(&pan.model, kKeys[i]);
    calibrated = SelfCalibration_Rotation::CalibrateFocalConstant(&pan.model, kKeys);
  });
  ASSERT_TRUE(calibrated);
  EXPECT_NEAR(pan.model.fx / true_fx, 1.0, 0.015);
}

// Homographies K0 N K0^-1 for which the linear fit of the squared factor gives a value that holds
// no focal length.
struct RefusedCase {
  const char* name;
  Mat3 normalized;
};

std::vector<RefusedCase> RefusedCases() {
  Mat3 negative, zero, not_a_number;
  negative << 1, 0, 1, 0, 1, 0, 1, 0, 1;  // M02 = x0 + 1: the fit gives -1
  zero << 1, 0, 0, 0, 1, 0, 1, 0, 1;      // M02 = x0: the fit gives 0
  not_a_number = Mat3::Identity();
  not_a_number(0, 1) = std::numeric_limits<double>::quiet_NaN();
  return {{"negative square", negative}, {"zero square", zero}, {"not a number", not_a_number}};
}

TEST(RotationSelfCalibration, ASquareThatHoldsNoFocalLengthChangesNothing) {
  for (const RefusedCase& c : RefusedCases()) {
    SCOPED_TRACE(c.name);
    PanKeys pan;
    MakePanKeys(&pan);
    const Mat3 K0 = pan.model.GetIntrinsicMatrix();
    for (size_t i = 1; i < kKeys.size(); ++i)
      pan.frame(kKeys[i]).accumulated_transform = K0 * c.normalized * K0.inverse();
    const CalibrationState before = Snapshot(pan.model);
    bool constant = true, variable = true;
    CaptureStdout([&] {
      constant = SelfCalibration_Rotation::CalibrateFocalConstant(&pan.model, kKeys);
    });
    const std::string out = CaptureStdout([&] {
      variable = SelfCalibration_Rotation::CalibrateFocalVariable(&pan.model, kKeys);
    });
    EXPECT_FALSE(constant);
    EXPECT_FALSE(variable);
    EXPECT_TRUE(Snapshot(pan.model) == before);
    EXPECT_EQ(out.rfind("minValue", 0), 0u) << out;
  }
}

TEST(RotationSelfCalibration, PerFrameSquaresStayAtTheCommonSquareForAConstantFocalLength) {
  PanKeys pan;
  MakePanKeys(&pan, 0.0, 1.15);
  const Mat3 K0 = pan.model.GetIntrinsicMatrix();
  std::vector<Mat3> normalized;
  for (int32_t key : kKeys)
    normalized.push_back(K0.inverse() * pan.frame(key).accumulated_transform * K0);
  tirn::VecX squares;
  const std::string out = CaptureStdout(
      [&] { squares = tirn::FitFrameFocalSquares(normalized, 1.15 * 1.15, 1.0); });
  ASSERT_EQ(squares.size(), static_cast<Eigen::Index>(kKeys.size()));
  for (Eigen::Index i = 0; i < squares.size(); ++i) EXPECT_NEAR(squares[i], 1.15 * 1.15, 1e-9);
  EXPECT_TRUE(std::regex_search(out, std::regex("^before:[0-9.]+\n(.|\n)*after:[0-9.]+\n$"))) << out;
}

TEST(RotationSelfCalibration, VariableFocalOnAConstantFocalLengthPlacesEveryKeyWithK1) {
  PanKeys pan;
  MakePanKeys(&pan, 0.0, 1.15);
  const double shared_fx = pan.model.fx;
  const Mat3 true_K = pan.frame(0).GetIntrinsicMatrix();
  bool calibrated = false;
  const std::string out = CaptureStdout(
      [&] { calibrated = SelfCalibration_Rotation::CalibrateFocalVariable(&pan.model, kKeys); });
  ASSERT_TRUE(calibrated);
  EXPECT_EQ(pan.model.fx, shared_fx);  // the shared intrinsics stay
  for (int32_t key : kKeys) {
    SCOPED_TRACE(key);
    VideoFrame& frame = pan.frame(key);
    EXPECT_LT((frame.K - true_K).norm(), 1e-9 * true_K.norm());
    EXPECT_NEAR(frame.focal_scale, 1.0, 1e-9);
    EXPECT_LT(pan.RotationDifference(key), 1e-9);
  }
  EXPECT_LT(pan.LargestRayError(), 1e-9);
  EXPECT_EQ(out.rfind("minValue", 0), 0u) << out;
}

// The last value printed after `label` in the captured output.
double PrintedValue(const std::string& out, const std::string& label) {
  const size_t at = out.rfind(label);
  if (at == std::string::npos) return std::numeric_limits<double>::quiet_NaN();
  return std::strtod(out.c_str() + at + label.size(), nullptr);
}

TEST(RotationSelfCalibration, UncalledConstantFitsFindTheTrueIntrinsicsFromTheStoredHomographies) {
  PanKeys pan;
  MakePanKeys(&pan);
  const Mat3 K = pan.frame(0).GetIntrinsicMatrix();
  auto start_off = [&](PanKeys& p) {
    p.model.fx = 1.05 * K(0, 0);
    p.model.fy = 1.05 * K(1, 1);
    p.model.cx = K(0, 2) + 6.0;
    p.model.cy = K(1, 2) - 4.0;
  };
  start_off(pan);
  const CalibrationState before = Snapshot(pan.model);
  std::string out = CaptureStdout([&] { SelfCalibration_Rotation::CalibrateSkewZero(&pan.model); });
  EXPECT_NEAR(PrintedValue(out, "f="), K(0, 0), 0.01);
  EXPECT_NEAR(PrintedValue(out, "w="), K(0, 2), 0.01);
  EXPECT_NEAR(PrintedValue(out, "h="), K(1, 2), 0.01);
  out = CaptureStdout([&] { SelfCalibration_Rotation::CalibrateAspectVarSkewZero(&pan.model); });
  EXPECT_NEAR(PrintedValue(out, "fx="), K(0, 0), 0.01);
  EXPECT_NEAR(PrintedValue(out, "fy="), K(1, 1), 0.01);
  out = CaptureStdout([&] { SelfCalibration_Rotation::CalibrateNorm(&pan.model); });
  EXPECT_NEAR(PrintedValue(out, "fx="), K(0, 0), 0.01);
  EXPECT_NEAR(PrintedValue(out, "w="), K(0, 2), 0.01);
  EXPECT_TRUE(Snapshot(pan.model) == before);  // the three only print

  // The known-aspect fit writes the focal length into the model, from the principal point given.
  pan.model.cx = K(0, 2);
  pan.model.cy = K(1, 2);
  CaptureStdout([&] { SelfCalibration_Rotation::CalibrateStandardSimple(&pan.model); });
  EXPECT_NEAR(pan.model.fx / K(0, 0), 1.0, 1e-6);
  EXPECT_NEAR(pan.model.fy / K(1, 1), 1.0, 1e-6);
}

}  // namespace
