// tirn-solve-bench's bundle-adjustment steps: their figures and their options.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/solve_bench.h"
#include "support/tool_capture.h"

namespace tirn::kit {
namespace {

// Runs the solver bench with command-line arguments through RunTool and checks what comes back:
// the exit code, the figures in the JSON on standard output, and the progress text on the error
// stream. The tests cover a full adjustment, the hierarchy pass and the growing of key frames,
// then options that must be refused.
test::ToolRun RunBundleBench(const std::vector<std::string>& args) {
  return test::RunTool(RunSolveBenchTool, args);
}

bool Mentions(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

using test::JsonNumber;

TEST(SolveBenchBundleSteps, GlobalAdjustmentReportsItsErrorAgainstTheNoiseFloor) {
  for (const char* model : {"known", "constant"}) {
    SCOPED_TRACE(model);
    const test::ToolRun run = RunBundleBench({"--step", "ba", "--model", model, "--frames", "10", "--noise",
                                   "1", "--tracks", "150", "--seed", "4"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_TRUE(Mentions(run.out, "\"success\": true")) << run.out;
    EXPECT_TRUE(Mentions(run.err, "after:")) << run.err;
    const double after = JsonNumber(run.out, "rmse_after");
    const double floor = JsonNumber(run.out, "rmse_floor");
    // The error left after adjustment is judged against the floor reported by the same run, not a
    // fixed number: a floor of 1.4 allows 1.26 to 1.54.
    EXPECT_NEAR(after, floor, 0.1 * floor) << run.out;
    EXPECT_EQ(JsonNumber(run.out, "frames_posed"), 10.0);
    EXPECT_LT(JsonNumber(run.out, "rot_err_deg"), 0.5);
  }
}

TEST(SolveBenchBundleSteps, HierarchyPassReportsTheDisturbedKeyAndTheNextRing) {
  const test::ToolRun run =
      RunBundleBench({"--step", "hier", "--frames", "12", "--noise", "0.5", "--frame", "6"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_LT(JsonNumber(run.out, "rot_err_deg"), 0.3) << run.out;
  EXPECT_GE(JsonNumber(run.out, "next_variables"), 2.0) << run.out;
  EXPECT_TRUE(Mentions(run.err, "var frames:6\t")) << run.err;
}

TEST(SolveBenchBundleSteps, GrowingAddsTheKeyFramesOneAtATime) {
  const test::ToolRun run = RunBundleBench({"--step", "grow", "--model", "constant", "--frames",
                                            "20", "--keys", "6", "--noise", "1"});
  ASSERT_EQ(run.code, 0) << run.err;
  // All six requested keys must have a pose at the end, not merely the pair or triple that growing
  // starts from.
  EXPECT_EQ(JsonNumber(run.out, "frames_posed"), 6.0) << run.out;
  EXPECT_NEAR(JsonNumber(run.out, "rmse_after"), JsonNumber(run.out, "rmse_floor"), 0.1) << run.out;
  EXPECT_LT(JsonNumber(run.out, "focal_err_rel"), 0.01) << run.out;
  EXPECT_TRUE(Mentions(run.err, "\nno:")) << run.err;  // the resection of each added key
}

TEST(SolveBenchBundleSteps, RefusesBadOptions) {
  const std::vector<std::vector<std::string>> bad = {
      {"--step", "ba", "--model", "zoom"},
      {"--step", "ba", "--tracks", "0"},
      {"--step", "hier", "--frame", "3"},  // keys are the even frames
      {"--step", "hier", "--frame", "0"},
      {"--step", "grow", "--keys", "2"},
      {"--step", "grow", "--model", "zoom"},
  };
  for (const auto& args : bad) {
    const test::ToolRun run = RunBundleBench(args);
    // Code 2 marks refused options, and the message must carry the tool's name.
    EXPECT_EQ(run.code, 2) << args.back();
    EXPECT_TRUE(Mentions(run.err, "tirn-solve-bench: ")) << run.err;
  }
}

}  // namespace
}  // namespace tirn::kit
