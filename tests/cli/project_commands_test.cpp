// tirn-cli load, save and convert, run in-process on scratch folders.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "cli/commands.h"
#include "model/startup.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::ReadFileBytes;

std::string Fixture(const std::string& name) {
  // getenv gives null when the variable is unset, and a std::string cannot be built from null, so
  // the fallback is chosen first.
  const char* root = std::getenv("TIRN_TEST_DATA");
  return std::string(root ? root : "tests/data") + "/projectfiles/" + name;
}

// Each test gets its own scratch folder as working directory, so the bare file names given to Run
// and those given to dir_.File meet in the same place.
class ProjectCommandsTest : public ::testing::Test {
 protected:
  ProjectCommandsTest() { std::filesystem::current_path(dir_.path()); }

  // Runs one tirn-cli command line with fresh process-wide objects; returns the exit code.
  int Run(std::vector<std::string> words) {
    tirn::test::CurrentDirectoryGuard new_process;  // each command line starts here afresh
    tirn::ProcessGlobals globals(tirn::CoreStartupSteps({.settings_store = false}));
    words.insert(words.begin(), "tirn-cli");
    // The pointers lead into the strings of words, so they are taken only after the insert above,
    // which may move those strings; words must not change again before RunCli returns.
    std::vector<char*> argv;
    for (std::string& w : words) argv.push_back(w.data());
    testing::internal::CaptureStdout();
    const int code = tirn::cli::RunCli(static_cast<int>(argv.size()), argv.data());
    // Replaced by every Run, so a check on the output has to come before the next command.
    output_ = testing::internal::GetCapturedStdout();
    return code;
  }

  tirn::test::ScratchDir dir_;
  // Declared after dir_ and so destroyed before it: the working directory is put back before the
  // scratch folder goes.
  tirn::test::CurrentDirectoryGuard restore_;
  std::string output_;
};

TEST_F(ProjectCommandsTest, SaveConvertAndLoadRoundTrip) {
  ASSERT_EQ(Run({"save", "made.tir", "--sequence", "shots/a001.png", "1", "12", "2"}), 0);
  // Frames 1, 3, 5, 7, 9 and 11: (12 - 1) / 2 rounds down to 5 steps, plus the first frame. The
  // last number is a limit and need not be hit.
  EXPECT_NE(output_.find("frames:        6 (1 to 12, step 2)"), std::string::npos) << output_;
  const std::string text = ReadFileBytes(dir_.File("made.tir"));
  // The project stores the picture path relative to itself; the load further down prints it in
  // full.
  EXPECT_NE(text.find("Sequence:./shots/a001.png\n"), std::string::npos);

  ASSERT_EQ(Run({"convert", "made.tir", "copy.tirb"}), 0);
  ASSERT_EQ(Run({"convert", "copy.tirb", "back.tir"}), 0);
  // Byte equality after text to binary to text shows that the binary form drops nothing the text
  // form holds.
  EXPECT_EQ(ReadFileBytes(dir_.File("back.tir")), text);

  ASSERT_EQ(Run({"load", "copy.tirb"}), 0);
  EXPECT_NE(output_.find("project:       " + dir_.File("copy.tirb")), std::string::npos) << output_;
  EXPECT_NE(output_.find("sequence:      " + dir_.File("shots/a001.png")), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("params")));  // the tool keeps no settings
}

TEST_F(ProjectCommandsTest, TracksGoOutAndComeBackIn) {
  std::filesystem::create_directory(dir_.path() / "out");
  // Relative paths are taken from where the tool started, though a load moves the directory.
  ASSERT_EQ(Run({"load", Fixture("good.tir"), "--export-tracks", "out/tracks.txt"}), 0);
  EXPECT_NE(output_.find("tracks:        2 automatic (1 selected, 1 with a point, 2 with a descriptor), 1 manual"),
            std::string::npos)
      << output_;
  ASSERT_TRUE(std::filesystem::exists(dir_.File("out/tracks.txt")));

  ASSERT_EQ(Run({"save", "out/more.tir", "--project", Fixture("good.tir"), "--import-tracks",
                 "out/tracks.txt", "--no-descriptors"}),
            0);
  // The project's own 2 automatic tracks plus 2 read back make 4, so an import adds to the tracks
  // and does not replace them.
  EXPECT_NE(output_.find("tracks:        4 automatic"), std::string::npos) << output_;
  EXPECT_EQ(ReadFileBytes(dir_.File("out/more.tir")).find("kpts:"), std::string::npos);
}

TEST_F(ProjectCommandsTest, FailuresAndUsage) {
  EXPECT_EQ(Run({"load", Fixture("kpts20.tir")}), 1);
  EXPECT_NE(output_.find("Cannot load the project file"), std::string::npos) << output_;
  EXPECT_NE(output_.find("not a multiple of 16"), std::string::npos);
  EXPECT_EQ(Run({"load", Fixture("not_a_project.tir")}), 1);
  EXPECT_NE(output_.find("This is not camera track Project File!"), std::string::npos);
  // The project itself loads; the target folder does not exist, so it is the write that fails.
  EXPECT_EQ(Run({"convert", Fixture("good.tir"), "missing/dir/x.tirb"}), 1);
  EXPECT_NE(output_.find("无法保存工程文件！"), std::string::npos);

  // Exit code 2 marks a refused command line, against 1 for work that failed. None of the named
  // files exists, so a 2 also shows that the words are judged before a missing file is reported.
  for (const std::vector<std::string>& line :
       std::vector<std::vector<std::string>>{{"load"},
                                             {"load", "a.tir", "b.tir"},
                                             {"convert", "a.tir"},
                                             {"save", "x.tir"},
                                             {"save", "x.tir", "--sequence", "a1.png", "one", "2"},
                                             {"save", "x.tir", "--sequence", "a1.png", "0", "2000000000"},
                                             {"save", "x.tir", "--sequence", "a1.png", "0", "1000000"},
                                             {"save", "x.tir", "--project", "p.tir", "--sequence", "a1.png", "1", "2"}}) {
    // The word count is only a hint to the failing row: the three rows with a bad frame range all
    // have 6.
    EXPECT_EQ(Run(line), 2) << line.size();
  }
}

}  // namespace
