// tirn-cli solve, run in-process on a tracked project of a rendered kit scene: the summary, the
// written project, export and camera list, and failures that write nothing.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "cli/cli_test_run.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::ReadFileBytes;
using tirn::test::WriteFileBytes;

class SolveCommandTest : public ::testing::Test {
 protected:
  SolveCommandTest() { std::filesystem::current_path(dir_.path()); }

  // Sixteen frames of the sample's orbit with their tracks, drawn once for the whole program.
  static void SetUpTestSuite() {
    scene_ = new tirn::test::ScratchDir("tirn-solve-cli");
    const int code = tirn::kit::RunSceneToolQuietly({"--frames", "16", "--size", "320x180",
                                                     "--project", scene_->File("s.tir"), "sample",
                                                     scene_->File("pictures")});
    ASSERT_EQ(code, 0);
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }

  int Run(std::vector<std::string> words) {
    return tirn::test::RunCliCommand("solve", std::move(words), &output_, &errors_);
  }

  bool Printed(const std::string& text) const { return output_.find(text) != std::string::npos; }

  static tirn::test::ScratchDir* scene_;
  tirn::test::ScratchDir dir_;
  tirn::test::CurrentDirectoryGuard restore_;
  std::string output_, errors_;
};

tirn::test::ScratchDir* SolveCommandTest::scene_ = nullptr;

TEST_F(SolveCommandTest, SolvesTheProjectPrintsTheSummaryAndWritesEveryOutput) {
  ASSERT_EQ(Run({"--project", scene_->File("s.tir"), "--seed", "1", "--save", "solved.tir",
                 "--export", "cameras.txt", "--cameras", "solved.txt"}),
            0)
      << errors_ << output_.substr(output_.size() > 2000 ? output_.size() - 2000 : 0);
  EXPECT_TRUE(Printed("Start Solving Camera\n"));
  EXPECT_TRUE(Printed("keylist:\t"));
  EXPECT_TRUE(Printed("solve summary:\n  result: solved\n  frames posed: 16 of 16\n")) << output_;
  const std::string cameras = ReadFileBytes(dir_.File("solved.txt"));
  EXPECT_EQ(std::count(cameras.begin(), cameras.end(), '\n'), 16);
  EXPECT_EQ(cameras.rfind("frame0000.png 320 180 ", 0), 0u) << cameras.substr(0, 80);
  EXPECT_FALSE(ReadFileBytes(dir_.File("cameras.txt")).empty());
  EXPECT_TRUE(std::filesystem::exists(dir_.File("solved.tir")));

  // The saved project opens and solves again, with --refine adjusting it once more.
  ASSERT_EQ(Run({"--project", "solved.tir", "--seed", "1", "--refine", "--cameras", "again.txt"}), 0)
      << errors_;
  EXPECT_TRUE(Printed("Finish Adjustment\n"));
  const std::string again = ReadFileBytes(dir_.File("again.txt"));
  EXPECT_EQ(std::count(again.begin(), again.end(), '\n'), 16);
}

TEST_F(SolveCommandTest, AVaryingFocalLengthSummaryGivesTheRangeOfTheFrames) {
  ASSERT_EQ(Run({"--project", scene_->File("s.tir"), "--seed", "1", "--camera-model", "0x1114",
                 "--cameras", "zoom.txt"}),
            0)
      << errors_ << output_.substr(output_.size() > 2000 ? output_.size() - 2000 : 0);
  EXPECT_TRUE(Printed("Projective reconstruction finished!\n"));
  const size_t at = output_.find("  focal per frame: smallest ");
  ASSERT_NE(at, std::string::npos) << output_.substr(output_.find("solve summary:"));
  double smallest = 0.0, median = 0.0, largest = 0.0;
  ASSERT_EQ(std::sscanf(output_.c_str() + at,
                        "  focal per frame: smallest %lf, median %lf, largest %lf px\n", &smallest,
                        &median, &largest),
            3);
  EXPECT_GT(smallest, 0.0);
  EXPECT_LE(smallest, median);
  EXPECT_LE(median, largest);
  const std::string cameras = ReadFileBytes(dir_.File("zoom.txt"));
  EXPECT_EQ(std::count(cameras.begin(), cameras.end(), '\n'), 16);
}

TEST_F(SolveCommandTest, AFailedSolveOrBadArgumentsWriteNothing) {
  WriteFileBytes(dir_.File("earlier.txt"), "an earlier solve\n");
  // Seen through a lens of ten million pixels no key-frame triple shows any parallax, so the
  // free-move solve has nothing to start from.
  EXPECT_EQ(Run({"--project", scene_->File("s.tir"), "--camera-model", "0x1111", "--focal",
                 "10000000", "--cameras", "earlier.txt", "--save", "failed.tir"}),
            1);
  EXPECT_NE(errors_.find("the camera solve failed; nothing written"), std::string::npos) << errors_;
  EXPECT_TRUE(Printed("  result: failed\n"));
  EXPECT_EQ(ReadFileBytes(dir_.File("earlier.txt")), "an earlier solve\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("failed.tir")));

  const std::vector<std::vector<std::string>> refused = {
      {"--project", scene_->File("s.tir"), "--camera-model", "0x1113"},
      {"--project", scene_->File("s.tir"), "--motion", "SIDEWAYS"},
      {"--project", scene_->File("s.tir"), "--focal", "-3"},
      {"--project", scene_->File("s.tir"), "--seed", "one"},
      {"--sequence", "pictures/frame0000.png", "0", "3", "--project", scene_->File("s.tir")},
      {},
      // The direct solve is for a varying focal length of a moving camera, and is one solve.
      {"--project", scene_->File("s.tir"), "--direct"},
      {"--project", scene_->File("s.tir"), "--direct", "--camera-model", "0x1112"},
      {"--project", scene_->File("s.tir"), "--direct", "--camera-model", "0x1114", "--motion",
       "ROTATION_ONLY"},
      {"--project", scene_->File("s.tir"), "--direct", "--camera-model", "0x1114",
       "--fixed-position"},
  };
  for (const auto& words : refused) {
    EXPECT_EQ(Run(words), 2) << (words.empty() ? "" : words.back());
    EXPECT_NE(errors_.find("usage: tirn-cli solve"), std::string::npos);
  }
  EXPECT_EQ(Run({"--project", dir_.File("none.tir"), "--cameras", "none.txt"}), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("none.txt")));

  // The fixed-position solve stands on manual tracks of known points, which this project lacks.
  EXPECT_EQ(Run({"--project", scene_->File("s.tir"), "--fixed-position", "--cameras",
                 "earlier.txt"}),
            1);
  EXPECT_NE(errors_.find("--fixed-position needs manual tracks with known 3D points; the project "
                         "has none; nothing written"),
            std::string::npos)
      << errors_;
  EXPECT_FALSE(Printed("Start Solving Camera"));
  EXPECT_EQ(ReadFileBytes(dir_.File("earlier.txt")), "an earlier solve\n");
}

TEST_F(SolveCommandTest, TheDirectFocalVariableSolvePosesEveryFrame) {
  ASSERT_EQ(Run({"--project", scene_->File("s.tir"), "--camera-model", "0x1114", "--direct",
                 "--cameras", "direct.txt"}),
            0)
      << errors_ << output_.substr(output_.size() > 2000 ? output_.size() - 2000 : 0);
  EXPECT_TRUE(Printed("\nkey frame count:"));
  EXPECT_TRUE(Printed("solve summary:\n  result: solved\n  frames posed: 16 of 16\n")) << output_;
  const std::string cameras = ReadFileBytes(dir_.File("direct.txt"));
  EXPECT_EQ(std::count(cameras.begin(), cameras.end(), '\n'), 16);
}

}  // namespace
