// tirn-cli track, run in-process on a rendered sequence: the stage lines, the summary, the exported
// tracks and project, and clear refusals.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

#include "cli/cli_test_run.h"
#include "image/picture.h"
#include "model/feature_match.h"
#include "model/startup.h"
#include "model/track_linker.h"
#include "support/scene_kit.h"
#include "support/scratch_dir.h"
#include "support/track_accuracy.h"
#include "tracking/tracking_services.h"

namespace {

// Renders one short sequence to disk for the whole suite, runs the track command on it in-process,
// and checks exit codes, captured text and the files left behind. The pictures and the scene they
// were drawn from are shared through static pointers, while each test gets its own output_ and
// errors_ for Run to fill. The constructor makes the scratch folder current, so the relative paths
// in the arguments and the files the tests open through folder_ are the same. Tests that need
// damaged or fewer pictures work on a copy of shots, because later tests still read the original.
class TrackCommandTest : public ::testing::Test {
 protected:
  // Eight frames of a sideways move, drawn once for the whole test program.
  static void SetUpTestSuite() {
    // Held by a static pointer because the framework makes a new fixture object per test, while
    // the rendered pictures have to outlast them all.
    folder_ = new tirn::test::ScratchDir();
    tirn::kit::PathSpec path;
    path.kind = tirn::kit::PathKind::kTruck;
    path.frames = 8;
    path.start = Eigen::Vector3d(-0.4, 2.0, 9.0);
    path.end = Eigen::Vector3d(0.4, 2.0, 9.0);
    auto sequence = tirn::kit::MakeSequence(tirn::kit::SceneSpec(), path, tirn::kit::Intrinsics());
    sequence.render.supersampling = 1;
    tirn::kit::RenderReport report;
    std::string error;
    ASSERT_TRUE(tirn::kit::RenderSequence(sequence.scene, sequence.cameras, sequence.render,
                                          folder_->path() / "shots", &report, &error))
        << error;
    // Moved only after rendering, which still reads the sequence. The scene and cameras kept here
    // are what tracker accuracy is measured against.
    truth_ = new tirn::kit::SyntheticSequence(std::move(sequence));
  }
  // Runs once the last test's fixture object is gone, so no test still has paths into the folder
  // when it is deleted.
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
    delete truth_;
    truth_ = nullptr;
  }

  // Members are constructed before this body runs, so restore_ already exists when the directory
  // changes, and it is destroyed again at the end of each test.
  TrackCommandTest() { std::filesystem::current_path(folder_->path()); }

  // Passes the words that follow the command name and returns the exit code: the tests expect 0
  // for success, 1 for a run that fails and 2 for bad arguments.
  int Run(std::vector<std::string> words) {
    return tirn::test::RunCliCommand("track", std::move(words), &output_, &errors_);
  }

  // Searches for a substring, not a whole line. Callers end the text with a newline where the
  // value must end too: "  frames: 8" alone would also be found in "  frames: 80".
  bool Printed(const std::string& text) const { return output_.find(text) != std::string::npos; }

  static tirn::test::ScratchDir* folder_;
  static tirn::kit::SyntheticSequence* truth_;  // the scene and cameras drawn
  tirn::test::CurrentDirectoryGuard restore_;
  std::string output_, errors_;
};

tirn::test::ScratchDir* TrackCommandTest::folder_ = nullptr;
tirn::kit::SyntheticSequence* TrackCommandTest::truth_ = nullptr;

TEST_F(TrackCommandTest, TracksASequencePrintsTheStagesAndTheSummaryAndWritesTheTracks) {
  ASSERT_EQ(Run({"--sequence", "shots/frame0000.png", "0", "7", "--min-length", "4",
                 "--export-tracks", "tracks.txt", "--save", "tracked.tir"}),
            0)
      << output_ << errors_;
  // Text is matched exactly as printed, spelling included, so a change to a message has to be made
  // here as well. Entries without a newline are prefixes whose values differ between runs. "Frame:
  // 6->7" is the last step of frames 0 to 7, and "key frames:0" requires frame 0 to open the list.
  for (const char* line :
       {"Start Tracking Feature\n", "Track frames 0 -> 7\n", "Frame: 6->7, 1000 feautures\n",
        "Feature Tracking Running time:", "Finished Tracking Feature\n",
        "Start Selecting Key Frames\n", "two frames avg tracks:", "key frames:0\t",
        "Finished Selecting Key Frames\n", "summary:\n", "  frames: 8\n", "  key frames: "}) {
    EXPECT_TRUE(Printed(line)) << line;
  }
  // Comparing positions proves the order of the stages. A missing second text would give npos, the
  // largest position, and pass here, but the loop above has then already failed.
  EXPECT_LT(output_.find("Finished Tracking Feature"), output_.find("Start Selecting Key Frames"));
  EXPECT_FALSE(Printed("  tracks: 0\n"));
  // Progress belongs on the error stream, which keeps standard output to the stage lines and the
  // summary.
  EXPECT_NE(errors_.find("progress: "), std::string::npos);
  // A KLT run prints no SIFT parameters unless asked to.
  EXPECT_FALSE(Printed("Parameters of CSiftFeaturePoint"));

  std::vector<tirn::kit::TrackedFeature> tracks;
  std::string error;
  ASSERT_TRUE(tirn::kit::ReadFeatureTrackFile(folder_->File("tracks.txt"), 8, &tracks, &error)) << error;
  EXPECT_GT(tracks.size(), 100u);
  // The summary must count the same tracks that were exported. The lower bound above keeps this
  // from holding on a nearly empty file.
  EXPECT_TRUE(Printed("  tracks: " + std::to_string(tracks.size()) + "\n"));
  EXPECT_TRUE(std::filesystem::exists(folder_->File("tracked.tir")));

  // The saved project tracks again from its own sequence.
  ASSERT_EQ(Run({"--project", "tracked.tir", "--range", "2", "5", "--verbose"}), 0) << output_ << errors_;
  EXPECT_TRUE(Printed("Track frames 2 -> 5\n"));
  // Here --verbose brings the parameters into a KLT run; the first run, without it, had to leave
  // them out.
  EXPECT_TRUE(Printed("Parameters of CSiftFeaturePoint"));
}

TEST_F(TrackCommandTest, SiftAndHybridTrackersFollowTheScene) {
  struct Case {
    const char* tracker;
    const char* marker;  // a line only that tracker prints
  };
  for (const Case& c : {Case{"sift", "frameno:7, feature count:"}, Case{"hybrid", "SIFT Matches:"}}) {
    SCOPED_TRACE(c.tracker);
    const std::string out = std::string(c.tracker) + ".txt";
    ASSERT_EQ(Run({"--sequence", "shots/frame0000.png", "0", "7", "--tracker", c.tracker,
                   "--min-length", "4", "--export-tracks", out}),
              0)
        << output_ << errors_;
    // For sift the marker carries frame number 7, so it also shows that the run reached the last
    // picture.
    EXPECT_TRUE(Printed(c.marker));
    EXPECT_TRUE(Printed("Parameters of CSiftFeaturePoint"));
    EXPECT_FALSE(Printed("Track frames 0 -> 7\n"));  // the KLT tracker's line
    std::vector<tirn::kit::TrackedFeature> tracks;
    std::string error;
    ASSERT_TRUE(tirn::kit::ReadFeatureTrackFile(folder_->File(out), 8, &tracks, &error)) << error;
    EXPECT_GT(tracks.size(), 50u);
    // The reference is the scene and cameras the pictures were drawn from, not another tracker's
    // result, so an error common to the trackers would still show.
    const tirn::kit::TrackAccuracy accuracy = tirn::kit::MeasureTrackAccuracy(
        truth_->scene, truth_->cameras, tracks, tirn::kit::TrackReference::kFirstObservation);
    // A minimum number of comparisons keeps the median below from resting on a handful of lucky
    // points.
    EXPECT_GT(accuracy.compared, 200);
    EXPECT_LT(accuracy.median_px, 0.5);
    // The values go into the test report. The tracker's name is part of the key because a second
    // value under the same key would replace the first.
    RecordProperty(std::string(c.tracker) + "_median_px", std::to_string(accuracy.median_px));
    RecordProperty(std::string(c.tracker) + "_tracks", static_cast<int>(tracks.size()));
  }
  // The next run without the option tracks with KLT again.
  ASSERT_EQ(Run({"--sequence", "shots/frame0000.png", "0", "7", "--min-length", "4"}), 0);
  EXPECT_TRUE(Printed("Track frames 0 -> 7\n"));
}

TEST_F(TrackCommandTest, BadArgumentsAndUnreadablePicturesAreRefused) {
  struct Case {
    std::vector<std::string> args;
    int code;
    const char* error;
  };
  // Code 2 marks arguments that are refused as such, code 1 arguments that are well formed but
  // name a file that cannot be read. The surf arguments appear twice because one refusal has to
  // print both the usage text and the reason. The rows with -1 and -5 show that a negative number
  // is taken as a value and not as an option.
  const Case cases[] = {
      {{}, 2, "usage: tirn-cli track"},
      {{"--sequence", "shots/frame0000.png", "0", "7", "--project", "p.tir"}, 2, "usage"},
      {{"--sequence", "shots/frame0000.png", "0"}, 2, "usage"},
      {{"--sequence", "shots/frame0000.png", "0", "7", "--min-length", "x"}, 2, "usage"},
      {{"--sequence", "shots/frame0000.png", "0", "7", "--tracker", "surf"}, 2, "usage"},
      {{"--sequence", "shots/frame0000.png", "0", "7", "--tracker"}, 2, "usage"},
      // Refusals name the option and its value.
      {{"--sequence", "shots/frame0000.png", "0", "7", "--min-length", "-1"}, 2,
       "tirn-cli track: --min-length -1: needs a whole number of at least 2"},
      {{"--sequence", "shots/frame0000.png", "0", "7", "--range", "5", "2"}, 2, "--range 5 2: END is before START"},
      {{"--sequence", "shots/frame0000.png", "0", "7", "--range", "-1", "2"}, 2, "--range -1 2: START and END"},
      {{"--sequence", "shots/frame0000.png", "-5", "10"}, 2, "they cannot be negative"},
      {{"--sequence", "shots/frame0000.png", "7", "0"}, 2, "LAST 0 is before FIRST 7"},
      {{"--sequence", "shots/frame0000.png", "0", "7", "0"}, 2, "STEP must be a whole number of at least 1"},
      {{"--sequence", "shots/frame0000.png", "0", "7", "--tracker", "surf"}, 2, "--tracker surf: is not one of"},
      {{"--sequence", "shots/none0000.png", "0", "7"}, 1, "cannot read the first picture"},
      {{"--project", "missing.tir"}, 1, "cannot load"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    EXPECT_EQ(Run(c.args), c.code);
    EXPECT_NE(errors_.find(c.error), std::string::npos) << errors_;
  }
}

// Frames that end a run early: the run keeps what it tracked, says how far it came, picks key
// frames among the tracked frames only, fails, and writes nothing over earlier outputs.
TEST_F(TrackCommandTest, ARunThatEndsEarlyFailsAndLeavesEarlierOutputsAsTheyWere) {
  // damage is a plain function pointer, so its lambdas cannot capture anything and get the frame's
  // path as their argument. An empty tracker list leaves the default, KLT.
  const struct {
    const char* what;
    std::vector<std::string> tracker;
    void (*damage)(const std::filesystem::path& frame);
    const char* reason;  // what standard error says of frame 3
  } cases[] = {
      {"missing", {}, [](const std::filesystem::path& f) { std::filesystem::remove(f); },
       "No such file or directory"},
      {"empty", {}, [](const std::filesystem::path& f) { tirn::test::WriteFileBytes(f.string(), ""); },
       "frame0003.png': "},
      {"cut short", {},
       [](const std::filesystem::path& f) {
         // Half of the bytes ends the picture inside its pixel data, which is why the expected
         // reason names the IDAT chunk.
         const std::string bytes = tirn::test::ReadFileBytes(f.string());
         tirn::test::WriteFileBytes(f.string(), bytes.substr(0, bytes.size() / 2));
       },
       "the file ends inside chunk IDAT"},
      {"a folder, sift", {"--tracker", "sift"},
       [](const std::filesystem::path& f) {
         // The file has to go first, since a folder cannot be created under a name that a file
         // still holds.
         std::filesystem::remove(f);
         std::filesystem::create_directory(f);
       },
       "it is a folder"},
      {"another size, sift", {"--tracker", "sift"},
       [](const std::filesystem::path& f) { ASSERT_TRUE(tirn::Picture(160, 90).Save(f.string())); },
       "frame0003.png' is 160x90, not "},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::filesystem::path shots = folder_->path() / "damaged";
    // Each case starts from a fresh copy. Without the removal, the copy would fail on files that
    // already exist, and damage from the case before would remain.
    std::filesystem::remove_all(shots);
    std::filesystem::copy(folder_->path() / "shots", shots);
    // With frame 3 damaged, frames 0, 1 and 2 can be tracked. This gives the "3 of 8" expected
    // below and makes 2 the highest key frame allowed.
    c.damage(shots / "frame0003.png");
    // These bytes are neither a project nor a track list, so anything the run wrote to either path
    // would show in the comparison at the end.
    tirn::test::WriteFileBytes(folder_->File("earlier.tir"), "an earlier project\n");
    tirn::test::WriteFileBytes(folder_->File("earlier.txt"), "earlier tracks\n");
    // Three tracked frames cannot hold a track of length 4, the limit other tests use, so this one
    // asks for 2.
    std::vector<std::string> args = {"--sequence", "damaged/frame0000.png", "0", "7", "--min-length", "2",
                                     "--save", "earlier.tir", "--export-tracks", "earlier.txt"};
    args.insert(args.end(), c.tracker.begin(), c.tracker.end());
    EXPECT_EQ(Run(args), 1) << output_ << errors_;
    EXPECT_TRUE(Printed("Tracking ends here.")) << output_;
    EXPECT_TRUE(Printed("  frames tracked: 3 of 8 (the run ended early)\n")) << output_;
    // One line on standard error names the frame, the file and why, then what it means for the run.
    EXPECT_NE(errors_.find("tirn-cli track: frame 3: "), std::string::npos) << errors_;
    EXPECT_NE(errors_.find(c.reason), std::string::npos) << errors_;
    EXPECT_NE(errors_.find("; tracking ended early: 3 of 8 frames tracked; nothing written\n"), std::string::npos)
        << errors_;
    const size_t keys = output_.find("  key frames: ");
    ASSERT_NE(keys, std::string::npos);
    // Cuts out the text between the brackets that follow the key frame count. If '(' is at
    // position 17 and ')' at 21, the length is 21 - 17 - 1 = 3, enough for a list such as "0 2".
    const std::string listed = output_.substr(output_.find('(', keys) + 1,
                                              output_.find(')', keys) - output_.find('(', keys) - 1);
    std::istringstream key_list(listed);
    for (int key = 0; key_list >> key;) EXPECT_LE(key, 2) << "a key frame among the untracked frames";
    EXPECT_EQ(tirn::test::ReadFileBytes(folder_->File("earlier.tir")), "an earlier project\n");
    EXPECT_EQ(tirn::test::ReadFileBytes(folder_->File("earlier.txt")), "earlier tracks\n");
  }
}

TEST_F(TrackCommandTest, AFailedRunLeavesTheProjectToSaveAsItWas) {
  // Placeholder text is enough: the run only has to leave it alone, and any save would replace it.
  tirn::test::WriteFileBytes(folder_->File("good.tir"), "a good project\n");
  // One frame: tracking gives no tracks and no key frames.
  EXPECT_EQ(Run({"--sequence", "shots/frame0000.png", "0", "0", "--save", "good.tir"}), 1);
  EXPECT_NE(errors_.find("no tracks or no key frames; nothing written"), std::string::npos) << errors_;
  EXPECT_EQ(tirn::test::ReadFileBytes(folder_->File("good.tir")), "a good project\n");
}

TEST_F(TrackCommandTest, ALastFramePastTheLastPictureIsCutBackBeforeTracking) {
  ASSERT_EQ(Run({"--sequence", "shots/frame0000.png", "0", "100000", "--min-length", "4"}), 0)
      << output_ << errors_;
  // The text stops at the bracket because what follows is not part of the check. The cut range 0
  // to 7 then has to show in both summary counts, as 8 frames.
  EXPECT_TRUE(Printed("The pictures end at frame 7 (")) << output_;
  EXPECT_TRUE(Printed("the sequence is frames 0 to 7 instead of 0 to 100000.\n")) << output_;
  EXPECT_TRUE(Printed("  frames: 8\n"));
  EXPECT_TRUE(Printed("  frames tracked: 8 of 8\n"));
  // A range of a project is cut back the same way; no picture at all is refused.
  ASSERT_EQ(Run({"--sequence", "shots/frame0000.png", "0", "7", "--save", "eight.tir"}), 0);
  std::filesystem::copy(folder_->path() / "shots", folder_->path() / "fewer");
  // Taking away frames 7 and 6 leaves 0 to 5, so frame 5 becomes the last picture.
  std::filesystem::remove(folder_->path() / "fewer" / "frame0007.png");
  std::filesystem::remove(folder_->path() / "fewer" / "frame0006.png");
  const std::string text = tirn::test::ReadFileBytes(folder_->File("eight.tir"));
  std::string moved = text;
  // Relies on the project holding its picture path as plain text. Both folder names with the slash
  // have six characters, so nothing after them shifts. If "shots/" were not found, replace would
  // throw and not pass unnoticed.
  moved.replace(moved.find("shots/"), 6, "fewer/");
  tirn::test::WriteFileBytes(folder_->File("fewer.tir"), moved);
  ASSERT_EQ(Run({"--project", "fewer.tir", "--range", "2", "7"}), 0) << output_ << errors_;
  // The range 2 to 7 is cut at picture 5, which leaves frames 2, 3, 4 and 5: the four counted in
  // the next check.
  EXPECT_TRUE(Printed("tracking frames 2 to 5 instead of 2 to 7.\n")) << output_;
  EXPECT_TRUE(Printed("  frames tracked: 4 of 4\n"));
  // Cutting back needs a first picture to start from. None has the number 100, so this run fails.
  EXPECT_EQ(Run({"--sequence", "shots/frame0100.png", "0", "7"}), 1);
}

}  // namespace
