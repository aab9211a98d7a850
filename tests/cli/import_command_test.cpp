// tirn-cli import: frames, names, picture size and default intrinsics of a sequence in a folder,
// and clear refusals of bad arguments and pictures.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "cli/commands.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using tirn::testing::GradientPicture;
using tirn::test::ScratchDir;

// Runs the import command in-process through RunCli and checks the exit code and the printed rows.
// RunImport builds the argument list, captures both standard streams around the call and hands
// everything back as one Outcome. The fixture writes six numbered pictures into a scratch folder
// before each test, and the tests build their expected paths with the same Take that named those
// files. Code 2 is expected for a malformed command line, code 1 for a well-formed one that yields
// no frame or no readable picture.
struct Outcome {
  int code = -1;
  std::string out;
  std::string err;
};

// Takes the words by value: argv points into these strings, so they must stay alive and unmoved
// until RunCli returns.
Outcome RunImport(std::vector<std::string> args) {
  args.insert(args.begin(), {"tirn-cli", "import"});
  std::vector<char*> argv;
  // The pointers are taken only after the insert above, which may move the strings.
  for (std::string& a : args) argv.push_back(a.data());
  Outcome outcome;
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  outcome.code = tirn::cli::RunCli(static_cast<int>(argv.size()), argv.data());
  // Pushes text still held in the stdio buffer into the capture before it is closed.
  std::fflush(stdout);
  outcome.out = testing::internal::GetCapturedStdout();
  outcome.err = testing::internal::GetCapturedStderr();
  return outcome;
}

// A folder with take0007.png .. take0012.png, 160 x 90 pixels.
class ImportCommand : public ::testing::Test {
 protected:
  void SetUp() override {
    const tirn::Picture picture = GradientPicture(160, 90);
    // Six files, so frame 0 is take0007.png and frame 5 is take0012.png.
    for (int n = 7; n <= 12; ++n) ASSERT_TRUE(picture.Save(Take(n)));
  }
  // Builds the path without checking that the file exists: Take(13) names the first picture past
  // the end of the run.
  std::string Take(int n) const {
    char name[32];
    std::snprintf(name, sizeof name, "take%04d.png", n);
    return folder_.File(name);
  }
  ScratchDir folder_;
};

TEST_F(ImportCommand, WholeRunOfNumberedFilesByDefault) {
  const Outcome r = RunImport({Take(7)});
  ASSERT_EQ(r.code, 0) << r.err;
  // Frames count from the image given, not from the number in its name: 12 - 7 = 5 is the last
  // one.
  EXPECT_NE(r.out.find("frames             6 (first 0, last 5, step 1)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("first file         " + Take(7) + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("last file          " + Take(12) + "\n"), std::string::npos);
  EXPECT_NE(r.out.find("picture            160 x 90\n"), std::string::npos);
  EXPECT_NE(r.out.find("fx                 253.76\n"), std::string::npos);  // 1.586 x 160
  EXPECT_NE(r.out.find("fy                 253.76\n"), std::string::npos);
  // The centre lies at (size - 1) / 2: 159 / 2 = 79.5 across and 89 / 2 = 44.5 down.
  EXPECT_NE(r.out.find("cx                 79.5\n"), std::string::npos);
  EXPECT_NE(r.out.find("cy                 44.5\n"), std::string::npos);
  EXPECT_NE(r.out.find("min track length   6\n"), std::string::npos);
  EXPECT_EQ(r.out.find("missing"), std::string::npos);
}

TEST_F(ImportCommand, RangeAndStepChooseTheFrames) {
  struct Case {
    std::vector<std::string> options;
    const char* frames;
    int first_take, last_take;
  };
  // Frame n is file 7 + n, so frames 1 to 4 are files 8 to 11. With step 2 the frames are 0, 2 and
  // 4, as frame 6 would be file 13, which does not exist.
  const std::vector<Case> cases = {
      {{"--first", "1", "--last", "4"}, "4 (first 1, last 4, step 1)", 8, 11},
      {{"--step", "2"}, "3 (first 0, last 4, step 2)", 7, 11},  // runs while the files exist
      {{"--first", "2", "--step", "3"}, "2 (first 2, last 5, step 3)", 9, 12},
      {{"--last", "0"}, "1 (first 0, last 0, step 1)", 7, 7},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {Take(7)};
    args.insert(args.end(), c.options.begin(), c.options.end());
    const Outcome r = RunImport(args);
    SCOPED_TRACE(r.out + r.err);
    ASSERT_EQ(r.code, 0);
    EXPECT_NE(r.out.find(std::string("frames             ") + c.frames + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("first file         " + Take(c.first_take) + "\n"), std::string::npos);
    EXPECT_NE(r.out.find("last file          " + Take(c.last_take) + "\n"), std::string::npos);
  }
}

TEST_F(ImportCommand, FramesPastTheLastFileAreReportedMissing) {
  // Frames 0 to 9 stand for files 7 to 16; 13 to 16 are absent, hence four missing. An explicit
  // last frame is kept as given, and the command still succeeds.
  const Outcome r = RunImport({Take(7), "--last", "9"});
  ASSERT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("frames             10 (first 0, last 9, step 1)\n"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("missing files      4 (first " + Take(13) + ")\n"), std::string::npos) << r.out;
}

TEST_F(ImportCommand, BadArgumentsAndPicturesAreRefused) {
  // The file exists but does not decode, which sets it apart from the absent none0001.png below.
  std::ofstream(folder_.File("broken0001.png")) << "not a picture";
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* message;
  };
  // Frames 0 to 2147483647 make 2147483648, one more than a 32-bit int holds, so the message comes
  // out right only if the count is formed in a wider type.
  const std::vector<Case> cases = {
      {{}, 2, "no image given"},
      {{Take(7), "--step", "0"}, 2, "the step must be at least 1"},
      {{Take(7), "--first"}, 2, "--first needs a whole number"},
      {{Take(7), "--last", "9x"}, 2, "--last needs a whole number"},
      {{Take(7), "--last", "99999999999"}, 2, "--last needs a whole number"},
      {{Take(7), "--last", "2000000000"}, 2,
       "--first 0 --last 2000000000 --step 1: the range holds 2000000001 frames; a project holds 1 to 1000000"},
      {{Take(7), "--first", "0", "--last", "2147483647"}, 2, "the range holds 2147483648 frames"},
      // Frame numbers count from the image given: a negative one names no frame of the sequence.
      {{Take(7), "--first", "-1"}, 2, "--first -1: counts from the image given, which is frame 0: it cannot be negative"},
      {{Take(7), "--first", "-2147483648", "--last", "2147483647", "--step", "2"}, 2, "--first -2147483648: "},
      {{Take(7), "--first", "-3", "--last", "-1"}, 2, "--first -3: "},
      {{Take(7), "--last", "-1"}, 2, "--last -1: counts from the image given"},
      {{Take(7), "--fast"}, 2, "unexpected argument '--fast'"},
      {{Take(7), Take(8)}, 2, "unexpected argument"},
      {{folder_.File("none0001.png")}, 1, "no image file"},
      {{Take(7), "--first", "4", "--last", "2"}, 1, "give no frame"},
      {{folder_.File("broken0001.png")}, 1, "Importing failed!"},
  };
  for (const Case& c : cases) {
    const Outcome r = RunImport(c.args);
    SCOPED_TRACE(r.err);
    EXPECT_EQ(r.code, c.code);
    EXPECT_NE(r.err.find(c.message), std::string::npos);
  }
  // The unreadable picture is named with the reason on the standard output.
  const Outcome broken = RunImport({folder_.File("broken0001.png")});
  EXPECT_NE(broken.out.find("cannot read image '" + folder_.File("broken0001.png") + "'"), std::string::npos)
      << broken.out;
}

}  // namespace
