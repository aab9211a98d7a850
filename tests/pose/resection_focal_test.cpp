// Resection with an unknown focal length: accuracy on a kit frame, the plausibility rule, the two
// fallbacks, and cameras that name no pose.
#include "pose/resection_focal.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

#include "estimation/camera_matrix.h"
#include "model/camera_motion.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/focal_scenes.h"
#include "support/pinhole_camera.h"
#include "support/solve_scenes.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;

// An orbit of kit frames seeing `points` points with 0.5 px of noise, each frame's focal length in
// its focal scale. Frame 5 is resected with frame 4's pose as the guess, as the key-frame
// addition does: the frame starts from the guess and an entry focal scale of its true one over
// `focal_factor`.
struct FocalResectionScene : tirn::kit::PointCloudModel {
  explicit FocalResectionScene(double focal_factor, int guess_frame = 4)
      : PointCloudModel(tirn::kit::OrbitPointCloud(200, 8, 20.0, 0.5),
                        {.true_poses = true, .true_points = true}) {
    tirn::kit::ShareStoredIntrinsics(truth, model.get());
    true_scale = frame(5)->focal_scale;
    guess = frame(guess_frame)->pose;
    frame(5)->pose = guess;
    frame(5)->focal_scale = true_scale / focal_factor;
    frame(5)->UpdateNormalizedCoordinates();
  }

  double Resect(std::string* out = nullptr) {
    double error = 0.0;
    const std::string text =
        tirn::test::CaptureStdout([&] { error = ResectFrameWithFocal(model.get(), 5, guess, 3.0); });
    if (out != nullptr) *out = text;
    return error;
  }
  double FocalError() const { return std::fabs(frame(5)->focal_scale / true_scale - 1.0); }
  double RotationErrorDeg() const {
    return tirn::kit::RotationAngleDeg(frame(5)->GetRotation() * truth.cameras[5].R.transpose());
  }

  double true_scale = 1.0;
  Mat4 guess;
};

TEST(ResectFrameWithFocal, FindsTheFocalLengthAndPoseOfAKitFrame) {
  FocalResectionScene scene(1.3);
  std::string out;
  const double error = scene.Resect(&out);
  EXPECT_LT(scene.FocalError(), 0.01);
  EXPECT_LT(scene.RotationErrorDeg(), 0.1);
  EXPECT_LT(error, 1.0);
  EXPECT_EQ(out.find("Decomposition failed!"), std::string::npos);
  EXPECT_EQ(out.rfind("\nno:5\n", 0), 0u);
  EXPECT_NEAR(std::strtod(out.c_str() + out.find("default focal:") + 14, nullptr),
              scene.true_scale / 1.3 * scene.frame(5)->K(0, 0), 1e-5);
}

// A focal length four times the entry one is outside the plausible range for both splits: the
// frame starts again from the guess with the entry focal scale, the homography correction finds
// the zoom, and the final fits finish the job.
TEST(ResectFrameWithFocal, BothSplitsImplausibleFallsBackToTheHomographyCorrection) {
  // The guess is frame 0, four frames away: the relative resection fixes the correction's P23 to
  // 1, which a guess camera next to the frame's own centre would nearly zero.
  FocalResectionScene scene(4.0, 0);
  std::string out;
  const double error = scene.Resect(&out);
  const size_t first = out.find("Decomposition failed!\n");
  const size_t second = out.find("Second Decomposition failed!\n");
  ASSERT_NE(first, std::string::npos) << out;
  ASSERT_NE(second, std::string::npos) << out;
  EXPECT_LT(first, second);
  // The relative resection saw the features normalised with the entry focal length, so its split
  // found the whole factor again.
  const size_t line = out.find("focal length:", first);
  EXPECT_NEAR(std::strtod(out.c_str() + line + 13, nullptr) /
                  (scene.true_scale * scene.frame(5)->K(0, 0)), 1.0, 0.05);
  EXPECT_NE(out.find("Original focal length: ", second), std::string::npos);
  EXPECT_TRUE(std::isfinite(error));
  EXPECT_TRUE(scene.frame(5)->pose.allFinite());
  EXPECT_TRUE(std::isfinite(scene.frame(5)->focal_scale));
  EXPECT_LT(scene.FocalError(), 0.02);
}

TEST(FocalDecomposition, PlausibleRatiosAndErrors) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  const double inf = std::numeric_limits<double>::infinity();
  struct Case {
    double ratio, rmse;
    bool plausible;
  };
  const Case cases[] = {
      {0.33, 30.0, true},  {3.0, 30.0, true},   {1.0, 0.0, true},    {0.329, 1.0, false},
      {3.001, 1.0, false}, {1.0, 30.001, false}, {nan, 1.0, false},   {1.0, nan, false},
      {inf, 1.0, false},   {1.0, inf, false},    {-1.0, 1.0, false},
  };
  for (const Case& row : cases) {
    EXPECT_EQ(tirn::IsPlausibleFocalDecomposition(row.ratio, row.rmse), row.plausible)
        << row.ratio << " " << row.rmse;
  }
}

// A camera K [R | t] splits into its focal ratio and pose; a singular left block names no pose
// instead of a pose of NaNs.
TEST(FocalDecomposition, SplitsACameraAndRefusesASingularOne) {
  const Mat3 R = tirn::kit::AxisAngle(Vec3(0.2, 1.0, 0.3).normalized(), 0.4);
  const Vec3 t(0.3, -0.2, 4.0);
  const double f = 1.7, scale = -2.5;  // the camera as an arbitrary multiple
  const Mat3 K = Vec3(f, f, 1.0).asDiagonal();
  const tirn::FocalDecomposition d =
      tirn::DecomposeCameraWithFocal(scale * K * R, scale * K * t, 640.0 * 640 + 360 * 360, 560.0);
  ASSERT_TRUE(d.valid);
  EXPECT_NEAR(d.focal_ratio, f, 1e-12);
  EXPECT_LT((d.rotation - R).cwiseAbs().maxCoeff(), 1e-9);
  EXPECT_LT((d.translation - t).cwiseAbs().maxCoeff(), 1e-9);

  Mat3 no_first_column;  // its split has a zero column too: determinant exactly 0
  no_first_column << 0, 0.2, 1, 0, 1, 0.1, 0, 0.1, 1;
  for (const Mat3& m : {no_first_column, Mat3(Mat3::Zero())}) {
    const tirn::FocalDecomposition singular =
        tirn::DecomposeCameraWithFocal(m, t, 640.0 * 640 + 360 * 360, 560.0);
    EXPECT_FALSE(singular.valid);
  }
}

}  // namespace
