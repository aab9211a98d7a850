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

  // Sixteen frames of the sample's orbit with their tracks, and of an orbit whose focal length
  // swings (zoom.tir), drawn once for the whole program.
  static void SetUpTestSuite() {
    scene_ = new tirn::test::ScratchDir("tirn-solve-cli");
    const int code = tirn::kit::RunSceneToolQuietly({"--frames", "16", "--size", "320x180",
                                                     "--project", scene_->File("s.tir"), "sample",
                                                     scene_->File("pictures")});
    ASSERT_EQ(code, 0);
    const int zoom = tirn::kit::RunSceneToolQuietly({"--frames", "16", "--size", "320x180",
                                                     "--project", scene_->File("zoom.tir"),
                                                     "zoom-sine", scene_->File("zoom")});
    ASSERT_EQ(zoom, 0);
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
  ASSERT_EQ(Run({"--project", scene_->File("zoom.tir"), "--seed", "1", "--camera-model", "0x1114",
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
  // Whatever the failed solve reached is no result.
  EXPECT_TRUE(Printed("  result: failed\n  frames posed: 0 of 16\n  focal: none\n")) << output_;
  EXPECT_EQ(ReadFileBytes(dir_.File("earlier.txt")), "an earlier solve\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("failed.tir")));

  // A known focal length that nobody gave would be the default start taken as a measurement.
  EXPECT_EQ(Run({"--project", scene_->File("s.tir"), "--camera-model", "0x1111", "--cameras",
                 "earlier.txt"}),
            1);
  EXPECT_NE(errors_.find("give it with --focal PX; nothing written"), std::string::npos) << errors_;
  EXPECT_EQ(ReadFileBytes(dir_.File("earlier.txt")), "an earlier solve\n");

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

  // Moved without its pictures, the project has no picture size to start the focal length from
  // or to judge a zoom by: it used to solve from a start of nothing and judge every zoom a lens
  // could not make.
  std::filesystem::create_directory(dir_.path() / "moved");
  std::filesystem::copy_file(scene_->File("s.tir"), dir_.path() / "moved" / "s.tir");
  EXPECT_EQ(Run({"--project", dir_.File("moved/s.tir"), "--cameras", "earlier.txt", "--save",
                 "moved.tir"}),
            1);
  EXPECT_EQ(errors_.rfind("tirn-cli solve: the picture size is unknown: ", 0), 0u) << errors_;
  EXPECT_NE(errors_.find("; nothing written\n"), std::string::npos) << errors_;
  EXPECT_FALSE(Printed("Start Solving Camera"));
  EXPECT_EQ(ReadFileBytes(dir_.File("earlier.txt")), "an earlier solve\n");
  EXPECT_FALSE(std::filesystem::exists(dir_.File("moved.tir")));
}

TEST_F(SolveCommandTest, TheDirectFocalVariableSolvePosesEveryFrame) {
  ASSERT_EQ(Run({"--project", scene_->File("zoom.tir"), "--camera-model", "0x1114", "--direct",
                 "--cameras", "direct.txt"}),
            0)
      << errors_ << output_.substr(output_.size() > 2000 ? output_.size() - 2000 : 0);
  EXPECT_TRUE(Printed("\nkey frame count:"));
  EXPECT_TRUE(Printed("solve summary:\n  result: solved\n  frames posed: 16 of 16\n")) << output_;
  const std::string cameras = ReadFileBytes(dir_.File("direct.txt"));
  EXPECT_EQ(std::count(cameras.begin(), cameras.end(), '\n'), 16);
}

// A varying focal length stands only where one focal length fits clearly worse: the direct solve
// of one lens is refused, naming one focal length, which a copy solved so has passed.
TEST_F(SolveCommandTest, TheDirectSolveOfOneLensIsRefusedWithAdviceThatWasTried) {
  EXPECT_EQ(Run({"--project", scene_->File("s.tir"), "--camera-model", "0x1114", "--direct",
                 "--cameras", "direct.txt"}),
            1);
  EXPECT_NE(errors_.find("the tracks show no zoom to fix the focal lengths by. Solve it with one "
                         "unknown focal length (0x1112): so solved, the key frames fit their "
                         "tracks at "),
            std::string::npos)
      << errors_;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("direct.txt")));
}

// Every refusal names the option and the value, and comes before any tracking or solving.
TEST_F(SolveCommandTest, BadOptionValuesAreNamedBeforeAnyWork) {
  const std::string project = scene_->File("s.tir");
  const std::string first = scene_->File("pictures/frame0000.png");
  const struct {
    std::vector<std::string> words;
    std::string error;
  } cases[] = {
      {{"--project", project, "--focal", "abc"}, "--focal abc: is not a finite decimal number"},
      {{"--project", project, "--focal", "-3"}, "--focal -3: the focal length must be above 0"},
      {{"--project", project, "--focal", "1e300"}, "--focal 1e+300: a focal length of 1e+300 px does not fit pictures 320 px wide"},
      {{"--sequence", first, "0", "15", "--focal", "1e300"}, "--focal 1e+300: "},
      {{"--sequence", first, "-5", "10"}, "FIRST and LAST count from FIRST_IMAGE, which is frame 0; they cannot be negative"},
      {{"--sequence", first, "10", "5"}, "LAST 5 is before FIRST 10"},
      {{"--sequence", first, "0", "15", "0"}, "STEP must be a whole number of at least 1"},
      {{"--sequence", first, "0", "15", "-2"}, "--sequence " + first + " 0 15 -2: STEP"},
      {{"--sequence", first, "0"}, "--sequence: needs FIRST_IMAGE FIRST LAST [STEP]"},
      {{"--project", project, "--tracker", "surf"}, "--tracker surf: is not one of klt, sift, hybrid"},
      {{"--project", project, "--seed", "one"}, "--seed one: needs a whole number"},
      {{"--project", project, "--motion", "SIDEWAYS"}, "--motion SIDEWAYS: is not one of FREE_MOVE|ROTATION_ONLY"},
      {{"--project", project, "--camera-model", "0x1113"}, "--camera-model 0x1113"},
      {{"--project", project, "--fast"}, "unknown option '--fast'"},
      {{"--project"}, "--project: needs a value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.words.back());
    EXPECT_EQ(Run(c.words), 2);
    EXPECT_EQ(errors_.rfind("tirn-cli solve: ", 0), 0u) << errors_;
    EXPECT_NE(errors_.find(c.error), std::string::npos) << errors_;
    EXPECT_FALSE(Printed("Start Tracking Feature"));
    EXPECT_FALSE(Printed("Start Solving Camera"));
  }
}

TEST_F(SolveCommandTest, HelpSaysHowFirstAndLastCountAndLeavesOutTheSiftParameters) {
  ASSERT_EQ(Run({"--help"}), 0) << errors_;
  EXPECT_NE(output_.find("usage: tirn-cli solve"), std::string::npos);
  EXPECT_NE(output_.find("[--tracker klt|sift|hybrid]"), std::string::npos);
  EXPECT_NE(output_.find("with\npics/0001.jpg, 0 119 is pics/0001.jpg to pics/0120.jpg and 1 119 starts at pics/0002.jpg"),
            std::string::npos)
      << output_;
  EXPECT_FALSE(Printed("Parameters of CSiftFeaturePoint"));
  EXPECT_TRUE(errors_.empty()) << errors_;
}

// With no tracks in the project, solve tracks the sequence with the tracker asked for.
TEST_F(SolveCommandTest, TheSequenceIsTrackedWithTheTrackerAskedFor) {
  ASSERT_EQ(Run({"--sequence", scene_->File("pictures/frame0000.png"), "0", "15", "--tracker", "hybrid", "--seed",
                 "1", "--cameras", "hybrid.txt"}),
            0)
      << errors_ << output_.substr(output_.size() > 2000 ? output_.size() - 2000 : 0);
  EXPECT_TRUE(Printed("SIFT Matches:"));  // a line of the hybrid matcher only
  EXPECT_TRUE(Printed("Parameters of CSiftFeaturePoint"));
  EXPECT_TRUE(Printed("  result: solved\n"));
  const std::string cameras = ReadFileBytes(dir_.File("hybrid.txt"));
  EXPECT_GE(std::count(cameras.begin(), cameras.end(), '\n'), 12);
}

}  // namespace
