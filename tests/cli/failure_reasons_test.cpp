// Failures of the commands that save projects or read pictures: one line on standard error names
// the command, the frame or file, and why, whatever the reader or writer found.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/solved_orbit_fixture.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::ReadFileBytes;
using tirn::test::WriteFileBytes;

class FailureReasonsTest : public tirn::test::SolvedOrbitCliTest {
 protected:
  // A copy of the pictures with frame `frame` cut to half its bytes.
  std::string PicturesWithFrameCut(int frame) const {
    const std::filesystem::path copy = dir_.path() / "cut";
    std::filesystem::copy(scene_->path() / "pictures", copy);
    const std::string path = (copy / ("frame000" + std::to_string(frame) + ".png")).string();
    const std::string bytes = ReadFileBytes(path);
    WriteFileBytes(path, bytes.substr(0, bytes.size() / 2));
    return path;
  }
};

// A folder that does not exist, and a pipe in the file's place: the writer's reason reaches
// standard error beside the file, for every command that saves a project.
TEST_F(FailureReasonsTest, ASaveThatFailsSaysWhyOnStandardError) {
  const std::string solved = scene_->File("solved.tir");
  const std::string missing = dir_.File("missing/x.tir");
  const std::string pipe = dir_.File("pipe.tir");
  ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
  const struct {
    const char* command;
    std::vector<std::string> words;
    std::string target;
    const char* reason;
  } cases[] = {
      {"save", {missing, "--project", solved}, missing, "No such file or directory"},
      {"convert", {solved, pipe}, pipe, "it is not a regular file"},
      {"set-frame", {solved, "--points", "0,1,2", "--save", pipe}, pipe, "it is not a regular file"},
      {"straighten", {"--project", solved, "0", "5", "--save", missing}, missing, "No such file or directory"},
      {"track", {"--project", solved, "--save", missing}, missing, "No such file or directory"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.command);
    EXPECT_EQ(Run(c.command, c.words), 1) << output_;
    const std::string line = std::string("tirn-cli ") + c.command + ": cannot save " + c.target + ": ";
    EXPECT_NE(errors_.find(line), std::string::npos) << errors_;
    EXPECT_NE(errors_.find(c.reason, errors_.find(line)), std::string::npos) << errors_;
  }
  struct stat status {};
  ASSERT_EQ(stat(pipe.c_str(), &status), 0);
  EXPECT_TRUE(S_ISFIFO(status.st_mode));
}

// A frame that cannot be read: its number, its file and the reader's reason on standard error,
// whether it is the first picture of a sequence or a frame that ends a tracking run.
TEST_F(FailureReasonsTest, AFrameThatCannotBeReadIsNamedOnStandardError) {
  const std::string first_picture = PicturesWithFrameCut(0);
  ASSERT_EQ(Run("track", {"--sequence", first_picture, "0", "5"}), 1);
  EXPECT_NE(errors_.find("tirn-cli track: cannot read the first picture " + first_picture +
                         ": cannot read image '" + first_picture + "': the file ends inside chunk IDAT"),
            std::string::npos)
      << errors_;
  ASSERT_EQ(Run("import", {first_picture}), 1);
  EXPECT_NE(errors_.find("tirn-cli import: Importing failed! cannot read image '" + first_picture +
                         "': the file ends inside chunk IDAT"),
            std::string::npos)
      << errors_;

  std::filesystem::remove_all(dir_.path() / "cut");
  const std::string cut = PicturesWithFrameCut(3);
  WriteFileBytes(dir_.File("earlier.txt"), "an earlier solve\n");
  ASSERT_EQ(Run("solve", {"--sequence", dir_.File("cut/frame0000.png"), "0", "5", "--cameras", "earlier.txt"}), 1);
  EXPECT_NE(errors_.find("tirn-cli solve: frame 3: cannot read image '" + cut + "': the file ends inside chunk IDAT"),
            std::string::npos)
      << errors_;
  EXPECT_NE(errors_.find("; tracking ended early: 3 of 6 frames tracked; nothing written\n"), std::string::npos)
      << errors_;
  EXPECT_EQ(errors_.find("no tracks or no key frames"), std::string::npos) << errors_;
  EXPECT_EQ(ReadFileBytes(dir_.File("earlier.txt")), "an earlier solve\n");
}

// Writers that refuse give their reason on the command's one line, beside the file: key points of
// KLT tracks, the solved-camera list of a solve, and a movie with an encoder the system lacks.
TEST_F(FailureReasonsTest, AnExportThatWritesNothingSaysWhyOnStandardError) {
  const std::string solved = scene_->File("solved.tir");
  EXPECT_EQ(Run("export", {solved, "k.txt", "--kind", "keypoints", "--tracker", "klt"}), 1);
  EXPECT_NE(errors_.find("tirn-cli export: nothing written to " + dir_.File("k.txt") +
                         ": KLT tracks carry no descriptors"),
            std::string::npos)
      << errors_;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("k.txt")));

  // An encoder that is not offered is refused with the other bad values, before the project loads.
  EXPECT_EQ(Run("export", {solved, "m.avi", "--kind", "movie", "--codec", "x264nope"}), 2);
  EXPECT_NE(errors_.find("tirn-cli export: --codec x264nope: is not an encoder this system offers"),
            std::string::npos)
      << errors_;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("m.avi")));
}

// A project whose pictures moved away loads, and says it does not know their size; with them
// it gives their size. Every frame of a solved project holds a camera, frame 0 (the world's
// frame, the identity pose) too.
TEST_F(FailureReasonsTest, LoadTellsThePictureSizeAndCountsEveryPosedFrame) {
  const std::string solved = scene_->File("solved.tir");
  ASSERT_EQ(Run("load", {solved}), 0) << errors_;
  EXPECT_NE(output_.find("frames:        6 (0 to 5, step 1), 160x90\n"), std::string::npos) << output_;
  EXPECT_NE(output_.find("cameras set:   6 of 6\n"), std::string::npos) << output_;

  std::filesystem::copy_file(solved, dir_.path() / "moved.tir");
  ASSERT_EQ(Run("load", {"moved.tir"}), 0) << errors_;
  EXPECT_NE(output_.find("frames:        6 (0 to 5, step 1), the picture size is unknown: "), std::string::npos)
      << output_;
  EXPECT_EQ(output_.find("0x0"), std::string::npos) << output_;
}

}  // namespace
