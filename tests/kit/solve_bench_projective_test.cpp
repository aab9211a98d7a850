// tirn-solve-bench's projective steps: the adjustment against its noise floor, the exact
// self-calibration and triple score, and the --exact switch.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/solve_bench.h"
#include "support/tool_capture.h"

namespace tirn::kit {
namespace {

test::ToolRun RunProjectiveBench(const std::vector<std::string>& args) {
  return test::RunTool(RunSolveBenchTool, args);
}

// The number after "key": in the JSON line; not a number when the key is missing or null.
double ProjectiveJsonNumber(const std::string& json, const std::string& key) {
  const std::string tag = "\"" + key + "\": ";
  const size_t at = json.find(tag);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(json.c_str() + at + tag.size(), nullptr);
}

TEST(SolveBenchProjectiveSteps, ProjectiveAdjustmentEndsAtTheNoiseFloor) {
  const test::ToolRun run = RunProjectiveBench(
      {"--step", "projective-ba", "--frames", "8", "--tracks", "150", "--noise", "1"});
  ASSERT_EQ(run.code, 0) << run.err;
  const double after = ProjectiveJsonNumber(run.out, "rmse_after");
  const double floor = ProjectiveJsonNumber(run.out, "rmse_floor");
  EXPECT_NEAR(after, floor, 0.05 * floor) << run.out;
  EXPECT_NE(run.err.find("Projective GBA\n"), std::string::npos) << run.err;
}

TEST(SolveBenchProjectiveSteps, ExactCamerasGiveTheQuadricOfTheStartAndAFullScore) {
  // The switch works last and before another option.
  const std::vector<std::vector<std::string>> runs = {
      {"--step", "selfcal-free", "--frames", "10", "--tracks", "100", "--exact"},
      {"--step", "triple-score", "--exact", "--frames", "10", "--tracks", "100"},
  };
  for (const std::vector<std::string>& args : runs) {
    SCOPED_TRACE(args[1]);
    const test::ToolRun run = RunProjectiveBench(args);
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_LT(ProjectiveJsonNumber(run.out, "x_err"), 1e-9) << run.out;
    EXPECT_NEAR(ProjectiveJsonNumber(run.out, "focal_scale"), 1.0, 1e-9) << run.out;
    EXPECT_LT(ProjectiveJsonNumber(run.out, "focal_err_rel"), 1e-9) << run.out;
  }
  const test::ToolRun triple = RunProjectiveBench({"--step", "triple-score", "--exact"});
  EXPECT_GT(ProjectiveJsonNumber(triple.out, "score"), 0.999) << triple.out;
  // Without the switch the cameras are perturbed and x_err is not reported.
  const test::ToolRun perturbed = RunProjectiveBench(
      {"--step", "selfcal-free", "--frames", "10", "--tracks", "100", "--noise", "0.5"});
  ASSERT_EQ(perturbed.code, 0) << perturbed.err;
  EXPECT_NE(perturbed.out.find("\"success\": true"), std::string::npos) << perturbed.out;
  EXPECT_EQ(perturbed.out.find("x_err"), std::string::npos) << perturbed.out;
}

TEST(SolveBenchProjectiveSteps, RefusesKeysAndTriplesOutsideTheSequence) {
  const std::vector<std::vector<std::string>> bad = {
      {"--step", "selfcal-free", "--frames", "6", "--keys", "9"},
      {"--step", "selfcal-free", "--keys", "2"},
      {"--step", "triple-score", "--frames", "6", "--spacing", "3"},
      {"--step", "triple-score", "--spacing", "0"},
      {"--step", "projective-ba", "--exact"},  // not a switch of this step
  };
  for (const auto& args : bad) {
    const test::ToolRun run = RunProjectiveBench(args);
    EXPECT_EQ(run.code, 2) << args[1] << " " << args.back();
  }
}

}  // namespace
}  // namespace tirn::kit
