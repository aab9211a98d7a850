// tirn-cli merge-tracks and similarity-map, run in-process on projects of the kit's out-and-back
// orbit: with a descriptor per scene point the tracks are merged and the map drawn; a project
// without descriptors, bad arguments or an unwritable picture write nothing.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include "cli/cli_child_run.h"
#include "cli/cli_test_run.h"
#include "image/picture.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "support/quiet_output.h"
#include "support/scene_tool.h"
#include "support/scratch_dir.h"
#include "support/track_merge_kit.h"
#include "tracking/match_linker.h"

namespace {

// Checks the track merging and map drawing commands on two project files built once for the suite:
// one with bare tracks, one with the same tracks plus descriptors. Each test has its own scratch
// folder as current directory, so relative names such as merged.tir land there, while the shared
// projects are named through scene_. Run hands a command to the in-process runner and leaves its
// texts in output_ and errors_ for the checks that follow. Code here that builds a model itself
// installs the match linker factory first and clears it when done, because the factory is not set
// on the model but through free functions.
class MergeTracksCommandTest : public ::testing::Test {
 protected:
  MergeTracksCommandTest() { std::filesystem::current_path(dir_.path()); }

  // Twenty-four frames of the out-and-back orbit with their noise-free tracks (no descriptors),
  // and the same project whose tracks carry one descriptor per scene point.
  static void SetUpTestSuite() {
    // Shared by the tests of the suite and owned by the static pointer; TearDownTestSuite deletes
    // it.
    scene_ = new tirn::test::ScratchDir("tirn-merge-cli");
    ASSERT_EQ(tirn::kit::RunSceneToolQuietly({"--frames", "24", "--size", "320x180", "--project",
                                              scene_->File("plain.tir"), "out-and-back",
                                              scene_->File("pictures")}),
              0);
    tirn::test::CurrentDirectoryGuard restore;
    // Comes before the model is initialised and loaded, since the tracks are read through
    // model.linker below.
    tirn::InstallMatchLinkerFactory();
    CameraMotion model;
    model.Initialize();
    {
      tirn::test::QuietOutput quiet;
      ASSERT_TRUE(model.LoadProject(scene_->File("plain.tir"), true));
    }
    // The tracks of one scene point hold the very same true point.
    std::map<std::tuple<double, double, double>, int> ids;
    // Entry i is the scene point number of all_tracks[i], so the two must stay in the same order
    // and length.
    std::vector<int> points;
    for (const MatchSet* track : model.linker->all_tracks) {
      // Exact comparison of doubles is enough as a key, because tracks of one point carry
      // identical coordinates, not merely close ones.
      const auto key = std::make_tuple(track->X, track->Y, track->Z);
      // The size is read before the insertion, so a new point gets the next free number, while a
      // known one leaves the map alone and returns its stored number. Tracks of points A, B, A
      // give 0, 1, 0.
      points.push_back(ids.emplace(key, static_cast<int>(ids.size())).first->second);
    }
    tirn::kit::AttachPointDescriptors(&model, points, 0.02, 9);
    // Set before the save and only on this model; plain.tir was written earlier by the scene tool.
    model.min_track_length = 5;
    ASSERT_TRUE(model.SaveProject(scene_->File("described.tir")));
    tirn::SetTrackLinkerFactory(nullptr);
  }
  static void TearDownTestSuite() {
    delete scene_;
    scene_ = nullptr;
  }

  // Returns the exit code. Tests that call this in a loop look for the message at the very start
  // of errors_, so they rely on each run replacing the earlier text.
  int Run(const std::string& command, std::vector<std::string> words) {
    return tirn::test::RunCliCommand(command, std::move(words), &output_, &errors_);
  }

  // Loads the project into a fresh model and counts its tracks; a project that does not load
  // counts as 0.
  static size_t TrackCount(const std::string& path) {
    tirn::test::CurrentDirectoryGuard restore;
    tirn::InstallMatchLinkerFactory();
    CameraMotion model;
    model.Initialize();
    tirn::test::QuietOutput quiet;
    // The count is copied out before the factory is cleared.
    const size_t count = model.LoadProject(path, false) ? model.linker->all_tracks.size() : 0;
    tirn::SetTrackLinkerFactory(nullptr);
    return count;
  }

  static tirn::test::ScratchDir* scene_;
  tirn::test::ScratchDir dir_;
  // Declared after dir_, so it is built before the constructor body changes directory and is
  // destroyed before dir_ is.
  tirn::test::CurrentDirectoryGuard restore_;
  std::string output_, errors_;
};

tirn::test::ScratchDir* MergeTracksCommandTest::scene_ = nullptr;

TEST_F(MergeTracksCommandTest, MergesTracksWithDescriptorsAndSavesTheProject) {
  ASSERT_EQ(Run("merge-tracks", {scene_->File("described.tir"), "--save", "merged.tir",
                                 "--check-image", "check.png", "--block-number", "1"}),
            0)
      << errors_;
  EXPECT_NE(output_.find("merge-tracks summary:\n"), std::string::npos);
  // Of the tuning options only --block-number is passed, so the threshold, range and pass count in
  // this line are the command's defaults.
  EXPECT_NE(output_.find("Ann Count:3, blockThreshold:0.500000, BlockRange:3, iMatchThreshold:30, "
                         "MergeCount:1, Pass:2\n"),
            std::string::npos);
  // Must stop the test here: TrackCount gives 0 for a project it cannot load, which would satisfy
  // the comparison below.
  ASSERT_TRUE(std::filesystem::exists(dir_.File("merged.tir")));
  EXPECT_TRUE(std::filesystem::exists(dir_.File("check.png")));
  // Strictly fewer tracks, so at least one merge has to reach the saved file.
  EXPECT_LT(TrackCount(dir_.File("merged.tir")), TrackCount(scene_->File("described.tir")));
}

// The command line is well formed, so the refusal is code 1 and not the usage code 2.
TEST_F(MergeTracksCommandTest, RefusesTracksWithoutDescriptorsAndWritesNothing) {
  EXPECT_EQ(Run("merge-tracks",
                {scene_->File("plain.tir"), "--save", "merged.tir", "--check-image", "check.png"}),
            1);
  EXPECT_NE(errors_.find("carries no feature descriptor"), std::string::npos) << errors_;
  EXPECT_NE(errors_.find("Nothing written"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("merged.tir")));
  EXPECT_FALSE(std::filesystem::exists(dir_.File("check.png")));
}

TEST_F(MergeTracksCommandTest, BadArgumentsWriteNothing) {
  const std::string project = scene_->File("described.tir");
  // In turn: no output, no project, a zero, a negative, a word in place of a number, an option
  // without its value, and a second project.
  const std::vector<std::string> cases[] = {
      {project},
      {"--save", "merged.tir"},
      {project, "--save", "merged.tir", "--neighbours", "0"},
      {project, "--save", "merged.tir", "--block-range", "-1"},
      {project, "--save", "merged.tir", "--block-threshold", "half"},
      {project, "--save", "merged.tir", "--passes"},
      {project, "extra", "--save", "merged.tir"},
  };
  for (const std::vector<std::string>& words : cases) {
    EXPECT_EQ(Run("merge-tracks", words), 2) << words.back();
    EXPECT_NE(errors_.find("usage: tirn-cli merge-tracks"), std::string::npos);
  }
  // Well-formed words with a project that does not exist fail with 1, as the fault is not in the
  // arguments.
  EXPECT_EQ(Run("merge-tracks", {dir_.File("missing.tir"), "--save", "merged.tir"}), 1);
  EXPECT_FALSE(std::filesystem::exists(dir_.File("merged.tir")));
}

// Values that would do nothing or run without end, and pictures that no file can take, are
// refused before any work, naming the option and the value; nothing is written.
TEST_F(MergeTracksCommandTest, ValuesThatDoNothingOrNeverEndAreRefusedNamingThem) {
  const std::string project = scene_->File("described.tir");
  // A named pipe exists without being a regular file, and opening one for writing normally blocks
  // until a reader comes. The command has to refuse it without opening it that way.
  ASSERT_EQ(mkfifo(dir_.File("pipe.png").c_str(), 0600), 0);
  // Several values sit just outside their range, such as 101 against a limit of 100 and 1000001
  // against 1000000, to pin the limits themselves.
  const struct {
    std::vector<std::string> words;
    int code;
    std::string says;
  } cases[] = {
      {{"--passes", "1000000"}, 2, "--passes 1000000: needs a whole number from 1 to 100"},
      {{"--passes", "0"}, 2, "--passes 0: needs a whole number from 1 to 100"},
      {{"--block-range", "0"}, 2, "--block-range 0: needs a whole number from 1 to 1000"},
      {{"--block-range", "2147483647"}, 2, "--block-range 2147483647: needs a whole number from 1 to 1000"},
      {{"--block-threshold", "-1"}, 2, "--block-threshold -1: needs a number from 0 to 1"},
      {{"--block-threshold", "1.5"}, 2, "--block-threshold 1.5: needs a number from 0 to 1"},
      {{"--neighbours", "1000000000"}, 2, "--neighbours 1000000000: needs a whole number from 1 to 100"},
      {{"--neighbours", "101"}, 2, "--neighbours 101: needs a whole number from 1 to 100"},
      {{"--match-threshold", "-1"}, 2, "--match-threshold -1: needs a whole number from 0 to 1000000"},
      {{"--match-threshold", "2147483647"}, 2,
       "--match-threshold 2147483647: needs a whole number from 0 to 1000000"},
      {{"--block-number", "-1"}, 2, "--block-number -1: needs a whole number from 0 to 1000000"},
      {{"--block-number", "1000001"}, 2, "--block-number 1000001: needs a whole number from 0 to 1000000"},
      {{"--check-image", "pipe.png"}, 1, "--check-image " + dir_.File("pipe.png") + ": cannot replace"},
      {{"--check-image", "missing/check.png"}, 1,
       "--check-image " + dir_.File("missing/check.png") + ": cannot create a file beside"},
      {{"--save", "pipe.png"}, 1, "--save " + dir_.File("pipe.png") + ": cannot replace"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    // The base words are valid on their own, so the added option is the only cause of a refusal.
    // In the last case --save appears twice, and the expected message names the later path.
    std::vector<std::string> words = {project, "--save", "merged.tir"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(Run("merge-tracks", words), c.code);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    EXPECT_EQ(errors_.rfind("tirn-cli merge-tracks: " + c.says, 0), 0u) << errors_;
    // No summary means that the refusal came before any merging was reported.
    EXPECT_EQ(output_.find("merge-tracks summary"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("merged.tir")));
  }
  // The pipe must still be a pipe, not replaced by a regular file.
  EXPECT_EQ(std::filesystem::status(dir_.File("pipe.png")).type(), std::filesystem::file_type::fifo);
  // The absent parent folder must not be created on the way to the refusal.
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing")));
}

// similarity-map takes the same neighbour counts as merge-tracks, refusing others at once and
// naming the option; the map is not drawn.
TEST_F(MergeTracksCommandTest, SimilarityMapRefusesValuesItCannotUseNamingThem) {
  const std::string project = scene_->File("described.tir");
  const struct {
    std::vector<std::string> words;
    std::string says;
  } cases[] = {
      {{"--neighbours", "1000000000"}, "--neighbours 1000000000: needs a whole number from 1 to 100"},
      {{"--kind", "full", "--neighbours", "10000000"}, "--neighbours 10000000: needs a whole number from 1 to 100"},
      {{"--kind", "subsequence", "--neighbours", "0"}, "--neighbours 0: needs a whole number from 1 to 100"},
      {{"--neighbours", "three"}, "--neighbours three: needs a whole number from 1 to 100"},
      {{"--neighbours"}, "--neighbours: needs a value"},
      {{"--kind", "odd"}, "--kind odd: is not one of merge, full, subsequence, sequential"},
      {{"--size", "3"}, "unknown option '--size'"},
      {{"third.png"}, "unexpected argument 'third.png'"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.says);
    std::vector<std::string> words = {project, "map.png"};
    words.insert(words.end(), c.words.begin(), c.words.end());
    EXPECT_EQ(Run("similarity-map", words), 2);
    // The newline after the message pins the whole first line, so nothing may follow the listed
    // text on it.
    EXPECT_EQ(errors_.rfind("tirn-cli similarity-map: " + c.says + "\n", 0), 0u) << errors_;
    EXPECT_FALSE(std::filesystem::exists(dir_.File("map.png")));
  }
  // The largest count is drawn.
  EXPECT_EQ(Run("similarity-map", {project, "map.png", "--neighbours", "100"}), 0) << errors_;
}

TEST_F(MergeTracksCommandTest, DrawsTheMapsItCanDraw) {
  const struct {
    std::vector<std::string> words;
    int code;
  } cases[] = {
      {{scene_->File("described.tir"), "merge.png"}, 0},
      {{scene_->File("described.tir"), "full.png", "--kind", "full", "--neighbours", "4"}, 0},
      {{scene_->File("plain.tir"), "sequential.png", "--kind", "sequential"}, 0},
      {{scene_->File("plain.tir"), "refused.png"}, 1},  // the merge map needs descriptors
      {{scene_->File("described.tir"), "/nonexistent-folder/map.png"}, 1},
      {{scene_->File("described.tir"), "odd.png", "--kind", "odd"}, 2},
      {{scene_->File("described.tir")}, 2},
  };
  for (const auto& c : cases) {
    // Labels the case by its picture name, or by the project when no picture is given.
    SCOPED_TRACE(c.words[c.words.size() > 1 ? 1 : 0]);
    EXPECT_EQ(Run("similarity-map", c.words), c.code) << errors_;
    if (c.words.size() < 2) continue;
    const std::string picture_path = dir_.File(c.words[1]);
    tirn::Picture picture;
    // One comparison covers both outcomes: a success must leave a loadable picture, a failure must
    // not.
    EXPECT_EQ(c.code == 0, picture.Load(picture_path)) << picture_path;
    if (c.code == 0) {
      // The map has one column for each of the 24 frames, whichever kind is drawn.
      EXPECT_EQ(picture.Width(), 24);
    }
  }
}

// On a full disk (here a file-size limit of nothing) a map picture that cannot be written fails
// the command with one line naming the file and why, keeps the earlier picture byte for byte and
// leaves no temporary; merge-tracks says what became of its project in the same line.
TEST_F(MergeTracksCommandTest, AMapPictureThatCannotBeWrittenFailsWithOneLineKeepingTheEarlierOne) {
  const std::string described = scene_->File("described.tir");
  const struct {
    std::string command;
    std::vector<std::string> words;
    std::string picture;  // kept byte for byte
    std::string line;     // the whole standard error
  } cases[] = {
      {"similarity-map", {described, "map.png"}, "map.png",
       "tirn-cli similarity-map: cannot write " + dir_.File("map.png") + ": File too large\n"},
      {"similarity-map", {scene_->File("plain.tir"), "map.exr", "--kind", "sequential"}, "map.exr",
       "tirn-cli similarity-map: cannot write " + dir_.File("map.exr") + ": File too large\n"},
      {"similarity-map", {described, "map.jpg", "--kind", "full"}, "map.jpg",
       "tirn-cli similarity-map: cannot write " + dir_.File("map.jpg") + ": File too large\n"},
      {"merge-tracks", {described, "--save", "merged.tir", "--check-image", "check.png"}, "check.png",
       "tirn-cli merge-tracks: cannot write " + dir_.File("check.png") +
           ": File too large (the project was not saved either)\n"},
  };
  // Written once before the loop: no case may touch it, neither the map commands nor the merge
  // that names it as its output.
  tirn::test::WriteFileBytes(dir_.File("merged.tir"), "an earlier project");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.picture);
    tirn::test::WriteFileBytes(dir_.File(c.picture), "an earlier picture");
    // Runs in a child process so that the limit of 0 bytes does not stay on the test program,
    // which still has to write files for the next case.
    const tirn::test::ChildCliRun run = tirn::test::RunCliCommandInChild(c.command, c.words, 0);
    // Writing past a file-size limit raises SIGXFSZ, which ends a process by default, so a normal
    // exit has to be checked apart from the code.
    EXPECT_TRUE(run.result.exited) << "signal " << run.result.signal;
    EXPECT_EQ(run.result.exit_code, 1);
    // Compares the whole error text, so a second line of any kind fails the case.
    EXPECT_EQ(run.errors, c.line);
    EXPECT_EQ(tirn::test::ReadFileBytes(dir_.File(c.picture)), "an earlier picture");
    EXPECT_EQ(tirn::test::ReadFileBytes(dir_.File("merged.tir")), "an earlier project");
    EXPECT_EQ(tirn::test::HiddenEntriesOf(dir_.path().string()), std::vector<std::string>());
  }
}

}  // namespace
