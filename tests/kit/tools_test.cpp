// tirn-scene and tirn-eval: what they print, write and return.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>

#include "support/eval_tool.h"
#include "support/ground_truth_file.h"
#include "support/random_shot.h"
#include "support/scene_tool.h"
#include "support/temp_folder.h"
#include "support/tool_capture.h"

namespace tirn::kit {
namespace {

using Captured = test::ToolRun;
using test::RunTool;

// Runs the scene renderer and the camera evaluator in process and checks their exit codes, their
// messages and the files involved. The scene tests render into a temporary folder, then read the
// ground truth camera file back to check sizes, focal lengths and picture names. The evaluator
// tests go the other way: they write small camera files by hand, with numbers simple enough to
// work out the expected report. Both tools return 2 for bad usage, and the evaluator returns 1
// when a camera file is missing or malformed.
bool Contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

TEST(SceneTool, RendersAPresetAndReportsItsTime) {
  TempFolder folder("tirn-scene-tool");
  const std::string target = (folder.path() / "sample").string();
  const Captured run = RunTool(RunSceneTool, {"--frames", "3", "--size", "96x64", "sample", target});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "tirn-scene: sample: 3 frames 96x64 rendered in ")) << run.out;
  EXPECT_TRUE(Contains(run.out, " s on one thread")) << run.out;
  std::vector<Camera> cameras;
  std::string error;
  ASSERT_TRUE(ReadCameraFile(folder.path() / "sample" / kGroundTruthFileName, &cameras, &error)) << error;
  ASSERT_EQ(cameras.size(), 3u);
  for (const Camera& camera : cameras) {
    EXPECT_TRUE(std::filesystem::exists(folder.path() / "sample" / camera.name));
    EXPECT_EQ(camera.width, 96);
    // With 560 px at a width of 640, a width of 96 gives 84 px.
    EXPECT_NEAR(camera.K(0, 0), 560.0 * 96 / 640, 1e-12);  // the focal length follows the width
  }
  // A focal length given on the command line is the true one, whatever the width.
  const std::string focal_target = (folder.path() / "focal").string();
  ASSERT_EQ(RunTool(RunSceneTool, {"--frames", "2", "--size", "96x64", "--focal", "120.5", "sample",
                                   focal_target}).code, 0);
  // The list still holds the three cameras of the first run, whose focal length is 84 px. The loop
  // below therefore also requires the reader to replace the list and not append to it.
  ASSERT_TRUE(ReadCameraFile(folder.path() / "focal" / kGroundTruthFileName, &cameras, &error)) << error;
  for (const Camera& camera : cameras) EXPECT_EQ(camera.K(0, 0), 120.5);
  const Captured list = RunTool(RunSceneTool, {"--list"});
  EXPECT_EQ(list.code, 0);
  EXPECT_TRUE(Contains(list.out, "sample")) << list.out;
  EXPECT_TRUE(Contains(list.out, "tripod")) << list.out;
}

TEST(SceneTool, RefusesBadUsage) {
  // Apart from the rows that lack an argument, each row is a complete command with one bad part.
  // The nan row matters because strtod accepts that word as a number and a NaN compares false with
  // everything, so a test for values of zero or less would let it through.
  const std::vector<std::vector<std::string>> cases = {
      {},
      {"sample"},
      {"no-such-preset", "out"},
      {"--frames", "0", "sample", "out"},
      {"--frames", "x", "sample", "out"},
      {"--size", "640", "sample", "out"},
      {"--size", "0x10", "sample", "out"},
      {"--seed"},
      {"--focal", "0", "sample", "out"},
      {"--focal", "nan", "sample", "out"},
      {"--bogus", "sample", "out"},
  };
  for (const auto& args : cases) {
    const Captured run = RunTool(RunSceneTool, args);
    EXPECT_EQ(run.code, 2) << (args.empty() ? "" : args[0]);
    EXPECT_FALSE(run.err.empty());
    // A refusal must come before the target folder is made. The path is relative, so a folder of
    // this name already in the working directory fails the test too.
    EXPECT_FALSE(std::filesystem::exists("out"));
  }
}

// Reads in binary mode so that pictures compare byte for byte. A file that cannot be opened gives
// an empty string and no error, so callers must check for emptiness themselves.
std::string ReadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(SceneTool, RandomShotOfOneSeedRendersTheSameFiles) {
  TempFolder folder("tirn-scene-random");
  // Both runs share these options and differ only in the target folder appended last, so a
  // difference between their files cannot come from the arguments.
  const std::vector<std::string> options = {"--seed", "3", "--frames", "24", "--width", "128", "random"};
  std::vector<std::string> first = options, second = options;
  first.push_back((folder.path() / "a").string());
  second.push_back((folder.path() / "b").string());
  const Captured a = RunTool(RunSceneTool, first);
  ASSERT_EQ(a.code, 0) << a.err;
  ASSERT_EQ(RunTool(RunSceneTool, second).code, 0);
  const std::string truth = ReadFile(folder.path() / "a" / kRandomShotFileName);
  EXPECT_TRUE(Contains(truth, "seed: 3\nmotion: ")) << truth;
  // Only the width was given; the height follows at 16:9, and 128 * 9 / 16 is 72.
  EXPECT_TRUE(Contains(truth, "frames: 24\nsize: 128x72\n")) << truth;
  EXPECT_TRUE(Contains(a.out, truth)) << a.out;  // printed as written
  // Describing takes the same options but no target folder, and must print exactly the text that
  // rendering writes to its file.
  const Captured described = RunTool(RunSceneTool, {"--seed", "3", "--frames", "24", "--width", "128",
                                                    "--describe", "random"});
  EXPECT_EQ(described.out, truth);
  std::vector<Camera> cameras;
  std::string error;
  ASSERT_TRUE(ReadCameraFile(folder.path() / "a" / kGroundTruthFileName, &cameras, &error)) << error;
  ASSERT_EQ(cameras.size(), 24u);
  // The two text files are compared along with the 24 pictures named by the cameras, 26 files in
  // all.
  std::vector<std::string> names = {kGroundTruthFileName, kRandomShotFileName};
  for (const Camera& camera : cameras) names.push_back(camera.name);
  for (const std::string& name : names) {
    SCOPED_TRACE(name);
    const std::string bytes = ReadFile(folder.path() / "a" / name);
    // Two unreadable files would both read as empty and compare equal, so emptiness is ruled out
    // first.
    EXPECT_FALSE(bytes.empty());
    EXPECT_EQ(bytes, ReadFile(folder.path() / "b" / name));
  }
}

TEST(SceneTool, RandomShotsAndPresetsRefuseEachOthersOptions) {
  // Random shots refuse an exact size or focal length, and presets refuse a width or a range of
  // frames. Other rows hold a range that runs backwards, a single frame and a width range starting
  // at zero. Describing is refused for a preset, and for a random shot when a target is also
  // named.
  const std::vector<std::vector<std::string>> cases = {
      {"--size", "320x180", "random", "out"},
      {"--focal", "300", "random", "out"},
      {"--frames", "30-20", "random", "out"},
      {"--frames", "1", "random", "out"},
      {"--width", "0-400", "random", "out"},
      {"--width", "320-480", "orbit", "out"},
      {"--frames", "24-60", "orbit", "out"},
      {"--describe", "orbit"},
      {"--describe", "random", "out"},
  };
  for (const auto& args : cases) {
    const Captured run = RunTool(RunSceneTool, args);
    EXPECT_EQ(run.code, 2) << args[0] << " " << args[1] << " " << args[2];
    EXPECT_FALSE(run.err.empty());
    EXPECT_FALSE(std::filesystem::exists("out"));
  }
}

TEST(EvalTool, ReportsPerFrameAndSummary) {
  TempFolder folder("tirn-eval-tool");
  const std::string truth = (folder.path() / "truth.txt").string();
  const std::string estimate = (folder.path() / "estimate.txt").string();
  // A line holds the name, width and height, nine numbers of the camera matrix, nine of the
  // rotation and three of the translation: 1 + 2 + 9 + 9 + 3 = 24 fields.
  WriteTextFile(truth,
            "a.png 64 48 50 0 31.5 0 50 23.5 0 0 1 1 0 0 0 1 0 0 0 1 0 0 5\n"
            "b.png 64 48 50 0 31.5 0 50 23.5 0 0 1 1 0 0 0 1 0 0 0 1 -1 0 5\n"
            "c.png 64 48 50 0 31.5 0 50 23.5 0 0 1 1 0 0 0 1 0 0 0 1 -1 -1 5\n");
  // Twice the size and focal lengths 10% long in b; frame c missing.
  WriteTextFile(estimate,
            "a.png 64 48 50 0 31.5 0 50 23.5 0 0 1 1 0 0 0 1 0 0 0 1 0 0 10\n"
            "b.png 64 48 55 0 31.5 0 55 23.5 0 0 1 1 0 0 0 1 0 0 0 1 -2 0 10\n");
  const Captured run = RunTool(RunEvalTool, {truth, estimate});
  ASSERT_EQ(run.code, 0) << run.err;
  EXPECT_TRUE(Contains(run.out, "frames posed: 2 / 3")) << run.out;
  // Only a and b are posed, and two points always lie on one line.
  EXPECT_TRUE(Contains(run.out, "centres collinear")) << run.out;
  // The centres of a and b are 1 apart in the truth and 2 apart in the estimate, so the estimate
  // is scaled by 1 / 2.
  EXPECT_TRUE(Contains(run.out, "scale 0.5")) << run.out;
  // Frame a has no focal error and frame b has (55 - 50) / 50 = 0.1, so the mean and the median
  // are both 0.05. The missing frame c does not count.
  EXPECT_TRUE(Contains(run.out, "relative focal error: mean 0.05, median 0.05, max 0.1")) << run.out;
  // The run of spaces is the column padding, so a change of the table's width breaks this line.
  EXPECT_TRUE(Contains(run.out, "c.png                    no")) << run.out;
  EXPECT_TRUE(Contains(run.out, "reprojection RMSE (px): not available")) << run.out;

  const Captured summary = RunTool(RunEvalTool, {"--summary", "--scene-size", "2", truth, estimate});
  EXPECT_EQ(summary.code, 0);
  EXPECT_FALSE(Contains(summary.out, "a.png"));
  EXPECT_TRUE(Contains(summary.out, "scene size: 2 (given)")) << summary.out;
}

TEST(EvalTool, RefusesBadFilesAndUsage) {
  TempFolder folder("tirn-eval-tool");
  const std::string good = (folder.path() / "good.txt").string();
  const std::string bad = (folder.path() / "bad.txt").string();
  WriteTextFile(good, "a.png 64 48 50 0 31.5 0 50 23.5 0 0 1 1 0 0 0 1 0 0 0 1 0 0 5\n");
  // This line stops after 6 of the 24 fields.
  WriteTextFile(bad, "a.png 64 48 50 0 31.5\n");
  const Captured malformed = RunTool(RunEvalTool, {good, bad});
  EXPECT_EQ(malformed.code, 1);
  EXPECT_TRUE(Contains(malformed.err, "bad.txt:1: expected 24 fields")) << malformed.err;
  // The first file is readable, yet no part of a report may appear once the second is refused.
  EXPECT_TRUE(malformed.out.empty());
  EXPECT_EQ(RunTool(RunEvalTool, {good, (folder.path() / "none.txt").string()}).code, 1);
  EXPECT_EQ(RunTool(RunEvalTool, {good}).code, 2);
  // The same good file is passed twice in these calls, so only the option can be the cause of the
  // refusal.
  EXPECT_EQ(RunTool(RunEvalTool, {"--scene-size", "-1", good, good}).code, 2);
  EXPECT_EQ(RunTool(RunEvalTool, {"--scene-size", "nan", good, good}).code, 2);
  EXPECT_EQ(RunTool(RunEvalTool, {"--what", good, good}).code, 2);
}

}  // namespace
}  // namespace tirn::kit
