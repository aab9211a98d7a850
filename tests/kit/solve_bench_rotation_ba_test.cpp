// tirn-solve-bench's rotating-camera adjustment and self-calibration steps: their figures against
// the truth and their options.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/solve_bench.h"
#include "support/tool_capture.h"

namespace tirn::kit {
namespace {

// Runs the solver bench's rotating-camera steps and compares the reported figures with limits. A
// table drives the adjustments, which share one preset and noise level; self-calibration is tested
// on its own, and a list of bad options must end with code 2 and no output. In the successful runs
// results are read from the JSON output, and the adjustments' titles from the error stream.
test::ToolRun RunRotationBench(const std::vector<std::string>& args) {
  return test::RunTool(RunSolveBenchTool, args);
}

TEST(SolveBenchRotationSteps, AdjustmentsReachTheNoiseFloorAndTheTrueFocalLength) {
  const struct {
    std::vector<std::string> args;
    const char* title;  // the adjustment's first line on the errors
    // Upper limits in degrees and as a relative focal error. A negative focal limit means that the
    // focal length is not checked, as for homography-ba.
    double rotation_deg, focal;
  } cases[] = {
      {{"--step", "rotation-ba", "--model", "known"}, "Rotation BA: focal known!\n", 0.1, 1e-15},
      {{"--step", "rotation-ba", "--model", "constant"}, "Rotation BA: focal constant!\n", 0.1, 0.01},
      {{"--step", "rotation-ba", "--model", "variable"}, "Rotation BA: focal Var!\n", 0.5, 0.015},
      {{"--step", "homography-ba"}, "pointNumber:", 0.5, -1.0},
  };
  for (const auto& c : cases) {
    std::vector<std::string> args = c.args;
    // The shared options go at the end, so a case's own arguments keep their places.
    for (const char* shared : {"--preset", "pan", "--noise", "1"}) args.push_back(shared);
    // This must come after the options are appended: homography-ba has only two arguments of its
    // own, and args[2] would otherwise be past the end.
    SCOPED_TRACE(args[1] + (args[2] == "--model" ? " " + args[3] : ""));
    const test::ToolRun run = RunRotationBench(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_NE(run.out.find("\"success\": true"), std::string::npos) << run.out;
    EXPECT_NE(run.err.find(c.title), std::string::npos) << run.err;
    EXPECT_EQ(test::JsonNumber(run.out, "frames_posed"), 5.0) << run.out;
    const double floor = test::JsonNumber(run.out, "rmse_floor");
    // The final error may differ from the run's own noise floor by 5 percent either way, so
    // falling well below it fails too.
    EXPECT_NEAR(test::JsonNumber(run.out, "rmse_after"), floor, 0.05 * floor) << run.out;
    EXPECT_LT(test::JsonNumber(run.out, "rot_err_deg"), c.rotation_deg) << run.out;
    if (c.focal > 0.0) EXPECT_LT(test::JsonNumber(run.out, "focal_err_rel"), c.focal) << run.out;
  }
}

TEST(SolveBenchRotationSteps, SelfCalibrationFindsTheFocalLengthFromFittedHomographies) {
  const test::ToolRun run = RunRotationBench(
      {"--step", "selfcal-rot", "--model", "constant", "--preset", "pan", "--noise", "1"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_NE(run.out.find("\"success\": true"), std::string::npos) << run.out;
  EXPECT_LT(test::JsonNumber(run.out, "focal_err_rel"), 0.015) << run.out;
  EXPECT_LT(test::JsonNumber(run.out, "rot_err_deg"), 0.2) << run.out;
  // The directions are not adjusted, so no adjustment's noise floor is given.
  EXPECT_EQ(run.out.find("\"rmse_floor\""), std::string::npos) << run.out;
}

TEST(SolveBenchRotationSteps, RefusesBadOptions) {
  const std::vector<std::vector<std::string>> bad = {
      {"--step", "rotation-ba", "--model", "zoom"},
      {"--step", "rotation-ba", "--iterations", "0"},
      {"--step", "homography-ba", "--keys", "1"},
      {"--step", "homography-ba", "--keys", "40"},
      {"--step", "selfcal-rot", "--keys", "9"},  // the first keys span seven frames at most
      {"--step", "selfcal-rot", "--focal-factor", "-1"},
      {"--step", "rotation-ba", "--preset", "orbit"},  // a moving camera
  };
  for (const auto& args : bad) {
    // Reading args[3] requires at least four arguments in each row of the list.
    SCOPED_TRACE(args[1] + " " + args[2] + " " + args[3]);
    const test::ToolRun run = RunRotationBench(args);
    EXPECT_EQ(run.code, 2) << run.out << run.err;
    // A refusal must leave standard output empty, so that a reader of the JSON never gets a
    // partial result.
    EXPECT_EQ(run.out, "");
  }
}

}  // namespace
}  // namespace tirn::kit
