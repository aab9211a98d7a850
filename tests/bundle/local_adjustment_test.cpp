// Local adjustment of the last key frame: what moves, which tracks enter, printed texts, the
// focal write-back and the smoothness terms of too few key frames.
#include "bundle/local_adjustment.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "adjustment_output.h"
#include "support/capture_output.h"
#include "tiny_scene.h"

namespace {

using tirn::test::CaptureStdout;
using tirn::test::DriverLines;
using tirn::test::Format;
using tirn::test::TinyScene;

using LocalDriver = double (*)(StructureMotion*, const std::vector<int32_t>*, int32_t);

// One row per driver. The pointer also serves as identity: the tests compare it with the known and
// constant drivers to choose the expected counts and texts.
struct LocalCase {
  const char* name;
  LocalDriver adjust;
};

// A driver added here runs in every test that loops over the table. Unless it is the known or
// constant driver, it is held to the expectations of the variable one: 7 camera unknowns and the
// "focal variable" header.
const LocalCase kLocalDrivers[] = {
    {"known", LocalBundleAdjustFocalKnown},
    {"constant", LocalBundleAdjustFocalConstant},
    {"variable", LocalBundleAdjustFocalVariable},
    {"tolerant", LocalBundleAdjustFocalVariableTolerant},
};

TEST(LocalAdjustment, OnlyTheLastKeyFrameMoves) {
  for (const LocalCase& row : kLocalDrivers) {
    SCOPED_TRACE(row.name);
    TinyScene scene(5);
    std::vector<MatchSet*> shared;
    for (int i = 0; i < 20; ++i) shared.push_back(scene.AddTrack({0, 1, 2, 3, 4}));
    // Seen by the last key and one other key, which is enough to enter, so its status goes from 2
    // to 1.
    MatchSet* two_views = scene.AddTrack({2, 4});
    // Frame 4 does not see this track, so its point and status must come through unchanged.
    MatchSet* not_seen_by_last = scene.AddTrack({0, 1});
    scene.Finish();
    scene.Disturb(0.01, 0.0, {0, 1, 2, 3});  // the last camera only; points stay true
    const std::vector<int32_t> keys = {0, 1, 2, 3, 4};
    std::vector<tirn::Mat4> fixed_poses;
    // Copies, taken after the disturbance, so the later comparison is against the exact matrices
    // the driver received.
    for (int f = 0; f < 4; ++f) fixed_poses.push_back(scene.model.GetFrame(f)->pose);
    const tirn::Vec3 outside = not_seen_by_last->GetPoint();
    double after = 0.0;
    const std::string printed = CaptureStdout([&] { after = row.adjust(&scene.model, &keys, 20); });
    // 21 tracks enter: 20 x 5 + 2 observations, the view line also counts the variables.
    const int variables = (row.adjust == LocalBundleAdjustFocalKnown ? 6 : 7) + 3 * 21;
    // With 21 points the known driver has 6 + 63 = 69 variables; the others add the focal length
    // and have 70.
    EXPECT_NE(printed.find("view:5\tpoint:21\tvariable:" + std::to_string(variables) +
                           "\tprojection:102\n"),
              std::string::npos)
        << printed;
    EXPECT_LT(after, 1e-3);
    // Exact equality on purpose: a fixed camera must not even be rewritten with rounding
    // differences.
    for (int f = 0; f < 4; ++f) EXPECT_EQ(scene.model.GetFrame(f)->pose, fixed_poses[f]);
    // Measured from the model itself, so it confirms that the solution was stored and not just
    // returned.
    EXPECT_LT(scene.PixelRmse(keys, shared), 1e-3);
    EXPECT_EQ(two_views->status, 1);
    EXPECT_EQ(not_seen_by_last->GetPoint(), outside);
    EXPECT_EQ(not_seen_by_last->status, 2);
    // Outlier marking visits all five key frames in key order, although only the last one was
    // adjusted.
    EXPECT_EQ(tirn::test::MarkedFrames(DriverLines(printed)), (std::vector<int>{0, 1, 2, 3, 4}));
  }
}

TEST(LocalAdjustment, PrintedTextsPerDriver) {
  for (const LocalCase& row : kLocalDrivers) {
    SCOPED_TRACE(row.name);
    TinyScene scene(3);
    std::vector<MatchSet*> tracks;
    for (int i = 0; i < 10; ++i) tracks.push_back(scene.AddTrack({0, 1, 2}));
    scene.Finish();
    scene.Disturb(0.01, 0.0, {0, 1});
    const std::vector<int32_t> keys = {0, 1, 2};
    // Has to be computed before the run, because the driver overwrites the last pose and the
    // points.
    const double before = scene.PixelRmse(keys, tracks);
    std::vector<std::string> expected;
    const bool known = row.adjust == LocalBundleAdjustFocalKnown;
    const bool constant = row.adjust == LocalBundleAdjustFocalConstant;
    if (known) {
      // The known driver first prints one camera line per key, with the poses as they were before
      // solving.
      for (int32_t key : keys) {
        double p[6];
        scene.model.GetFrame(key)->GetPoseParameters(p);
        char line[256];
        std::snprintf(line, sizeof line, "camPara:%f,%f,%f,%f,%f,%f\n", p[0], p[1], p[2], p[3],
                      p[4], p[5]);
        expected.push_back(line);
      }
    }
    expected.push_back(known      ? "Local BA:focal known!\n"
                       : constant ? "Local BA: focal constant!\n"
                                  : "Local Bundle Adjust:focal variable!\n");
    // 6 + 3 x 10 = 36 unknowns with a known focal length, 37 when it is solved too.
    expected.push_back(Format("view:3\tpoint:10\tvariable:%.0f\tprojection:30\n", known ? 36.0 : 37.0));
    expected.push_back(Format("before:%.7lf\n", before));
    expected.push_back("iterCount:12\n");
    double after = 0.0;
    const std::vector<std::string> lines =
        DriverLines(CaptureStdout([&] { after = row.adjust(&scene.model, &keys, 12); }));
    // Stops the test before the prefix copy and the reads of the time and after lines could run
    // past the end.
    ASSERT_GT(lines.size(), expected.size() + 2);
    EXPECT_EQ(std::vector<std::string>(lines.begin(), lines.begin() + expected.size()), expected);
    size_t next = expected.size();
    // The elapsed time differs from run to run, so only its prefix and unit are fixed.
    EXPECT_EQ(lines[next].rfind("time=", 0), 0u) << lines[next];
    EXPECT_EQ(lines[next].substr(lines[next].size() - 2), "s\n");
    EXPECT_EQ(lines[next + 1], Format("after:%.7lf\n", after));
    next += 2;
    if (known) {
      double p[6];
      // Read after the solve: only the last key's camera is printed again, with its new pose.
      scene.model.GetFrame(2)->GetPoseParameters(p);
      char line[256];
      std::snprintf(line, sizeof line, "camPara:%f,%f,%f,%f,%f,%f\n", p[0], p[1], p[2], p[3],
                    p[4], p[5]);
      EXPECT_EQ(lines[next], line);
    }
    if (constant) {
      // 500 is the scene's starting focal length; the following line must show the value written
      // back to the model.
      EXPECT_EQ(lines[next], "bef:f=500.000000\n");
      EXPECT_EQ(lines[next + 1], Format("aft:f=%f\n", scene.model.fx));
    }
  }
}

TEST(LocalAdjustment, FocalConstantGivesTheNewIntrinsicsToTheKeyFramesOnly) {
  TinyScene scene(4);
  for (int i = 0; i < 10; ++i) scene.AddTrack({0, 1, 2, 3});
  scene.Finish();
  // Frame 2 is the last entry of the keys, so it is the camera that needs disturbing, although
  // frame 3 exists.
  scene.Disturb(0.01, 0.0, {0, 1, 3});
  const std::vector<int32_t> keys = {0, 1, 2};
  CaptureStdout([&] { LocalBundleAdjustFocalConstant(&scene.model, &keys, 10); });
  // The solved scale ends up in the focal length itself and is reset to 1, so it cannot be applied
  // twice.
  EXPECT_EQ(scene.model.focal_scale, 1.0);
  for (int32_t key : keys) EXPECT_EQ(scene.model.GetFrame(key)->K(0, 0), scene.model.fx);
  // Frame 3 observes the same tracks but is not a listed key, so it keeps the old focal length.
  EXPECT_EQ(scene.model.GetFrame(3)->K(0, 0), TinyScene::kFocalPx);
}

TEST(LocalAdjustment, SmoothnessWithTwoKeyFramesAddsOnlyPriors) {
  for (LocalDriver adjust : {LocalBundleAdjustFocalKnown, LocalBundleAdjustFocalConstant}) {
    TinyScene scene(2);
    for (int i = 0; i < 10; ++i) scene.AddTrack({0, 1});
    scene.Finish();
    scene.Disturb(0.01, 0.0);
    scene.model.smoothness_constraint = true;
    const std::vector<int32_t> keys = {0, 1};
    double after = 0.0;
    const std::string printed = CaptureStdout([&] { after = adjust(&scene.model, &keys, 10); });
    EXPECT_TRUE(std::isfinite(after));
    EXPECT_NE(printed.find("Add Smoothness Constraint!\n"), std::string::npos);
    EXPECT_EQ(printed.find("key count"), std::string::npos);
    // Three priors join the 20 observations.
    EXPECT_NE(printed.find("projection:21\n"), std::string::npos) << printed;
  }
}

TEST(LocalAdjustment, WithoutAnyTermChangesNothing) {
  TinyScene scene(3);
  // The last key, frame 2, does not see this only track, which leaves the solve without a single
  // term.
  MatchSet* track = scene.AddTrack({0, 1});
  scene.Finish();
  const tirn::Mat4 pose = scene.model.GetFrame(2)->pose;
  const std::vector<int32_t> keys = {0, 1, 2};
  // One scene can serve all the drivers in turn because each must leave it untouched.
  for (const LocalCase& row : kLocalDrivers) {
    double after = 0.0;
    const std::string printed = CaptureStdout([&] { after = row.adjust(&scene.model, &keys, 10); });
    EXPECT_TRUE(std::isnan(after));
    EXPECT_NE(printed.find("after:nan\n"), std::string::npos);
    // No frame report means outlier marking did not run either.
    EXPECT_EQ(printed.find("frameno:"), std::string::npos);
    EXPECT_EQ(scene.model.GetFrame(2)->pose, pose);
    EXPECT_EQ(track->status, 2);
  }
}

}  // namespace
