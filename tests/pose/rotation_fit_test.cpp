// The single-frame steps of a rotating camera on kit pan frames with true rays: homography by
// RANSAC, rotation from it, refinement with and without outlier passes, the focal factor, and the
// degenerate inputs that must not write a broken pose.
#include "pose/rotation_fit.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "base/math_types.h"
#include "estimation/insufficient_points.h"
#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/rotation_scene.h"
#include "support/scripted_random.h"

namespace {

using tirn::Mat3;
using tirn::Vec3;
using tirn::test::CaptureStdout;

constexpr int kPanFrame = 9;

// Every test draws its RANSAC samples from a generator of its own, so the process-wide sequence
// that other tests of this program rely on is left where it was.
class RotationFit : public ::testing::Test {
 private:
  tirn::Random15 random_{3};
  tirn::ScopedProcessRandom scoped_{random_};
};

struct PanModel {
  CameraMotion model;
  tirn::kit::RotationScene scene;
  VideoFrame& frame() { return *model.GetFrame(kPanFrame); }
  double RotationError() { return tirn::kit::RotationErrorDeg(frame().GetRotation(), scene.rotations[kPanFrame]); }
};

void MakePan(PanModel* pan, double noise_px, double outliers = 0.0) {
  tirn::kit::RotationSceneOptions options;
  options.noise_px = noise_px;
  options.outlier_fraction = outliers;
  options.seed = 7;
  std::string error;
  ASSERT_TRUE(tirn::kit::MakeRotationModel(options, &pan->model, &pan->scene, &error)) << error;
}

std::vector<FeaturePoint*> Candidates(VideoFrame& frame) {
  std::vector<FeaturePoint*> list;
  for (FeaturePoint& f : frame.features) {
    if (f.track != nullptr && f.track->HasPoint()) list.push_back(&f);
  }
  return list;
}

// Keeps the first `count` candidates of the frame and takes the point away from the others.
void KeepCandidates(VideoFrame& frame, size_t count) {
  std::vector<FeaturePoint*> list = Candidates(frame);
  for (size_t i = count; i < list.size(); ++i) list[i]->track->status = -1;
}

TEST_F(RotationFit, SolveFrameRotationRecoversThePanRotationFromScratch) {
  PanModel pan;
  MakePan(&pan, 0.5);
  pan.frame().SetRotation(Mat3::Identity());
  const std::string out = CaptureStdout([&] { SolveFrameRotation(&pan.model, kPanFrame); });
  EXPECT_LT(pan.RotationError(), 0.05);
  EXPECT_NEAR(pan.frame().GetRotation().determinant(), 1.0, 1e-12);
  EXPECT_EQ(pan.frame().GetTranslation(), Vec3::Zero());
  // The frame's homography maps rays to pixels: K R up to scale.
  const Mat3 KR = pan.frame().GetIntrinsicMatrix() * pan.scene.rotations[kPanFrame];
  const Mat3 H = pan.frame().accumulated_transform;
  EXPECT_LT((H / H(2, 2) - KR / KR(2, 2)).norm(), 1e-2 * KR.norm() / std::fabs(KR(2, 2)));
  // "RMSE:%f" has no line end: the refinement's first line continues it.
  EXPECT_TRUE(std::regex_search(out, std::regex("RMSE:[0-9.]+no:9 bef:[0-9.]+\taft:[0-9.]+\n$")))
      << out;
}

TEST_F(RotationFit, RansacDrawsMinOfCandidatesAndOneHundredSamples) {
  // Script draws that always give four distinct features, so each iteration draws exactly four.
  for (size_t candidates : {5u, 60u, 100u, 101u, 150u}) {
    SCOPED_TRACE(candidates);
    PanModel pan;
    MakePan(&pan, 0.0);
    ASSERT_GE(Candidates(pan.frame()).size(), 150u);
    KeepCandidates(pan.frame(), candidates);
    tirn::testing::ScriptedRandom random({0, 10000, 20000, 32767});
    tirn::ScopedProcessRandom scoped(random);
    CaptureStdout([&] { EstimateFrameHomography(&pan.model, kPanFrame); });
    EXPECT_EQ(random.draws(), 4 * static_cast<int>(std::min<size_t>(candidates, 100)));
  }
}

TEST_F(RotationFit, AMirroredHomographyStillGivesAProperRotation) {
  // Rays mirrored in x make K^-1 H a reflection times a positive scale: its determinant is
  // negative, and only negating it leaves a rotation for the nearest-rotation fit.
  PanModel pan;
  MakePan(&pan, 0.0);
  for (MatchSet* track : pan.model.linker->all_tracks) track->X = -track->X;
  CaptureStdout([&] { SolveFrameRotation(&pan.model, kPanFrame); });
  const Mat3 M = pan.frame().GetIntrinsicMatrix().inverse() * pan.frame().accumulated_transform;
  EXPECT_LT(M.determinant(), 0.0);
  const Mat3 R = pan.frame().GetRotation();
  EXPECT_NEAR(R.determinant(), 1.0, 1e-9);
  EXPECT_LT((R * R.transpose() - Mat3::Identity()).norm(), 1e-9);
}

TEST_F(RotationFit, ASingularHomographyKeepsThePreviousRotation) {
  // Every candidate on one ray: the four-point fits have no solution, the homography is singular.
  PanModel pan;
  MakePan(&pan, 0.0);
  for (FeaturePoint* f : Candidates(pan.frame())) f->track->SetPoint(Vec3(0.1, -0.05, 1.0), 2);
  const Mat3 before = pan.scene.rotations[kPanFrame];
  const std::string out = CaptureStdout([&] { SolveFrameRotation(&pan.model, kPanFrame); });
  EXPECT_EQ(pan.frame().GetRotation(), before);
  EXPECT_NE(out.find("no:9 singular homography, rotation kept\n"), std::string::npos) << out;
}

TEST_F(RotationFit, FewerThanFourCandidatesLeaveTheStepWithTheException) {
  PanModel pan;
  MakePan(&pan, 0.0);
  KeepCandidates(pan.frame(), 3);
  std::string out = CaptureStdout([&] {
    EXPECT_THROW(SolveFrameRotation(&pan.model, kPanFrame), InsufficientPointsException);
  });
  EXPECT_EQ(out, "List of data is smaller than minimum fit requires.");
}

TEST_F(RotationFit, WithoutTheFlagTheRefinementRemovesAndMarksNothing) {
  PanModel pan;
  MakePan(&pan, 0.5, 0.1);
  const Mat3 truth = pan.scene.rotations[kPanFrame];
  pan.frame().SetRotation(Eigen::AngleAxisd(0.01, Vec3(0.2, 1.0, 0.3).normalized()) * truth);
  const std::string out = CaptureStdout([&] { OptimizeFrameRotation(&pan.model, kPanFrame, 20, false); });
  for (MatchSet* track : pan.model.linker->all_tracks) EXPECT_EQ(track->status, 2);
  EXPECT_TRUE(std::regex_match(out, std::regex("no:9 bef:[0-9.]+\taft:[0-9.]+\n"))) << out;
  // Outliers pull the plain fit, yet it still comes close.
  EXPECT_LT(pan.RotationError(), 0.5);
}

// Runs the focal refinement with the outlier passes and reads the error it marked with.
double RefineAndReadError(PanModel& pan) {
  const std::string out =
      CaptureStdout([&] { OptimizeFrameRotationFocal(&pan.model, kPanFrame, 20, true); });
  std::smatch m;
  EXPECT_TRUE(std::regex_search(out, m, std::regex("refine:([0-9.]+)\noutlier: [0-9]+ inlier: [0-9]+ $")))
      << out;
  return m.empty() ? NAN : std::stod(m[1]);
}

TEST_F(RotationFit, OutlierPassesMarkTracksBeyondFourTimesTheErrorButNeverBelowOneAndAHalfPixels) {
  struct Case {
    const char* name;
    double noise_px;
    double threshold_floor;  // the marking threshold is max(4 e, this)
  };
  for (const Case& c : {Case{"exact rays: the floor holds", 0.0, 1.5}, Case{"1 px noise", 1.0, 0.0}}) {
    SCOPED_TRACE(c.name);
    PanModel pan;
    MakePan(&pan, c.noise_px, 0.1);
    std::vector<FeaturePoint*> list = Candidates(pan.frame());
    // Two features just inside and just outside 1.5 pixels.
    list[0]->x += 1.4;
    list[1]->x += 1.6;
    pan.frame().UpdateNormalizedCoordinates();
    const double e = RefineAndReadError(pan);
    const double threshold = std::max(4.0 * e, 1.5);
    if (c.threshold_floor > 0.0) EXPECT_LT(4.0 * e, c.threshold_floor);
    else EXPECT_GT(4.0 * e, 1.5);
    int marked = 0;
    for (FeaturePoint* f : list) {
      const double error = pan.frame().ComputeReprojectionError(*f);
      EXPECT_EQ(f->track->status == 3, error > threshold) << error << " vs " << threshold;
      marked += f->track->status == 3;
    }
    EXPECT_GT(marked, 0);
    EXPECT_LT(pan.RotationError(), c.noise_px > 0.0 ? 0.05 : 1e-4);
  }
}

TEST_F(RotationFit, FocalRefinementMultipliesTheFocalScaleAndRefreshesTheCoordinates) {
  // Stored K and focal scale 1.2 that together make the focal length 1 / 0.9 of the truth: the
  // fitted factor is 0.9 and the focal scale becomes 1.08.
  PanModel pan;
  MakePan(&pan, 0.0);
  VideoFrame& frame = pan.frame();
  frame.K(0, 0) /= 1.08;
  frame.K(1, 1) /= 1.08;
  frame.focal_scale = 1.2;
  frame.UpdateNormalizedCoordinates();
  CaptureStdout([&] { OptimizeFrameRotationFocal(&pan.model, kPanFrame, 20, false); });
  EXPECT_NEAR(frame.focal_scale, 1.08, 1e-9);
  EXPECT_LT(pan.RotationError(), 1e-6);
  const FeaturePoint& f = frame.features[0];
  EXPECT_DOUBLE_EQ(f.normalized_x, f.base_normalized_x / frame.focal_scale);
}

TEST_F(RotationFit, AFrameWithoutCandidatesKeepsItsRotation) {
  PanModel pan;
  MakePan(&pan, 0.0);
  KeepCandidates(pan.frame(), 0);
  const Mat3 before = pan.frame().GetRotation();
  for (bool flag : {false, true}) {
    CaptureStdout([&] { OptimizeFrameRotationFocal(&pan.model, kPanFrame, 20, flag); });
    EXPECT_LT((pan.frame().GetRotation() - before).norm(), 1e-15);
    EXPECT_EQ(pan.frame().focal_scale, 1.0);
  }
}

TEST_F(RotationFit, LinearHomographyMapsTheRaysToThePixels) {
  PanModel pan;
  MakePan(&pan, 0.0);
  const std::string out = CaptureStdout([&] { EstimateFrameHomographyLinear(&pan.model, kPanFrame); });
  const Mat3 KR = pan.frame().GetIntrinsicMatrix() * pan.scene.rotations[kPanFrame];
  const Mat3 H = pan.frame().accumulated_transform;
  EXPECT_EQ(H(2, 2), 1.0);
  EXPECT_LT((H - KR / KR(2, 2)).norm(), 1e-8 * H.norm());
  const std::string head = "no:9 count:" + std::to_string(Candidates(pan.frame()).size()) + " minValue:";
  EXPECT_EQ(out.rfind(head, 0), 0u) << out;
}

}  // namespace
