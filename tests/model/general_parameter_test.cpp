// GeneralParameter: the "params" file, typed getters and setters, save order.
#include "model/general_parameter.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "support/scratch_dir.h"

namespace {

using tirn::test::ReadFileBytes;
using tirn::test::ScratchDir;
using tirn::test::WriteFileBytes;

// Runs the store in a scratch folder taken as the launch directory.
class GeneralParameterTest : public ::testing::Test {
 protected:
  // The members are built before this body runs, so `restore_` exists before the current directory
  // changes.
  GeneralParameterTest() { std::filesystem::current_path(dir_.path()); }

  ScratchDir dir_;
  tirn::test::CurrentDirectoryGuard restore_;  // declared after dir_: restored before removal
};

TEST_F(GeneralParameterTest, MissingFileGivesEmptyStoreAndGettersKeepDefaults) {
  GeneralParameter params("params", "\t=\t");
  EXPECT_TRUE(params.Entries().empty());
  float near_plane = 0.1f;
  int hide = 7;
  bool flag = true;
  params.GetFloat("Near Plane", near_plane);
  params.GetInt("Hide Good Track", hide);
  EXPECT_FLOAT_EQ(near_plane, 0.1f);
  EXPECT_EQ(hide, 7);
  // GetBool differs from the other getters: for a missing key it overwrites its argument with
  // false instead of keeping the default.
  EXPECT_FALSE(params.GetBool("Hide Good Track", flag));
  EXPECT_FALSE(flag);
}

TEST_F(GeneralParameterTest, LoadSplitsAtFirstSeparatorFirstDuplicateWinsCrlfAccepted) {
  WriteFileBytes(dir_.File("params"),
                 "Point Size\t=\t2.5\r\n"
                 "Title\t=\ta = b\t=\tc d\r\n"
                 "Point Size\t=\t9\r\n"
                 "no separator here\r\n"
                 "\r\n"
                 "Bg Red Channel\t=\t200");  // last line without line end
  GeneralParameter params("params", "\t=\t");
  // Six lines give three entries: the second "Point Size", the line without a separator and the
  // empty line add nothing.
  EXPECT_EQ(params.Entries().size(), 3u);
  EXPECT_EQ(params.Entries().at("Point Size"), "2.5");
  // The value runs to the end of the line, so a later separator stays part of it; the CR is
  // dropped.
  EXPECT_EQ(params.Entries().at("Title"), "a = b\t=\tc d");
  float size = 0;
  int red = 0;
  params.GetFloat("Point Size", size);
  params.GetInt("Bg Red Channel", red);
  EXPECT_FLOAT_EQ(size, 2.5f);
  EXPECT_EQ(red, 200);
  int not_a_number = 5;
  params.GetInt("Title", not_a_number);
  // A key that exists but holds no number yields 0, while a missing key would have left the 5.
  EXPECT_EQ(not_a_number, 0);
}

TEST_F(GeneralParameterTest, SetFloatUsesSixSignificantDigitsShortestForm) {
  GeneralParameter params("params", "\t=\t");
  const struct {
    float value;
    // Six significant digits lose the seventh: 1234567 is stored as 1.23457e+06 and would read
    // back as 1234570.
    const char* text;
  } cases[] = {{100000.0f, "100000"}, {0.1f, "0.1"}, {1.5f, "1.5"}, {1234567.0f, "1.23457e+06"},
               {-0.25f, "-0.25"}};
  for (const auto& c : cases) {
    params.SetFloat("k", c.value);
    EXPECT_EQ(params.Entries().at("k"), c.text);
  }
  params.SetInt("i", -42);
  EXPECT_EQ(params.Entries().at("i"), "-42");
  // Entries are plain text under one key space, so a string replaces the integer stored under the
  // same key.
  params.SetString("i", "replaced");
  EXPECT_EQ(params.Entries().at("i"), "replaced");
}

TEST_F(GeneralParameterTest, DestructionSavesSortedToTheLaunchDirectory) {
  // Kept as a full path, since the current directory changes before the file is read.
  const std::string launch_file = dir_.File("params");
  {
    GeneralParameter params("params", "\t=\t");
    params.SetInt("Line Size", 2);
    params.SetInt("Bg Blue Channel", 7);
    params.SetFloat("Far Plane", 100000.0f);
    // A project load moves the current directory; the file must not follow it.
    std::filesystem::create_directory(dir_.path() / "elsewhere");
    // The destructor runs at the end of this block, with "elsewhere" current, so the store has to
    // remember where "params" was when it was constructed.
    std::filesystem::current_path(dir_.path() / "elsewhere");
  }
  // Sorted by key, not in the order of the Set calls, which began with "Line Size".
  EXPECT_EQ(ReadFileBytes(launch_file),
            "Bg Blue Channel\t=\t7\nFar Plane\t=\t100000\nLine Size\t=\t2\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.path() / "elsewhere" / "params"));

  GeneralParameter again("params", "\t=\t");  // loads from "elsewhere": nothing there
  EXPECT_TRUE(again.Entries().empty());
  // An explicit path loads regardless of the current directory.
  again.Load(launch_file);
  EXPECT_EQ(again.Entries().size(), 3u);
}

TEST_F(GeneralParameterTest, FailedSaveLeavesTargetAndNoTemporary) {
  GeneralParameter params("params", "\t=\t");
  params.SetInt("b", 2);
  // A non-empty folder where the file should go: the final rename fails.
  std::filesystem::create_directories(dir_.path() / "blocked" / "inside");
  // Capturing has to start before Save, which reports the failure on stderr.
  testing::internal::CaptureStderr();
  params.Save(dir_.File("blocked"));
  EXPECT_NE(testing::internal::GetCapturedStderr().find("blocked"), std::string::npos);
  EXPECT_TRUE(std::filesystem::is_directory(dir_.path() / "blocked" / "inside"));
  // `params` is still alive here, so its own save at destruction has not yet written a "params"
  // file into this folder.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_EQ(entry.path().filename(), "blocked");  // no temporary left behind
  }
}

// Lines edited by hand with '=' and other blanks are read, and written back in the store's own
// form at exit instead of being lost.
TEST_F(GeneralParameterTest, LinesWithTheMarkAndOtherBlanksAreReadAndKept) {
  // The blanks around '=' vary from line to line: none, spaces, tabs or a mix, on either side.
  WriteFileBytes(dir_.File("params"),
                 "Near Plane=0.5\n"
                 "Far Plane = 2000\n"
                 "  Point Size  =\t3\r\n"
                 "Line Size\t= 2\n"
                 "Bg Red Channel =200\n"
                 "Title = a = b\n"
                 "Hide Good Track\t=\t1\n"
                 "= no key\n"
                 "no mark here\n");
  {
    GeneralParameter params("params", "\t=\t");
    // Blanks around key and value are trimmed and the first '=' splits, so "Title = a = b" keeps
    // "a = b". The line with an empty key and the line without '=' are dropped, which leaves seven
    // of nine.
    const std::map<std::string, std::string> expected = {
        {"Near Plane", "0.5"}, {"Far Plane", "2000"},  {"Point Size", "3"},     {"Line Size", "2"},
        {"Bg Red Channel", "200"}, {"Title", "a = b"}, {"Hide Good Track", "1"}};
    EXPECT_EQ(params.Entries(), expected);
    float far_plane = 0.0f;
    params.GetFloat("Far Plane", far_plane);
    EXPECT_EQ(far_plane, 2000.0f);
  }
  // The block above has ended, so the destructor has rewritten the file: sorted, with tab, '=' and
  // tab in each line, and LF where the input had CRLF.
  EXPECT_EQ(ReadFileBytes(dir_.File("params")),
            "Bg Red Channel\t=\t200\nFar Plane\t=\t2000\nHide Good Track\t=\t1\nLine Size\t=\t2\n"
            "Near Plane\t=\t0.5\nPoint Size\t=\t3\nTitle\t=\ta = b\n");
}

}  // namespace
