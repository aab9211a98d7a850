// Global and full adjustment: accuracy on perturbed kit scenes per intrinsic model, printed
// texts, outlier marking, write-back and the problem without terms.
#include "bundle/global_adjustment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/match_set.h"
#include "model/track_linker.h"
#include "adjustment_output.h"
#include "bundle/bundle_tunables.h"
#include "support/capture_output.h"
#include "support/perturbed_scene.h"
#include "tiny_scene.h"

namespace {

using tirn::kit::MakePerturbedScene;
using tirn::kit::PerturbedSceneOptions;
using tirn::kit::StartFocal;
using tirn::test::CaptureStdout;
using tirn::test::DriverLines;
using tirn::test::Format;
using tirn::test::TinyScene;

struct AccuracyCase {
  const char* name;
  const char* preset;
  StartFocal focal;
  int tracks;
  int focal_parameters;
  double (*adjust)(StructureMotion*, const std::vector<int32_t>&, bool, int32_t);
  double focal_tolerance;
};

// 20 frames, 1 px noise, a start 1.5 degrees, 3% of the scene size (and 10% of focal length) off.
// Per-frame focal lengths leave each camera less determined: that case gets more points.
TEST(GlobalAdjustment, ReachesTheNoiseFloorFromAPerturbedStart) {
  const AccuracyCase cases[] = {
      {"known", "orbit", StartFocal::kTrue, 300, 0, GlobalBundleAdjustFocalKnown, 1e-12},
      {"constant", "orbit", StartFocal::kShared, 300, 1, GlobalBundleAdjustFocalConstant, 0.01},
      {"variable", "zoom-ramp", StartFocal::kPerFrame, 1000, 20, GlobalBundleAdjustFocalVariable,
       0.02},
  };
  for (const AccuracyCase& row : cases) {
    SCOPED_TRACE(row.name);
    PerturbedSceneOptions options;
    options.preset = row.preset;
    options.focal = row.focal;
    options.tracks = row.tracks;
    tirn::kit::PerturbedScene scene = MakePerturbedScene(options);
    CameraMotion& model = *scene.model;
    const tirn::Mat4 first_pose = model.GetFrame(0)->pose;
    const tirn::kit::ProblemSize size =
        tirn::kit::GlobalProblemSize(model, scene.keys, row.focal_parameters);
    const double floor = tirn::kit::NoiseFloorRmse(1.0, size.parameters, size.observations);
    double after = 0.0;
    CaptureStdout([&] { after = row.adjust(&model, scene.keys, false, 20); });
    const tirn::kit::KeyErrors errors = tirn::kit::MeasureKeyErrors(model, scene.truth, scene.keys);
    EXPECT_LT(std::fabs(after - floor), 0.05 * floor) << "after " << after << ", floor " << floor;
    EXPECT_EQ(model.GetFrame(0)->pose, first_pose);
    EXPECT_LT(errors.max_rotation_deg, 0.3);
    EXPECT_LT(errors.max_centre_error, 0.01);
    EXPECT_LT(errors.max_focal_error, row.focal_tolerance);
  }
}

// Four frames that all see twelve points, disturbed a little: the error figures can be checked
// against the pixel errors the test computes itself.
struct FourFrames {
  TinyScene scene{4};
  std::vector<MatchSet*> tracks;
  const std::vector<int32_t> keys{0, 1, 2, 3};
  FourFrames() {
    for (int i = 0; i < 12; ++i) tracks.push_back(scene.AddTrack({0, 1, 2, 3}));
    scene.Finish();
    scene.Disturb(0.01, 0.02);
  }
};

std::string CameraLine(const char* prefix, const VideoFrame& frame) {
  double p[6];
  frame.GetPoseParameters(p);
  char text[256];
  std::snprintf(text, sizeof text, "%s:%f,%f,%f,%f,%f,%f\n", prefix, p[0], p[1], p[2], p[3], p[4],
                p[5]);
  return text;
}

TEST(GlobalAdjustment, PrintedTextsPerModel) {
  for (int model_index = 0; model_index < 3; ++model_index) {
    SCOPED_TRACE(model_index);
    FourFrames f;
    CameraMotion& model = f.scene.model;
    const double before = f.scene.PixelRmse(f.keys, f.tracks);
    std::vector<std::string> expected;
    if (model_index == 1)
      for (int32_t key : f.keys) expected.push_back(CameraLine("camPara", *model.GetFrame(key)));
    double after = 0.0;
    const std::vector<std::string> lines = DriverLines(CaptureStdout([&] {
      if (model_index == 0) after = GlobalBundleAdjustFocalKnown(&model, f.keys, false, 20);
      if (model_index == 1) after = GlobalBundleAdjustFocalConstant(&model, f.keys, false, 20);
      if (model_index == 2) after = GlobalBundleAdjustFocalVariable(&model, f.keys, false, 15);
    }));
    EXPECT_NEAR(after, f.scene.PixelRmse(f.keys, f.tracks), 1e-6);
    EXPECT_LT(after, 1e-3);
    if (model_index == 0) expected.push_back("BA:focal known!\n");
    if (model_index == 1) expected.push_back("BA:focal constant!\n");
    if (model_index == 2) {
      expected.push_back("Global Bundle Adjust:focal variable!\n");
      expected.push_back("view:4\tpoint:12\tvariable:58\tprojection:48\n");
    } else {
      expected.push_back("pointNumber:48\n");
    }
    expected.push_back(Format("before:%.7lf\n", before));
    if (model_index == 2) expected.push_back("iterCount:15\n");
    expected.push_back(Format("after:%.7lf\n", after));
    if (model_index == 1) {
      expected.push_back("bef:f=500.000000\n");
      expected.push_back(Format("aft:f=%f\n", model.fx));
      for (int32_t key : {1, 2, 3}) expected.push_back(CameraLine("aftx", *model.GetFrame(key)));
    }
    ASSERT_GE(lines.size(), expected.size());
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
    EXPECT_EQ(tirn::test::MarkedFrames(lines), (std::vector<int>{0, 1, 2, 3}));
  }
}

TEST(GlobalAdjustment, RestoresOutliersOnceAfterMarkingEveryFrame) {
  FourFrames f;
  const std::vector<std::string> lines = DriverLines(CaptureStdout(
      [&] { GlobalBundleAdjustFocalKnown(&f.scene.model, {2, 0, 3}, true, 5); }));
  EXPECT_EQ(tirn::test::MarkedFrames(lines), (std::vector<int>{2, 0, 3}));
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().rfind("Make ", 0), 0u) << lines.back();
  int restores = 0;
  for (const std::string& line : lines) restores += line.rfind("Make ", 0) == 0 ? 1 : 0;
  EXPECT_EQ(restores, 1);
}

TEST(GlobalAdjustment, WithoutAnyTermChangesNothingAndReturnsNaN) {
  // Frames 0 and 3 share no track: nothing enters.
  TinyScene scene(4);
  MatchSet* a = scene.AddTrack({0, 1});
  MatchSet* b = scene.AddTrack({2, 3});
  scene.Finish();
  scene.Disturb(0.01, 0.02);
  scene.model.GetFrame(3)->focal_scale = 1.5;
  const std::vector<int32_t> keys = {0, 3};
  for (auto adjust : {GlobalBundleAdjustFocalKnown, GlobalBundleAdjustFocalConstant,
                      GlobalBundleAdjustFocalVariable}) {
    const tirn::Mat4 pose = scene.model.GetFrame(3)->pose;
    const double fx = scene.model.fx;
    double result = 0.0;
    const std::string printed = CaptureStdout([&] { result = adjust(&scene.model, keys, true, 20); });
    EXPECT_TRUE(std::isnan(result));
    EXPECT_NE(printed.find("before:nan\n"), std::string::npos) << printed;
    EXPECT_NE(printed.find("after:nan\n"), std::string::npos) << printed;
    EXPECT_EQ(printed.find("frameno:"), std::string::npos) << printed;
    EXPECT_EQ(scene.model.GetFrame(3)->pose, pose);
    EXPECT_EQ(scene.model.GetFrame(3)->focal_scale, 1.5);
    EXPECT_EQ(scene.model.fx, fx);
    EXPECT_EQ(a->status, 2);
    EXPECT_EQ(b->status, 2);
  }
}

TEST(GlobalAdjustment, TracksSeenOnlyByTheFirstFrameKeepTheirPoints) {
  FourFrames f;
  MatchSet* lonely = f.scene.AddTrack({0, 3});
  f.scene.Finish();
  const tirn::Vec3 point = lonely->GetPoint();
  const std::vector<std::string> lines = DriverLines(CaptureStdout(
      [&] { GlobalBundleAdjustFocalKnown(&f.scene.model, {0, 1, 2}, false, 10); }));
  EXPECT_EQ(lonely->GetPoint(), point);
  EXPECT_EQ(lonely->status, 2);
  EXPECT_EQ(f.tracks[0]->status, 1);
  EXPECT_EQ(tirn::test::MarkedFrames(lines), (std::vector<int>{0, 1, 2}));
}

TEST(GlobalAdjustment, AnUnobservedListedFrameDoesNotChangeTheSolution) {
  // Frame 4 sees nothing: its camera block has no term, only the optimizer's damping holds it.
  FourFrames f;
  double without = 0.0, with = 0.0;
  CaptureStdout([&] { without = GlobalBundleAdjustFocalKnown(&f.scene.model, f.keys, false, 20); });
  TinyScene scene(5);  // the same tracks and disturbance, one frame more
  for (int i = 0; i < 12; ++i) scene.AddTrack({0, 1, 2, 3});
  scene.Finish();
  scene.Disturb(0.01, 0.02);
  const tirn::Mat4 unobserved = scene.model.GetFrame(4)->pose;
  CaptureStdout([&] { with = GlobalBundleAdjustFocalKnown(&scene.model, {0, 1, 4, 2, 3}, false, 20); });
  EXPECT_NEAR(with, without, 1e-9);
  EXPECT_LT(with, 1e-3);
  EXPECT_TRUE(scene.model.GetFrame(4)->pose.isApprox(unobserved, 1e-12));
}

TEST(GlobalAdjustment, FocalConstantGivesTheNewIntrinsicsToTheListedFramesOnly) {
  FourFrames f;
  CameraMotion& model = f.scene.model;
  model.GetFrame(3)->focal_scale = 1.0;
  std::string printed = CaptureStdout([&] { GlobalBundleAdjustFocalConstant(&model, {0, 1, 2}, false, 5); });
  const double fx = model.fx;
  EXPECT_NE(printed.find(Format("aft:f=%f\n", fx)), std::string::npos);
  EXPECT_EQ(model.GetFrame(1)->K(0, 0), fx);
  EXPECT_EQ(model.GetFrame(3)->K(0, 0), TinyScene::kFocalPx);
  printed = CaptureStdout([&] { FullBundleAdjustFocalConstant(&model, 5); });
  EXPECT_EQ(model.GetFrame(3)->K(0, 0), model.fx);
  EXPECT_EQ(model.focal_scale, 1.0);
}

TEST(GlobalAdjustment, FullFocalVariableAlwaysRunsTwentyIterations) {
  FourFrames f;
  const std::string printed =
      CaptureStdout([&] { FullBundleAdjustFocalVariable(&f.scene.model, 7); });
  EXPECT_NE(printed.find("iterCount:20\n"), std::string::npos);
  EXPECT_NE(printed.find("Make "), std::string::npos);  // any non-zero flag restores
}

TEST(GlobalAdjustment, SmoothnessTermsCountInTheFiguresAndStayFinite) {
  // Three key frames at uneven spacing: no triple of cameras qualifies, and with two cameras
  // after the first the second-difference weight has no finite value.
  for (auto adjust : {GlobalBundleAdjustFocalKnown, GlobalBundleAdjustFocalConstant,
                      GlobalBundleAdjustFocalVariable}) {
    FourFrames f;
    f.scene.model.smoothness_constraint = true;
    double result = 0.0;
    const std::string printed =
        CaptureStdout([&] { result = adjust(&f.scene.model, {0, 1, 3}, false, 20); });
    EXPECT_TRUE(std::isfinite(result)) << printed;
    EXPECT_LT(result, 0.05);
    EXPECT_NE(printed.find("Add Smoothness Constraint!\n"), std::string::npos);
    EXPECT_EQ(printed.find("nan"), std::string::npos) << printed;
  }
}

class GlobalOutliers : public ::testing::Test {
 protected:
  void TearDown() override { tirn::ResetBundleTunablesForTest(); }

  // Three rounds of adjustment and marking on 20 frames and 300 points.
  tirn::kit::OutlierFlags ThreeRounds(double fraction, double min_px, double max_px) {
    PerturbedSceneOptions options;
    options.outlier_fraction = fraction;
    options.outlier_min_px = min_px;
    options.outlier_max_px = max_px;
    tirn::kit::PerturbedScene scene = MakePerturbedScene(options);
    CaptureStdout([&] {
      for (int round = 0; round < 3; ++round)
        GlobalBundleAdjustFocalKnown(scene.model.get(), scene.keys, false, 20);
    });
    return tirn::kit::CountOutlierFlags(*scene.model, scene.truth);
  }
};

// 1% of the observations moved 60 to 100 px. A frame that holds three or four of them has an
// RMSE near 12 px, so eight times it lies above every displacement and those stay unflagged; over
// ten seeds the rule flags 67% of the bad tracks (this seed: 27 of 36), and never a clean one.
TEST_F(GlobalOutliers, GrossOutliersAreFlaggedAtEightTimesTheError) {
  const tirn::kit::OutlierFlags flags = ThreeRounds(0.01, 60.0, 100.0);
  EXPECT_GE(flags.planted, 25);
  EXPECT_GE(3 * flags.planted_marked, 2 * flags.planted)
      << flags.planted_marked << " of " << flags.planted;
  EXPECT_LE(flags.clean_marked, flags.clean / 100);
}

// 5% of the observations moved 20 to 50 px: they raise every frame's RMSE so much that eight
// times it flags next to nothing, while four times it finds nearly all in three rounds.
TEST_F(GlobalOutliers, ModerateOutliersNeedTheSmallerFactor) {
  const tirn::kit::OutlierFlags at_eight = ThreeRounds(0.05, 20.0, 50.0);
  EXPECT_LE(at_eight.planted_marked, at_eight.planted / 50);
  tirn::BundleTunables().BundleOutlierFactor = 4.0;
  const tirn::kit::OutlierFlags at_four = ThreeRounds(0.05, 20.0, 50.0);
  EXPECT_GE(at_four.planted_marked, 0.95 * at_four.planted)
      << at_four.planted_marked << " of " << at_four.planted;
  EXPECT_LE(at_four.clean_marked, at_four.clean / 100);
}

}  // namespace
