// tirn-cli straighten, run in-process on a solved project of a rendered kit scene: the adjusted
// project is written, and bad arguments or an unsolved project write nothing.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_test_run.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"

namespace {

// Runs the straighten command in-process and checks its exit code, its messages and the project
// file it leaves. The suite setup renders one scene and saves a solved and an unsolved project of
// it, which the tests only read. Each test then works in a scratch folder of its own, made the
// current directory, so relative output names land there. One test follows a successful run and
// feeds its result back in; the other walks a table of refusals and checks that no output file
// appears.
class StraightenCommandTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so restore_ already exists when the current
  // directory changes.
  StraightenCommandTest() { std::filesystem::current_path(dir_.path()); }

  // Sixteen frames of the kit's sideways truck saved with their true cameras and points (a
  // solved project), and a project of the same pictures without tracks or cameras.
  static void SetUpTestSuite() {
    scene_ = new tirn::test::ScratchDir("tirn-straighten-cli");
    ASSERT_EQ(tirn::kit::RunSceneToolQuietly({"--frames", "16", "--size", "320x180", "--project",
                                              scene_->File("solved.tir"), "truck",
                                              scene_->File("pictures")}),
              0);
    std::string output, errors;
    // Frames 0 to 15 are the sixteen pictures just rendered, so this project differs from the
    // solved one in lacking tracks and cameras, not in its frame range.
    ASSERT_EQ(tirn::test::RunCliCommand("save",
                                        {scene_->File("unsolved.tir"), "--sequence",
                                         scene_->File("pictures/frame0000.png"), "0", "15"},
                                        &output, &errors),
              0)
        << errors;
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }

  int Run(std::vector<std::string> words) {
    return tirn::test::RunCliCommand("straighten", std::move(words), &output_, &errors_);
  }

  static tirn::test::ScratchDir* scene_;
  tirn::test::ScratchDir dir_;
  // Declared after dir_ and so destroyed before it, while the scratch folder still exists.
  tirn::test::CurrentDirectoryGuard restore_;
  std::string output_, errors_;
};

tirn::test::ScratchDir* StraightenCommandTest::scene_ = nullptr;

TEST_F(StraightenCommandTest, AdjustsASolvedProjectAndSavesIt) {
  // The range 2 to 13 lies inside the project's 0 to 15, yet the summary must still count all 16
  // frames as posed. On failure only the last 2000 characters of output are shown; the size test
  // keeps the unsigned subtraction from wrapping on shorter output.
  ASSERT_EQ(Run({"--project", scene_->File("solved.tir"), "2", "13", "--weight", "2",
                 "--iterations", "5", "--save", "straight.tir"}),
            0)
      << errors_ << output_.substr(output_.size() > 2000 ? output_.size() - 2000 : 0);
  EXPECT_NE(output_.find("Keyframe Index Range: "), std::string::npos);
  EXPECT_NE(output_.find("straighten summary:\n"), std::string::npos);
  EXPECT_NE(output_.find("  frames posed: 16 of 16\n"), std::string::npos) << output_;
  // Fatal on failure, because the next run loads this file.
  ASSERT_TRUE(std::filesystem::exists(dir_.File("straight.tir")));

  // The written project reads back as a solved one: it can be straightened again.
  EXPECT_EQ(Run({"--project", "straight.tir", "0", "15", "--save", "again.tir"}), 0) << errors_;
  EXPECT_TRUE(std::filesystem::exists(dir_.File("again.tir")));
}

TEST_F(StraightenCommandTest, BadArgumentsOrAnUnsolvedProjectWriteNothing) {
  const std::string solved = scene_->File("solved.tir");
  // Code 2 marks words refused by themselves, code 1 words that fail against the project. So a
  // weight of -1 gives 2, but a START of -1 gives 1, as does END 16 when the last frame is 15.
  const struct {
    std::vector<std::string> words;
    int code;
    const char* message;
  } cases[] = {
      {{"--project", solved, "0", "15"}, 2, "usage: tirn-cli straighten"},
      {{"--project", solved, "0", "--save", "out.tir"}, 2, "usage: tirn-cli straighten"},
      {{"--project", solved, "0", "15", "--weight", "-1", "--save", "out.tir"}, 2, "usage:"},
      {{"--project", solved, "0", "15", "--weight", "heavy", "--save", "out.tir"}, 2, "usage:"},
      {{"--project", solved, "0", "15", "--iterations", "0", "--save", "out.tir"}, 2, "usage:"},
      {{"--project", solved, "0", "15", "--weight", "1e308", "--save", "out.tir"}, 2,
       "--weight 1e308: needs a number from 0 to 1e+06"},
      {{"--project", solved, "0", "15", "--weight", "1000001", "--save", "out.tir"}, 2,
       "--weight 1000001: needs a number from 0 to 1e+06"},
      {{"--project", solved, "0", "15", "--iterations", "2147483647", "--save", "out.tir"}, 2,
       "--iterations 2147483647: needs a whole number from 1 to 1000"},
      {{"--project", solved, "0", "15", "--save", "out.tir", "--fast"}, 2, "usage:"},
      {{"--project", solved, "0", "16", "--save", "out.tir"}, 1,
       "START and END must be frames of the project (0 to 15); nothing written"},
      {{"--project", solved, "-1", "15", "--save", "out.tir"}, 1, "must be frames of the project"},
      {{"--project", scene_->File("unsolved.tir"), "0", "15", "--save", "out.tir"}, 1,
       "the project has no solved camera; nothing written"},
      {{"--project", dir_.File("none.tir"), "0", "15", "--save", "out.tir"}, 1, "cannot load"},
  };
  for (const auto& row : cases) {
    SCOPED_TRACE(row.message);
    EXPECT_EQ(Run(row.words), row.code);
    EXPECT_NE(errors_.find(row.message), std::string::npos) << errors_;
    // All rows share one folder, so a file left by one row would fail the later rows too.
    EXPECT_FALSE(std::filesystem::exists(dir_.File("out.tir")));
  }
}

}  // namespace
