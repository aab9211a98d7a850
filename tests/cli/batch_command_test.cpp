// tirn-cli batch on kit projects: the good one is tracked, solved and saved back; a missing and a
// damaged one are skipped with a line each; every other file keeps its bytes; the exit code says
// that not all were done.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <string>

#include "cli/cli_test_run.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "support/child_process.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"

namespace {

namespace fs = std::filesystem;
using tirn::test::ReadFileBytes;
using tirn::test::WriteFileBytes;

// Every file below the folder with its bytes.
std::map<std::string, std::string> FilesWithBytes(const fs::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    if (entry.is_regular_file())
      files[entry.path().string()] = ReadFileBytes(entry.path().string());
  }
  return files;
}

class BatchCommandTest : public ::testing::Test {
 protected:
  BatchCommandTest() { fs::current_path(dir_.path()); }

  int Run(std::vector<std::string> words) {
    return tirn::test::RunCliCommand("batch", std::move(words), &output_, &errors_);
  }
  bool Printed(const std::string& text) const { return output_.find(text) != std::string::npos; }

  tirn::test::ScratchDir dir_{"tirn-batch-cli"};
  tirn::test::CurrentDirectoryGuard restore_;
  std::string output_, errors_;
};

TEST_F(BatchCommandTest, SolvesTheGoodProjectAndSkipsTheMissingAndTheDamagedOne) {
  // Sixteen frames of the sample's orbit; the batch tracks them afresh.
  ASSERT_EQ(
      tirn::kit::RunSceneToolQuietly({"--frames", "16", "--size", "320x180", "--project",
                                      dir_.File("good.tir"), "sample", dir_.File("pictures")}),
      0);
  const std::string good = ReadFileBytes(dir_.File("good.tir"));
  WriteFileBytes(dir_.File("damaged.tir"), good.substr(0, good.size() / 3));
  WriteFileBytes(dir_.File("script.txt"), "3\ngood.tir\nmissing.tir\ndamaged.tir\n");
  std::map<std::string, std::string> before = FilesWithBytes(dir_.path());

  EXPECT_EQ(Run({"script.txt"}), 1) << errors_;
  const std::string good_path = fs::path(dir_.File("good.tir")).lexically_normal().string();
  EXPECT_TRUE(Printed("batch: project 1 of 3 done: " + good_path + " (16 frames, ")) << output_;
  EXPECT_TRUE(
      Printed("batch: project 2 of 3 skipped: " + dir_.File("missing.tir") + ": cannot load"));
  EXPECT_TRUE(
      Printed("batch: project 3 of 3 skipped: " + dir_.File("damaged.tir") + ": cannot load"));
  EXPECT_TRUE(Printed("batch: 3 projects: 1 done, 2 skipped, 0 failed\n"));

  // Only the good project changed; nothing was written under the other two names.
  std::map<std::string, std::string> after = FilesWithBytes(dir_.path());
  EXPECT_NE(after[good_path], before[good_path]);
  after.erase(good_path);
  before.erase(good_path);
  EXPECT_EQ(after, before);

  // The saved project loads again with its solved cameras (the first one, the world's frame,
  // counted with the others) and its tracks' points.
  ASSERT_EQ(tirn::test::RunCliCommand("load", {"good.tir"}, &output_, &errors_), 0) << errors_;
  EXPECT_TRUE(Printed("cameras set:   16 of 16\n")) << output_;
  const size_t tracks = output_.find("tracks:        ");
  ASSERT_NE(tracks, std::string::npos);
  int all = 0, selected = 0, with_point = 0;
  ASSERT_EQ(
      std::sscanf(output_.c_str() + tracks, "tracks: %d automatic (%d selected, %d with a point",
                  &all, &selected, &with_point),
      3);
  EXPECT_GT(with_point, 100);
}

// One model runs the whole script: a project must not inherit the manual tracks of the one
// before it, or its saved file would hold another project's tracks.
TEST_F(BatchCommandTest, EachProjectIsSavedWithItsOwnManualTracksOnly) {
  ASSERT_EQ(
      tirn::kit::RunSceneToolQuietly({"--frames", "16", "--size", "320x180", "--project",
                                      dir_.File("good.tir"), "sample", dir_.File("pictures")}),
      0);
  // The same shot with one manual track of two observations.
  std::string text = ReadFileBytes(dir_.File("good.tir"));
  ASSERT_EQ(text.find("<Manual Tracks>"), std::string::npos);
  text.insert(text.find("<Match Link>"),
              "<Manual Tracks>\n1\n\n2\t0\t-1\t0.0000000\t0.0000000\t1.0000000\n"
              "0 100.00000 50.00000\t1 101.00000 50.00000\t\n\n</Manual Tracks>\n\n");
  WriteFileBytes(dir_.File("manual.tir"), text);
  ASSERT_EQ(tirn::test::RunCliCommand("load", {"manual.tir"}, &output_, &errors_), 0) << errors_;
  ASSERT_TRUE(Printed(", 1 manual\n")) << output_;

  WriteFileBytes(dir_.File("script.txt"), "2\nmanual.tir\ngood.tir\n");
  Run({"script.txt"});
  const std::string good_path = fs::path(dir_.File("good.tir")).lexically_normal().string();
  ASSERT_TRUE(Printed("batch: project 2 of 2 done: " + good_path)) << output_ << errors_;
  EXPECT_EQ(ReadFileBytes(dir_.File("good.tir")).find("<Manual Tracks>"), std::string::npos);
  ASSERT_EQ(tirn::test::RunCliCommand("load", {"good.tir"}, &output_, &errors_), 0) << errors_;
  EXPECT_TRUE(Printed(", 0 manual\n")) << output_;
  // The first project keeps its own track, saved or not.
  ASSERT_EQ(tirn::test::RunCliCommand("load", {"manual.tir"}, &output_, &errors_), 0) << errors_;
  EXPECT_TRUE(Printed(", 1 manual\n")) << output_;
}

TEST_F(BatchCommandTest, UsageAndRefusedScripts) {
  EXPECT_EQ(Run({}), 2);
  EXPECT_NE(errors_.find("usage: tirn-cli batch SCRIPT"), std::string::npos);
  EXPECT_EQ(Run({"a.txt", "b.txt"}), 2);
  EXPECT_EQ(Run({"missing.txt"}), 1);
  EXPECT_NE(errors_.find("tirn-cli batch: The batch script missing.txt cannot be opened."),
            std::string::npos)
      << errors_;
  WriteFileBytes(dir_.File("empty.txt"), "0\n");
  EXPECT_EQ(Run({"empty.txt"}), 0);
  EXPECT_TRUE(Printed("batch: 0 projects: 0 done, 0 skipped, 0 failed\n"));
}

// A camera that only trucks sideways leaves the focal length open: `solve` exits 3 on it, and so
// does the batch, with the project counted apart and the reason given.
TEST_F(BatchCommandTest, AFocalLengthThePicturesLeaveOpenIsCountedApartAndExitsThree) {
  ASSERT_EQ(tirn::kit::RunSceneToolQuietly({"--frames", "24", "--size", "320x180", "--project",
                                            dir_.File("truck.tir"), "truck", dir_.File("truck")}),
            0);
  ASSERT_EQ(tirn::kit::RunSceneToolQuietly({"--frames", "16", "--size", "320x180", "--project",
                                            dir_.File("good.tir"), "sample", dir_.File("pictures")}),
            0);
  WriteFileBytes(dir_.File("script.txt"), "2\ngood.tir\ntruck.tir\n");
  EXPECT_EQ(Run({"script.txt"}), 3) << output_ << errors_;
  const std::string truck = fs::path(dir_.File("truck.tir")).lexically_normal().string();
  EXPECT_TRUE(Printed("batch: project 2 of 2 focal not determined: " + truck +
                      ": the pictures do not determine the focal length"))
      << output_;
  EXPECT_TRUE(Printed("batch: 2 projects: 1 done, 0 skipped, 0 failed, 1 focal not determined\n"))
      << output_;
  EXPECT_NE(errors_.find(truck + " focal not determined: the pictures do not determine"),
            std::string::npos)
      << errors_;

  // A skipped project as well: that is the graver outcome.
  WriteFileBytes(dir_.File("script.txt"), "2\ntruck.tir\nmissing.tir\n");
  EXPECT_EQ(Run({"script.txt"}), 1);
  EXPECT_TRUE(Printed("batch: 2 projects: 0 done, 1 skipped, 0 failed, 1 focal not determined\n"))
      << output_;
}

TEST_F(BatchCommandTest, AScriptThatIsNoFileOrDisagreesWithItsCountIsNamed) {
  ASSERT_EQ(mkfifo(dir_.File("pipe.txt").c_str(), 0600), 0);
  // In a child, so that a read waiting for a writer of the pipe fails the test, not hangs it.
  const tirn::test::ChildResult piped = tirn::test::RunInChild(
      [&] {
        std::string output, errors;
        const int code = tirn::test::RunCliCommand("batch", {"pipe.txt"}, &output, &errors);
        return errors.find("pipe.txt is not a regular file") != std::string::npos ? code : 10;
      },
      60.0);
  EXPECT_FALSE(piped.timed_out);
  EXPECT_EQ(piped.exit_code, 1);

  const struct {
    const char* text;
    const char* says;
  } scripts[] = {
      {"0\nforgotten.tir\n", "declares 0 projects but names 1; the paths after the first 0 are not run."},
      {"3\nmissing.tir\n", "declares 3 projects but names 1."},
  };
  for (const auto& script : scripts) {
    SCOPED_TRACE(script.text);
    WriteFileBytes(dir_.File("script.txt"), script.text);
    EXPECT_EQ(Run({"script.txt"}), 1);
    EXPECT_NE(errors_.find(script.says), std::string::npos) << errors_;
    EXPECT_TRUE(Printed(script.says)) << output_;
  }
  EXPECT_FALSE(fs::exists(dir_.File("forgotten.tir")));
}

// A frame that ends the tracking early is named with its reason beside the failed project.
TEST_F(BatchCommandTest, AFrameThatCannotBeReadIsNamedBesideTheProject) {
  ASSERT_EQ(tirn::kit::RunSceneToolQuietly({"--frames", "6", "--size", "160x90", "--project",
                                            dir_.File("cut.tir"), "orbit", dir_.File("pictures")}),
            0);
  const std::string frame = dir_.File("pictures/frame0001.png");
  const std::string bytes = ReadFileBytes(frame);
  WriteFileBytes(frame, bytes.substr(0, bytes.size() / 2));
  const std::string project = ReadFileBytes(dir_.File("cut.tir"));
  WriteFileBytes(dir_.File("script.txt"), "1\ncut.tir\n");
  EXPECT_EQ(Run({"script.txt"}), 1);
  EXPECT_NE(errors_.find(": frame 1: cannot read image '" + frame + "': the file ends inside chunk IDAT"),
            std::string::npos)
      << errors_;
  EXPECT_NE(errors_.find("; tracking ended early: 1 of 6 frames tracked; the camera solve failed"), std::string::npos)
      << errors_;
  EXPECT_EQ(ReadFileBytes(dir_.File("cut.tir")), project);
}

}  // namespace
