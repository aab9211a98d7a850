// Hierarchical adjustment: one ring per call, argument order, fixed key frames, key frames that
// see nothing, manual weights, printed texts and accuracy from a disturbed key frame.
#include "bundle/hierarchy_adjustment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "adjustment_output.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "support/capture_output.h"
#include "support/perturbed_scene.h"
#include "tiny_scene.h"

namespace {

using tirn::test::CaptureStdout;
using tirn::test::DriverLines;
using tirn::test::TinyScene;

// Each driver called with the key list and the variable list in its own argument order.
struct HierarchyCase {
  const char* name;
  // The variable list comes in by non-const reference because each driver replaces it with the
  // list for the next ring; the tests read it back after the call.
  double (*adjust)(StructureMotion*, const std::vector<int32_t>& keys,
                   std::vector<int32_t>& variables, int32_t iterations);
};

// Two tests index this table by position to pick expected texts and weights, so a reordered row
// needs their arrays and the `i == 1` check changed with it.
const HierarchyCase kHierarchyDrivers[] = {
    {"known",
     [](StructureMotion* m, const std::vector<int32_t>& k, std::vector<int32_t>& v, int32_t i) {
       // Keys go before variables here, while the other two drivers take the variable list first.
       return HierarchyBundleAdjustFocalKnown(m, &k, &v, i);
     }},
    {"constant",
     [](StructureMotion* m, const std::vector<int32_t>& k, std::vector<int32_t>& v, int32_t i) {
       return HierarchyBundleAdjustFocalConstant(m, &v, &k, i);
     }},
    {"variable",
     [](StructureMotion* m, const std::vector<int32_t>& k, std::vector<int32_t>& v, int32_t i) {
       return HierarchyBundleAdjustFocalVariable(m, &v, &k, i);
     }},
};

// Keys 0..5: key 3 shares tracks with keys 2 and 4, keys 0 and 1 share others, key 5 sees
// nothing. Key 3 is disturbed.
struct Rings {
  TinyScene scene{6};
  std::vector<MatchSet*> middle;
  // Ends up as the last of the six tracks seen by keys 0 and 1 alone; it stands for points that a
  // solve around key 3 must not touch.
  MatchSet* early = nullptr;
  const std::vector<int32_t> keys{0, 1, 2, 3, 4, 5};
  // With first_key_shares, one extra track ties key 0 to key 3, so key 0 is within reach of the
  // ring and only a rule of its own can keep it out.
  explicit Rings(bool first_key_shares = false) {
    for (int i = 0; i < 12; ++i) middle.push_back(scene.AddTrack({2, 3, 4}));
    if (first_key_shares) middle.push_back(scene.AddTrack({0, 3}));
    for (int i = 0; i < 6; ++i) early = scene.AddTrack({0, 1});
    scene.Finish();
    // The list names the frames left in place: all but 3.
    scene.Disturb(0.01, 0.0, {0, 1, 2, 4, 5});
  }
};

// From {3, 5} the twelve middle tracks of key 3 reach keys 2, 3 and 4. Key 5 has no track and
// drops out, and keys 0 and 1 are not reached because their tracks miss key 3.
TEST(HierarchyAdjustment, NextVariableListIsTheReachedRingInKeyOrder) {
  for (const HierarchyCase& row : kHierarchyDrivers) {
    SCOPED_TRACE(row.name);
    Rings rings;
    std::vector<tirn::Mat4> poses;
    for (int f = 0; f < 6; ++f) poses.push_back(rings.scene.model.GetFrame(f)->pose);
    const tirn::Vec3 early_point = rings.early->GetPoint();
    std::vector<int32_t> variables = {3, 5};  // key 5 has a block but no observation
    double after = 0.0;
    CaptureStdout([&] { after = row.adjust(&rings.scene.model, rings.keys, variables, 20); });
    EXPECT_EQ(variables, (std::vector<int32_t>{2, 3, 4}));
    EXPECT_LT(after, 1e-3);
    EXPECT_LT(rings.scene.PixelRmse({2, 3, 4}, rings.middle), 1e-3);
    // Fixed keys must keep their pose bit for bit, whereas variable key 5 below may differ by
    // rounding.
    for (int f : {0, 1, 2, 4}) EXPECT_EQ(rings.scene.model.GetFrame(f)->pose, poses[f]) << f;
    EXPECT_TRUE(rings.scene.model.GetFrame(5)->pose.isApprox(poses[5], 1e-12));
    EXPECT_EQ(rings.early->GetPoint(), early_point);
    EXPECT_EQ(rings.early->status, 2);
  }
}

TEST(HierarchyAdjustment, TheFirstKeyFrameNeverBecomesVariable) {
  Rings rings(true);
  std::vector<int32_t> variables = {3};
  std::string printed = CaptureStdout(
      [&] { HierarchyBundleAdjustFocalKnown(&rings.scene.model, &rings.keys, &variables, 10); });
  EXPECT_EQ(variables, (std::vector<int32_t>{2, 3, 4}));
  // A tab follows each number, the last one included.
  EXPECT_NE(printed.find("next round:2\t3\t4\t\n"), std::string::npos) << printed;
  // Every key but the first variable: the next list is the same set in key order.
  variables = {4, 2, 5, 1, 3};
  CaptureStdout(
      [&] { HierarchyBundleAdjustFocalKnown(&rings.scene.model, &rings.keys, &variables, 10); });
  // Key 1 stays through the tracks it shares with key 0, and key 5 is dropped because it has none.
  EXPECT_EQ(variables, (std::vector<int32_t>{1, 2, 3, 4}));
}

// Twelve points with 3 unknowns and two variable frames with 6 make 36 + 12 = 48 variables. A
// shared focal length adds one (49), one per variable frame adds two (50). The 36 projections are
// 12 tracks in 3 keys, fixed ones included. The first driver prints the 2 variable frames as
// views, the others all 6 keys.
TEST(HierarchyAdjustment, PrintedHeadersPerDriver) {
  const char* expected[] = {
      "LBA_focal known!\nview:2\tpoint:12\tvariable:48\tprojection:36\nvar frames:3\t5\t\n",
      "Hierarchy Bundle Adjust:focal constant!\nVariable Key Frames:\t3\t5\t\n"
      "view:6\tpoint:12\tvariable:49\tprojection:36\n",
      "Hierarchy Bundle Adjust:focal variable!\nVariable Key Frames:\t3\t5\t\n"
      "view:6\tpoint:12\tvariable:50\tprojection:36\n",
  };
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kHierarchyDrivers[i].name);
    Rings rings;
    std::vector<int32_t> variables = {3, 5};
    const std::vector<std::string> lines = DriverLines(CaptureStdout(
        [&] { kHierarchyDrivers[i].adjust(&rings.scene.model, rings.keys, variables, 9); }));
    // Stops the test here if output is short, since the lines up to index 5 are read below.
    ASSERT_GT(lines.size(), 6u);
    const size_t header = 3;
    EXPECT_EQ(tirn::test::Joined({lines.begin(), lines.begin() + header}), expected[i]);
    // rfind with start position 0 can match only at the beginning, which makes it a prefix test.
    EXPECT_EQ(lines[header].rfind("before:", 0), 0u);
    EXPECT_EQ(lines[header + 1], "iterCount:9\n");
    // The focal constant driver prints its time line ahead of the result, so this position differs
    // for row 1.
    EXPECT_EQ(lines[header + 2].rfind(i == 1 ? "time=" : "after:", 0), 0u) << lines[header + 2];
    // Only the variable key frames are marked.
    EXPECT_EQ(tirn::test::MarkedFrames(lines), (std::vector<int>{3, 5}));
  }
}

TEST(HierarchyAdjustment, ManualTracksWeighTenOnlyWhenTheFocalIsKnown) {
  // One manual observation 2 px off, every other exact: before^2 N = (weight 2)^2.
  const double weights[] = {10.0, 1.0, 1.0};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(kHierarchyDrivers[i].name);
    TinyScene scene(3);
    for (int t = 0; t < 5; ++t) scene.AddTrack({0, 1, 2});
    MatchSet* manual = scene.AddManualTrack({1, 2}, scene.NextPoint());
    manual->GetObservation(1)->x += 2.0f;
    scene.Finish();
    std::vector<int32_t> variables = {2};
    const std::vector<int32_t> keys = {0, 1, 2};
    // Zero iterations are enough, as only the error before the solve is read.
    const std::string printed =
        CaptureStdout([&] { kHierarchyDrivers[i].adjust(&scene.model, keys, variables, 0); });
    const double before = std::stod(printed.substr(printed.find("before:") + 7));
    const int count = std::stoi(printed.substr(printed.find("projection:") + 11));
    // before is a root mean square over count residuals, so before * before * count restores the
    // sum of squares. With weight 10 the single residual is 20, the sum 400, and sqrt(400) / 2
    // gives 10 again.
    EXPECT_NEAR(std::sqrt(before * before * count) / 2.0, weights[i], 1e-3);
  }
}

TEST(HierarchyAdjustment, FocalConstantGivesTheNewIntrinsicsToEveryKeyFrame) {
  Rings rings;
  std::vector<int32_t> variables = {3};
  // Key 5 is left out on purpose: its focal length must keep the starting value, while fixed keys
  // 0, 1, 2 and 4 take the new one along with variable key 3.
  const std::vector<int32_t> keys = {0, 1, 2, 3, 4};
  CaptureStdout([&] { HierarchyBundleAdjustFocalConstant(&rings.scene.model, &variables, &keys, 10); });
  for (int32_t key : keys) EXPECT_EQ(rings.scene.model.GetFrame(key)->K(0, 0), rings.scene.model.fx);
  EXPECT_EQ(rings.scene.model.GetFrame(5)->K(0, 0), TinyScene::kFocalPx);
}

TEST(HierarchyAdjustment, FocalVariableSmoothesOnlyThreeOrMoreVariableFrames) {
  for (const std::vector<int32_t>& start : {std::vector<int32_t>{3, 4}, std::vector<int32_t>{2, 3, 4}}) {
    Rings rings;
    rings.scene.model.smoothness_constraint = true;
    // Works on a copy because the driver rewrites the list, and start.size() is still needed for
    // the check below.
    std::vector<int32_t> variables = start;
    const std::string printed = CaptureStdout([&] {
      HierarchyBundleAdjustFocalVariable(&rings.scene.model, &variables, &rings.keys, 10);
    });
    const bool smoothed = printed.find("Add Smoothness Constraint!\n") != std::string::npos;
    EXPECT_EQ(smoothed, start.size() >= 3);
    EXPECT_EQ(printed.find("nan"), std::string::npos) << printed;
  }
}

// Key 5 sees no track, so there is no residual to average and the returned error is NaN. No key is
// reached either, which leaves the next list empty.
TEST(HierarchyAdjustment, WithoutAnyTermChangesNothingAndEmptiesTheVariableList) {
  Rings rings;
  std::vector<int32_t> variables = {5};
  const tirn::Mat4 pose = rings.scene.model.GetFrame(5)->pose;
  double after = 0.0;
  const std::string printed = CaptureStdout([&] {
    after = HierarchyBundleAdjustFocalKnown(&rings.scene.model, &rings.keys, &variables, 10);
  });
  EXPECT_TRUE(std::isnan(after));
  EXPECT_NE(printed.find("after:nan\nnext round:\n"), std::string::npos) << printed;
  EXPECT_TRUE(variables.empty());
  EXPECT_EQ(rings.scene.model.GetFrame(5)->pose, pose);
}

TEST(HierarchyAdjustment, BringsADisturbedKeyFrameBackOnAKitScene) {
  // True cameras and points with 1 px noise; key 10 of keys 0, 2, .., 18 turned 2 degrees and
  // moved 5% of the scene size.
  tirn::kit::PerturbedSceneOptions options = tirn::kit::TrueStartOptions();
  tirn::kit::PerturbedScene scene = tirn::kit::MakePerturbedScene(options);
  CameraMotion& model = *scene.model;
  std::vector<int32_t> keys;
  for (int32_t f = 0; f < 20; f += 2) keys.push_back(f);
  VideoFrame* frame = model.GetFrame(10);
  // Multiplying on the left turns the camera about its own axes; the centre is displaced
  // separately below.
  const tirn::Mat3 r = tirn::kit::AxisAngle(tirn::Vec3(1, 2, 3).normalized(), 2.0 * M_PI / 180.0) *
                       frame->GetRotation();
  // (0.6, 0, 0.8) has length 1, so the shift is exactly 5% of the scene size.
  const tirn::Vec3 centre = frame->GetCameraCenter() + 0.05 * scene.truth.scene_size * tirn::Vec3(0.6, 0.0, 0.8);
  // The pose maps world to camera, so its translation is -R * centre. The inverse pose is set as
  // well to keep the two in agreement.
  frame->SetPose(r, -r * centre);
  frame->SetInversePose(r.transpose(), centre);
  std::vector<tirn::Mat4> poses;
  for (int32_t key : keys) poses.push_back(model.GetFrame(key)->pose);

  // The keys that see a track with a point that key 10 and another key see.
  std::vector<int32_t> reached;
  // Starts at 1 because the first key never becomes variable.
  for (size_t p = 1; p < keys.size(); ++p) {
    for (const MatchSet* track : model.linker->selected_tracks) {
      // The count of two matters for key 10 itself, which needs another key on the same track; for
      // the other keys the first two conditions already imply it.
      if (track->GetFeatureIndex(10) != -1 && track->GetFeatureIndex(keys[p]) != -1 &&
          track->CountObservedFrames(keys) >= 2) {
        reached.push_back(keys[p]);
        break;
      }
    }
  }
  std::vector<int32_t> variables = {10};
  CaptureStdout([&] { HierarchyBundleAdjustFocalKnown(&model, &keys, &variables, 20); });
  EXPECT_LT(tirn::kit::RotationAngleDeg(frame->GetRotation() * scene.truth.cameras[10].R.transpose()),
            0.3);
  EXPECT_LT((frame->GetCameraCenter() - scene.truth.cameras[10].Centre()).norm(),
            0.01 * scene.truth.scene_size);
  // Key 10 is skipped because its stored pose is the disturbed one, which the solve has to change.
  for (size_t p = 0; p < keys.size(); ++p)
    if (keys[p] != 10) EXPECT_EQ(model.GetFrame(keys[p])->pose, poses[p]) << keys[p];
  EXPECT_EQ(variables, reached);
  // Keeps the comparison above from passing on a nearly empty ring.
  EXPECT_GE(variables.size(), 3u);
}

}  // namespace
