// Focal-variable single-frame steps: the relative fit with focal and position priors, and the
// focal correction from a homography.
#include "pose/focal_variable_steps.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "focal_fit_fixture.h"
#include "support/capture_output.h"
#include "support/pinhole_camera.h"

namespace {

using focal_fit_test::KitScene;
using focal_fit_test::MakeKitScene;
using focal_fit_test::PrintedNumber;
using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;

using focal_fit_test::kFitFrame;
using focal_fit_test::kReferenceFrame;
using focal_fit_test::TurnByDegrees;

// The frame's focal scale times `zoom` and its pose turned about its centre and moved a little.
void DisturbFrame(VideoFrame* frame, double zoom) {
  frame->focal_scale *= zoom;
  frame->UpdateNormalizedCoordinates();
  frame->SetPose(TurnByDegrees(1.5) * frame->GetRotation(), TurnByDegrees(1.5) * frame->GetTranslation() + Vec3(0.1, 0, 0));
}

// Before the fit each prior equals its strength squared times the reprojection cost V0, so the
// printed error is sqrt((1 + b^2 + c^2) V0 / n) p while the printed RMSE is sqrt(V0 / n) p.
TEST(OptimizeFramePoseFocalRelative, PriorsStartAtTheirShareOfTheReprojectionCost) {
  KitScene scene = MakeKitScene("orbit", 8, 0.5);
  VideoFrame* frame = scene.Frame(kFitFrame);
  DisturbFrame(frame, 1.08);
  const Mat4 inverse_before = frame->inverse_pose;
  const Mat4 reference = scene.Frame(kReferenceFrame)->pose;
  const double b = 0.3, c = 0.2;
  double error = 0.0;
  const std::string out = tirn::test::CaptureStdout([&] {
    error = OptimizeFramePoseFocalRelative(scene.model(), kFitFrame, reference, 1.0, b, c, 30);
  });
  const double k00 = frame->K(0, 0);
  EXPECT_NEAR(PrintedNumber(out, "f0:"), k00, 1e-6);
  EXPECT_NEAR(PrintedNumber(out, ",f:"), 1.08 * k00, 1e-6);
  const double before = PrintedNumber(out, "bef: error: ");
  const double rmse = PrintedNumber(out, "RMSE: ");
  EXPECT_GT(rmse, 5.0);  // the disturbed start is well off
  EXPECT_NEAR(before, std::sqrt(1 + b * b + c * c) * rmse, 1e-5 * before);
  EXPECT_EQ(PrintedNumber(out, "count:"), scene.PointCount(kFitFrame));
  EXPECT_NEAR(PrintedNumber(out, "aft: error: "), error, 1e-6);

  // The priors hold a share of the starting cost whatever the fit does, so the frame only comes
  // part of the way back; the focal scale moves towards the truth, which is also its prior.
  EXPECT_LT(error, 0.5 * before);
  EXPECT_LT(std::fabs(frame->focal_scale - 1.0), 0.04);
  EXPECT_NEAR(PrintedNumber(out, "focal length:"), frame->focal_scale * k00, 1e-6);
  EXPECT_EQ(frame->inverse_pose, inverse_before);
  EXPECT_EQ(scene.Frame(kReferenceFrame)->pose, reference);
  // The normalised coordinates follow the new focal scale.
  const FeaturePoint& f = frame->features.front();
  EXPECT_DOUBLE_EQ(f.normalized_x, f.base_normalized_x / frame->focal_scale);
}

// A focal scale that starts at its prior value, or a camera centre that starts at the reference
// centre, gives its prior no defined weight: the prior is left out and the fit stays finite.
TEST(OptimizeFramePoseFocalRelative, PriorsWithoutADistanceAreLeftOut) {
  struct Case {
    const char* name;
    bool focal_at_prior;
    bool centre_at_reference;
  };
  for (const Case& row : {Case{"focal scale at its prior", true, false},
                          Case{"centre at the reference", false, true}}) {
    SCOPED_TRACE(row.name);
    KitScene scene = MakeKitScene("orbit", 8, 0.5);
    Mat4 reference = scene.Frame(kReferenceFrame)->pose;
    if (row.centre_at_reference) {
      // With the world at the frame's camera both translations are exactly 0.
      scene.model()->AlignWorldToFrame(kFitFrame);
      reference = Mat4::Identity();
      scene.Frame(kFitFrame)->pose = reference;
    }
    VideoFrame* frame = scene.Frame(kFitFrame);
    frame->SetPose(TurnByDegrees(1.0) * frame->GetRotation(), frame->GetTranslation());  // same centre
    const double f0 = row.focal_at_prior ? frame->focal_scale : 1.1;
    double error = 0.0;
    const std::string out = tirn::test::CaptureStdout([&] {
      error = OptimizeFramePoseFocalRelative(scene.model(), kFitFrame, reference, f0, 0.1,
                                             0.1, 30);
    });
    EXPECT_TRUE(std::isfinite(PrintedNumber(out, "bef: error: "))) << out;
    EXPECT_TRUE(std::isfinite(error));
    EXPECT_LT(error, 1.5);
    EXPECT_TRUE(std::isfinite(frame->focal_scale));
    EXPECT_TRUE(frame->pose.allFinite());
  }
}

// Noise-free observations of a camera zoomed by k and turned by Q about its centre: the
// correction finds both and keeps them.
TEST(AdjustFocalByHomography, RecoversZoomAndTurnAboutTheCentre) {
  KitScene scene = MakeKitScene("orbit", 8, 0.0);
  VideoFrame* frame = scene.Frame(kFitFrame);
  const double k = 1.3;
  const double s_true = frame->focal_scale;
  const Mat3 q = TurnByDegrees(3.0);
  const Vec3 centre = frame->GetCameraCenter();
  frame->focal_scale = s_true / k;
  frame->UpdateNormalizedCoordinates();
  frame->SetPose(q.transpose() * frame->GetRotation(), q.transpose() * frame->GetTranslation());

  const std::string out = tirn::test::CaptureStdout(
      [&] { AdjustFocalByHomography(scene.model(), kFitFrame, frame->pose); });
  EXPECT_NEAR(frame->focal_scale, s_true, 1e-9 * s_true);
  EXPECT_LT((frame->GetRotation() - scene.truth().cameras[kFitFrame].R).cwiseAbs().maxCoeff(), 1e-9);
  tirn::Mat4 inverse;
  InvertRigidPose(frame->pose, inverse);
  EXPECT_LT((GetPoseTranslation(inverse) - centre).norm(), 1e-9 * centre.norm());
  EXPECT_NEAR(PrintedNumber(out, "Original focal length: "), frame->K(0, 0) * s_true / k, 1e-5);
  EXPECT_NEAR(PrintedNumber(out, "Adjusted focal length: "), frame->K(0, 0) * s_true, 1e-5);
  EXPECT_LT(PrintedNumber(out, "after re-projection error:"), 1e-6);
}

struct FrameState {
  double focal_scale;
  Mat4 pose;
  std::vector<double> normalized;

  explicit FrameState(const VideoFrame& frame) : focal_scale(frame.focal_scale), pose(frame.pose) {
    for (const FeaturePoint& f : frame.features) {
      normalized.insert(normalized.end(), {f.normalized_x, f.normalized_y, f.base_normalized_x,
                                           f.base_normalized_y});
    }
  }
  bool operator==(const FrameState&) const = default;
};

// A correction that makes the error grow, or whose error is not a number, is undone bit for bit.
TEST(AdjustFocalByHomography, UndoesACorrectionThatIsNoImprovement) {
  struct Case {
    const char* name;
    int points_kept;  // tracks of the frame left with a point
  };
  for (const Case& row : {Case{"one gross outlier", -1}, Case{"no known point", 0}}) {
    SCOPED_TRACE(row.name);
    KitScene scene = MakeKitScene("orbit", 8, 0.5);
    VideoFrame* frame = scene.Frame(kFitFrame);
    if (row.points_kept < 0) {
      // The homography bends towards the outlier; the turn-and-zoom made of it fits the rest worse.
      frame->features[3].x += 300.0;
      frame->UpdateNormalizedCoordinates();
    } else {
      for (FeaturePoint& f : frame->features) f.track->status = -1;
    }
    const FrameState entry(*frame);
    const std::string out = tirn::test::CaptureStdout(
        [&] { AdjustFocalByHomography(scene.model(), kFitFrame, frame->pose); });
    const double before = PrintedNumber(out, "prev re-projection error:");
    const double after = PrintedNumber(out, "after re-projection error:");
    if (row.points_kept < 0) {
      EXPECT_GT(after, before) << out;
    } else {
      EXPECT_TRUE(std::isnan(after)) << out;
    }
    EXPECT_TRUE(FrameState(*frame) == entry);
  }
}

}  // namespace

namespace {

// The focal prior starts at b^2 times the reprojection cost; the fit pulls the focal scale and
// pose back, writes both (inverse pose too) and, when asked, marks the tracks that disagree.
TEST(OptimizeFramePoseFocalPrior, FitsWithAFocalPriorAndMarksOnRequest) {
  KitScene scene = MakeKitScene("orbit", 8, 0.5);
  VideoFrame* frame = scene.Frame(kFitFrame);
  const double true_scale = frame->focal_scale;
  frame->features[12].x += 25.0;
  DisturbFrame(frame, 1.05);
  Mat4 pose = frame->pose;
  const double b = 0.2;
  double error = 0.0;
  const std::string out = tirn::test::CaptureStdout([&] {
    error = OptimizeFramePoseFocalPrior(scene.model(), kFitFrame, pose, true_scale, b, true, 4, 30);
  });
  const double before = PrintedNumber(out, "bef: error: ");
  EXPECT_NEAR(before, std::sqrt(1 + b * b) * PrintedNumber(out, "RMSE: "), 1e-5 * before);
  EXPECT_NEAR(PrintedNumber(out, "f0:"), true_scale * frame->K(0, 0), 1e-6);
  EXPECT_NEAR(PrintedNumber(out, "aft: error: "), error, 1e-6);
  EXPECT_LT(error, 2.0);
  EXPECT_NEAR(frame->focal_scale, true_scale, 0.01);
  EXPECT_EQ(pose, frame->pose);
  EXPECT_LT((frame->pose * frame->inverse_pose - Mat4::Identity()).cwiseAbs().maxCoeff(), 1e-12);
  EXPECT_EQ(frame->features[12].track->status, 3);
  EXPECT_EQ(PrintedNumber(out, "outlier: "), 1) << out;
  EXPECT_EQ(out.substr(out.size() - 2), " \n");
}

}  // namespace
