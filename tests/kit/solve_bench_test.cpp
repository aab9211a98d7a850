// tirn-solve-bench: its JSON, its exit codes and where the solver lines go.
#include "support/solve_bench.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/tool_capture.h"

namespace tirn::kit {
namespace {

using BenchRun = test::ToolRun;
using test::JsonNumber;

// Runs the solve bench in process and checks its exit code, the JSON on standard output and the
// text on the error stream. Each test builds a command line, passes it to RunBench and searches
// the captured text, so the expectations depend on the exact spelling and spacing of the output.
// Solved steps must return 0, while arguments or frames that a step cannot accept must return 2.
// The solve tests stream the captured text into their failure messages, because that text is the
// only view of what the tool did.
BenchRun RunBench(const std::vector<std::string>& args) { return test::RunTool(RunSolveBenchTool, args); }

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SolveBenchTool, PrintsOneJsonLineWithTheSharedFiguresAndSendsSolverLinesToErrors) {
  const BenchRun run = RunBench({"--step", "triangulate", "--frames", "6", "--noise", "0.5",
                                 "--outliers", "0.1", "--seed", "3"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The first newline must be the last character: in a 200-character output it sits at index 199.
  // A second line would put it earlier and fail.
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);  // one line
  // The first entry spans three keys and the opening brace, so it also fixes their order. Entries
  // ending in a colon and a space only require the key, since those values are measured.
  for (const char* key : {"{\"step\": \"triangulate\", \"preset\": \"orbit\", \"success\": true",
                          "\"frames_posed\": null", "\"reproj_rmse_px\": ", "\"centre_err_rel\": null",
                          "\"rot_err_deg\": null", "\"focal_err_rel\": null", "\"outlier_recall\": ",
                          "\"point_err_rel\": ", "\"seconds\": ", "\"tracks\": "})
    EXPECT_TRUE(Has(run.out, key)) << key << " in " << run.out;
}

TEST(SolveBenchTool, ResectsOneFrameAndReportsItsPoseErrors) {
  const BenchRun run = RunBench({"--step", "resect", "--frames", "8", "--frame", "5", "--noise", "1",
                                 "--outliers", "0.2"});
  ASSERT_EQ(run.code, 0) << run.err;
  // The rotation entry is a prefix: 0.034 matches and 0.12 does not. The focal entry includes the
  // comma, so only a printed zero passes; this step is expected to leave the focal length exact.
  for (const char* key : {"\"success\": true, \"frames_posed\": 1", "\"rot_err_deg\": 0.0",
                          "\"focal_err_rel\": 0,", "\"frame\": 5", "\"candidates\": "})
    EXPECT_TRUE(Has(run.out, key)) << key << " in " << run.out;
  // The solver's own lines went to the errors, not into the JSON.
  EXPECT_TRUE(Has(run.err, "\nno:5\n")) << run.err;
  EXPECT_FALSE(Has(run.out, "no:5"));

  // Frames count from 0, so 8 is the first number past an 8-frame sequence.
  const BenchRun outside = RunBench({"--step", "resect", "--frames", "8", "--frame", "8"});
  EXPECT_EQ(outside.code, 2);
  EXPECT_TRUE(Has(outside.err, "frame 8 is not in the 8-frame sequence")) << outside.err;
}

TEST(SolveBenchTool, RotationFrameSolvesAPanFrameAndRefusesAMovingCamera) {
  const BenchRun run = RunBench({"--step", "rotation-frame", "--preset", "pan", "--frames", "12",
                                 "--noise", "0.5", "--frame", "9"});
  ASSERT_EQ(run.code, 0) << run.err;
  for (const char* key : {"\"success\": true", "\"frames_posed\": 1", "\"frame\": 9",
                          "\"ransac_iterations\": 100", "\"outlier_recall\": null"})
    EXPECT_TRUE(Has(run.out, key)) << key << " in " << run.out;
  const size_t at = run.out.find("\"rot_err_deg\": ");
  // This must stop the test: npos + 15 wraps round to 14, and the number would be read from an
  // unrelated place.
  ASSERT_NE(at, std::string::npos);
  // The tag is 15 characters long, counting its quotes, colon and space, so the parse starts at
  // the value and stops at the comma after it.
  EXPECT_LT(std::stod(run.out.substr(at + 15)), 0.05) << run.out;
  EXPECT_TRUE(Has(run.err, "RMSE:")) << run.err;

  const BenchRun moving = RunBench({"--step", "rotation-frame", "--preset", "orbit"});
  EXPECT_EQ(moving.code, 2);
  EXPECT_TRUE(Has(moving.err, "does not turn about a fixed centre")) << moving.err;
}

TEST(SolveBenchTool, FocalStepsResectWithAWrongFocalAndSmoothAJitteredZoom) {
  const BenchRun resect = RunBench({"--step", "resect-focal", "--focal-factor", "1.3", "--frames",
                                    "8", "--frame", "5", "--noise", "0.5"});
  ASSERT_EQ(resect.code, 0) << resect.err;
  EXPECT_TRUE(Has(resect.out, "\"success\": true, \"frames_posed\": 1")) << resect.out;
  EXPECT_LT(JsonNumber(resect.out, "focal_err_rel"), 0.01) << resect.out;
  // The solve starts from the true focal length divided by the factor: a true 650 px would enter
  // as 500 px.
  EXPECT_NEAR(JsonNumber(resect.out, "entry_focal_px") * 1.3, JsonNumber(resect.out, "true_focal_px"), 1e-4);
  EXPECT_TRUE(Has(resect.err, "default focal:")) << resect.err;

  const BenchRun smooth = RunBench({"--step", "smooth-focal", "--preset", "zoom-sine", "--frames",
                                    "20", "--jitter", "0.03", "--noise", "0.5"});
  ASSERT_EQ(smooth.code, 0) << smooth.err;
  for (const char* key : {"\"frames_posed\": 20", "\"focal_d2_drop\": ", "\"reproj_rise\": "})
    EXPECT_TRUE(Has(smooth.out, key)) << key << " in " << smooth.out;
  // The end index is inclusive, so 20 frames give 0 to 19.
  EXPECT_TRUE(Has(smooth.err, "iStart:0,iEnd:19\n")) << smooth.err;

  EXPECT_EQ(RunBench({"--step", "resect-focal", "--focal-factor", "0"}).code, 2);
}

TEST(SolveBenchTool, RefusesBadUsageWithExitCodeTwo) {
  // Each row has its own reason for refusal. For example, 0x90 has the right shape but a zero
  // width, and 8:3 puts the larger bound first.
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--step", "nonsense"},
      {"--step", "triangulate", "--frames", "0"},
      {"--step", "triangulate", "--noise", "-1"},
      {"--step", "triangulate", "--outliers", "1.5"},
      {"--step", "triangulate", "--iterations", "3"},  // not an option of this step
      {"--step", "triangulate", "--threshold", "abc"},
      {"--step", "triangulate", "--preset", "nowhere"},
      {"--step", "triangulate", "--size", "160"},
      {"--step", "triangulate", "--size", "0x90"},
      {"--step", "triangulate", "--lifetime", "8:3"},
      {"--step", "triangulate", "--keep", "0"},
      {"--step", "triangulate", "--drift", "-0.1"},
      {"--step"},
      {"triangulate"},
  };
  for (const auto& args : bad) {
    const BenchRun run = RunBench(args);
    // back() on an empty vector is undefined, so the row without arguments needs its own label.
    EXPECT_EQ(run.code, 2) << (args.empty() ? "" : args.back());
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(Has(run.err, "tirn-solve-bench: ")) << run.err;
  }
  // Help that was asked for is a success and goes to standard output, unlike the refusals above.
  const BenchRun help = RunBench({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(Has(help.out, "  triangulate ")) << help.out;
}

}  // namespace
}  // namespace tirn::kit
