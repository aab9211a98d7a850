// tirn-solve-bench: its JSON, its exit codes and where the solver lines go.
#include "support/solve_bench.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace tirn::kit {
namespace {

struct BenchRun {
  int code = 0;
  std::string out, err;
};

std::string DrainBenchFile(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

BenchRun RunBench(const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  BenchRun run;
  run.code = RunSolveBenchTool(args, out, err);
  run.out = DrainBenchFile(out);
  run.err = DrainBenchFile(err);
  return run;
}

bool Has(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SolveBenchTool, PrintsOneJsonLineWithTheSharedFiguresAndSendsSolverLinesToErrors) {
  const BenchRun run = RunBench({"--step", "triangulate", "--frames", "6", "--noise", "0.5",
                                 "--outliers", "0.1", "--seed", "3"});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_EQ(run.out.find('\n'), run.out.size() - 1);  // one line
  for (const char* key : {"{\"step\": \"triangulate\", \"preset\": \"orbit\", \"success\": true",
                          "\"frames_posed\": null", "\"reproj_rmse_px\": ", "\"centre_err_rel\": null",
                          "\"rot_err_deg\": null", "\"focal_err_rel\": null", "\"outlier_recall\": ",
                          "\"point_err_rel\": ", "\"seconds\": ", "\"tracks\": "})
    EXPECT_TRUE(Has(run.out, key)) << key << " in " << run.out;
  EXPECT_FALSE(Has(run.out, "new 3dpoints"));
}

TEST(SolveBenchTool, RefusesBadUsageWithExitCodeTwo) {
  const std::vector<std::vector<std::string>> bad = {
      {},
      {"--step", "nonsense"},
      {"--step", "triangulate", "--frames", "0"},
      {"--step", "triangulate", "--noise", "-1"},
      {"--step", "triangulate", "--outliers", "1.5"},
      {"--step", "triangulate", "--iterations", "3"},  // not an option of this step
      {"--step", "triangulate", "--threshold", "abc"},
      {"--step", "triangulate", "--preset", "nowhere"},
      {"--step"},
      {"triangulate"},
  };
  for (const auto& args : bad) {
    const BenchRun run = RunBench(args);
    EXPECT_EQ(run.code, 2) << (args.empty() ? "" : args.back());
    EXPECT_TRUE(run.out.empty());
    EXPECT_TRUE(Has(run.err, "tirn-solve-bench: ")) << run.err;
  }
  const BenchRun help = RunBench({"--help"});
  EXPECT_EQ(help.code, 0);
  EXPECT_TRUE(Has(help.out, "  triangulate ")) << help.out;
}

}  // namespace
}  // namespace tirn::kit
