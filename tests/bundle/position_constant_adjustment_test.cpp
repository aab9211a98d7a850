// Fixed-position adjustment: focal and centre recovery on a tripod scene, the tracks and weights
// that enter, printed texts, the shared centre written back, and refused or empty problems.
#include "bundle/position_constant_adjustment.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "adjustment_output.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/known_point_tracks.h"
#include "tiny_scene.h"

namespace position_constant_adjustment_test {

using tirn::Mat3;
using tirn::Vec3;
using tirn::test::CaptureStdout;
using tirn::test::DriverLines;
using tirn::test::TinyScene;

// Median depth of the known points in frame 0's true camera.
double MedianKnownPointDepth(const tirn::kit::KnownPointScene& scene) {
  std::vector<double> depths;
  for (int p : scene.points)
    depths.push_back(scene.sequence.cameras[0]
                         .ToCamera(scene.sequence.scene.points[static_cast<size_t>(p)].position)
                         .z());
  std::nth_element(depths.begin(), depths.begin() + depths.size() / 2, depths.end());
  return depths[depths.size() / 2];
}

std::vector<int32_t> AllFrames(const StructureMotion& model) {
  std::vector<int32_t> frames;
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) frames.push_back(f);
  return frames;
}

TEST(PositionConstantAdjustment, RecoversFocalAndSharedCentreOnATripod) {
  // The tripod preset's true poses and 12 known points seen in every frame, 0.5 px noise.
  tirn::kit::KnownPointScene tripod;
  tirn::kit::KnownPointOptions known;
  known.noise_px = 0.5;
  std::string error;
  ASSERT_TRUE(tirn::kit::MakeKnownPointScene("tripod", 40, known, true, nullptr, &tripod, &error)) << error;
  ASSERT_EQ(tripod.points.size(), 12u);
  CameraMotion& model = *tripod.model;
  const double true_focal = model.fx;
  // Focal length 5% long; frame 0's centre 2% of the depth off; every rotation turned a little.
  Eigen::Matrix3d k = model.GetIntrinsicMatrix();
  k(0, 0) *= 1.05;
  k(1, 1) *= 1.05;
  model.SetIntrinsicMatrix(k);
  model.ApplyIntrinsicsToAllFrames();
  const double depth = MedianKnownPointDepth(tripod);
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) {
    VideoFrame* frame = model.GetFrame(f);
    const Mat3 r = tirn::RotationFromEulerZYX(0.004 * std::sin(f), 0.003 * std::cos(f), 0.002) *
                   frame->GetRotation();
    const Vec3 centre = frame->GetCameraCenter() + 0.02 * depth * Vec3(0.6, -0.48, 0.64);
    frame->SetPose(r, -r * centre);
    frame->SetInversePose(r.transpose(), centre);
  }

  double result = 0.0;
  CaptureStdout([&] {
    result = PositionConstantBundleAdjustFocalConstant(&model, AllFrames(model), 100);
  });
  EXPECT_LT(result, 1.0);  // about the 0.5 px noise
  EXPECT_NEAR(model.fx / true_focal, 1.0, 0.01);
  EXPECT_EQ(model.focal_scale, 1.0);
  const Vec3 true_centre = tripod.sequence.cameras[0].Centre();
  const Vec3 centre = model.GetFrame(0)->GetCameraCenter();
  EXPECT_LT((centre - true_centre).norm(), 0.005 * depth);
  for (const VideoFrame* frame : model.frames) {
    EXPECT_EQ(frame->GetCameraCenter(), centre);
    EXPECT_NEAR(frame->GetIntrinsicMatrix()(0, 0), model.fx, 1e-9 * model.fx);
  }
  // Each frame's rotation rests on 12 points with 0.5 px noise: a few hundredths of a degree.
  EXPECT_LT(tirn::kit::WorstRotationErrorDeg(model, tripod.sequence), 0.2);
}

// Four frames turning about the origin and a fifth that no track reaches: six manual tracks seen
// in frames 0 to 3, one manual track seen in frame 2 only, one automatic track seen in frames 0
// to 2; every observation exact.
struct TurningScene {
  TurningScene() : scene(5) {
    for (int f = 0; f < 5; ++f) {
      VideoFrame* frame = scene.model.GetFrame(f);
      const Mat3 r = frame->GetRotation();
      frame->SetPose(r, Vec3::Zero());
      frame->SetInversePose(r.transpose(), Vec3::Zero());
    }
    for (int t = 0; t < 6; ++t) scene.AddManualTrack({0, 1, 2, 3}, scene.NextPoint());
    scene.AddManualTrack({2}, scene.NextPoint());
    scene.AddTrack({0, 1, 2});
    scene.Finish();
  }
  TinyScene scene;
};

struct VariantCase {
  const char* name;
  double (*adjust)(StructureMotion*, const std::vector<int32_t>&, int32_t);
  int observations;
  bool prints_focal;
};

const VariantCase kVariants[] = {
    // All manual observations, the single-frame track included, and no automatic track.
    {"focal constant", PositionConstantBundleAdjustFocalConstant, 6 * 4 + 1, true},
    // Tracks seen in two or more listed frames, automatic ones included.
    {"focal known", PositionConstantBundleAdjustFocalKnown, 6 * 4 + 3, false},
};

TEST(PositionConstantAdjustment, PrintsItsFiguresAndSharesTheCentre) {
  for (const VariantCase& row : kVariants) {
    SCOPED_TRACE(row.name);
    TurningScene turning;
    CameraMotion& model = turning.scene.model;
    // Turn frames 1 to 3 a little and move frame 0 off the shared centre; frame 4 is untouched.
    for (int f = 0; f < 4; ++f) {
      VideoFrame* frame = model.GetFrame(f);
      const Mat3 r = tirn::RotationFromEulerZYX(0.01 * f, -0.005 * f, 0.0) * frame->GetRotation();
      const Vec3 centre = f == 0 ? Vec3(0.05, -0.02, 0.03) : Vec3::Zero();
      frame->SetPose(r, -r * centre);
      frame->SetInversePose(r.transpose(), centre);
    }
    const Mat3 untouched = model.GetFrame(4)->GetRotation();
    double result = 0.0;
    const std::string printed = CaptureStdout(
        [&] { result = row.adjust(&model, {0, 1, 2, 3, 4}, 50); });
    const std::vector<std::string> lines = DriverLines(printed);
    ASSERT_GE(lines.size(), 4u) << printed;
    EXPECT_EQ(lines[0], "BA:Position-focal constant!\n");
    EXPECT_EQ(lines[1], "pointNumber:" + std::to_string(row.observations) + "\n");
    EXPECT_EQ(lines[2].rfind("before:", 0), 0u);
    EXPECT_EQ(lines[3], tirn::test::Format("after:%.7lf\n", result));
    EXPECT_LT(result, 1e-3);
    if (row.prints_focal) {
      ASSERT_EQ(lines.size(), 6u);
      EXPECT_EQ(lines[4], "bef:f=500.000000\n");
      EXPECT_EQ(lines[5].rfind("aft:f=500.00", 0), 0u) << lines[5];
    } else {
      EXPECT_EQ(lines.size(), 4u);
    }
    // Every listed frame, the unreached one too, has the shared centre (the origin, which the
    // exact observations pin) with pose and inverse pose agreeing.
    for (int f = 0; f < 5; ++f) {
      const VideoFrame* frame = model.GetFrame(f);
      EXPECT_LT(frame->GetCameraCenter().norm(), 1e-5);
      EXPECT_TRUE((frame->pose * frame->inverse_pose).isIdentity(1e-12));
    }
    EXPECT_TRUE(model.GetFrame(4)->GetRotation().isApprox(untouched, 1e-12));
  }
}

TEST(PositionConstantAdjustment, ManualObservationsWeighTenWhenTheFocalIsKnown) {
  // One manual observation 2 px off in x: the start error is sqrt((10 * 2 / f)^2 / N) f, whatever
  // the model's own manual-track weight.
  TurningScene turning;
  CameraMotion& model = turning.scene.model;
  model.manual_track_weight = 1.0;
  FeaturePoint& feature = model.GetFrame(1)->manual_features[0];
  feature.x += 2.0;
  model.GetFrame(1)->UpdateNormalizedCoordinates();
  const std::string printed = CaptureStdout(
      [&] { PositionConstantBundleAdjustFocalKnown(&model, {0, 1, 2, 3}, 1); });
  const double before = std::stod(printed.substr(printed.find("before:") + 7));
  EXPECT_NEAR(before, 20.0 / std::sqrt(27.0), 1e-3);
}

TEST(PositionConstantAdjustment, RefusesMissingFramesAndLeavesAnEmptyProblemAlone) {
  struct EmptyCase {
    const char* name;
    std::vector<int32_t> frames;
    bool drop_manual_tracks;
    bool solves_nothing;  // prints the header with no observation
  };
  const EmptyCase cases[] = {
      {"missing frame", {0, 1, 9}, false, false},
      {"negative frame", {-1, 0}, false, false},
      {"no frame", {}, false, false},
      {"no known point", {0, 1, 2, 3}, true, true},
  };
  for (const EmptyCase& row : cases) {
    SCOPED_TRACE(row.name);
    TurningScene turning;
    CameraMotion& model = turning.scene.model;
    if (row.drop_manual_tracks) {
      for (MatchSet* track : model.manual_tracks) track->status = -1;
    }
    model.GetFrame(0)->SetInversePose(model.GetFrame(0)->GetRotation().transpose(), Vec3(0.1, 0.0, 0.0));
    std::vector<tirn::Mat4> poses, inverses;
    for (const VideoFrame* frame : model.frames) {
      poses.push_back(frame->pose);
      inverses.push_back(frame->inverse_pose);
    }
    double result = 0.0;
    const std::string printed = CaptureStdout(
        [&] { result = PositionConstantBundleAdjustFocalConstant(&model, row.frames, 20); });
    EXPECT_TRUE(std::isnan(result));
    if (row.solves_nothing) {
      EXPECT_NE(printed.find("pointNumber:0\n"), std::string::npos) << printed;
      EXPECT_EQ(printed.find("bef:f="), std::string::npos);
    } else {
      EXPECT_NE(printed.find("nothing is changed."), std::string::npos) << printed;
    }
    EXPECT_EQ(model.fx, 500.0);
    for (size_t f = 0; f < model.frames.size(); ++f) {
      EXPECT_EQ(model.frames[f]->pose, poses[f]);
      EXPECT_EQ(model.frames[f]->inverse_pose, inverses[f]);
    }
  }
}

}  // namespace position_constant_adjustment_test
