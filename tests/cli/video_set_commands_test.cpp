// tirn-cli match-videos and register, run in-process: two projects of one scene get their shared
// tracks written into the video-shots file, a video set moves its projects, and files that cannot
// be used are named and left exactly as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_test_run.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/scratch_dir.h"
#include "support/track_match_fixtures.h"

namespace {

using tirn::test::ReadFileBytes;
using tirn::test::WriteFileBytes;

// Saves small projects made from one synthetic rigid scene, names them in a text file, and runs
// match-videos or register on that file in-process. Because the scene can be rebuilt with the same
// arguments, the tests know which tracks belong together and where each camera should end up.
// Projects and the list file have to be written before Run, which fills output_ and errors_ for
// the checks. Tests of refusals take the bytes of the files first and compare them afterwards, so
// even a partial or harmless-looking rewrite fails.
class VideoSetCommandsTest : public ::testing::Test {
 protected:
  // Both restore_ and dir_ are constructed before this body, so the guard is in place before the
  // directory changes and the path to enter exists.
  VideoSetCommandsTest() { std::filesystem::current_path(dir_.path()); }

  // A project of 120 points of one scene followed over frames first..last; with `solved`, the
  // tracks hold their true points and the frames the true intrinsics.
  void SaveVideo(const std::string& name, int first, int last, bool solved = false) {
    // The tests rebuild the scene with these same three arguments to get the true cameras.
    // Changing them here alone would break those comparisons.
    const tirn::test::RigidScene scene = tirn::test::MakeRigidScene(30, 120, 3);
    std::vector<tirn::test::TrackPiece> pieces;
    // One piece per point gives every project 120 tracks, numbered 0 to 119. Projects saved with
    // 0..12 and 10..22 both see the points in frames 10, 11 and 12.
    for (int p = 0; p < 120; ++p) pieces.push_back({p, first, last});
    std::vector<int> points;
    std::unique_ptr<CameraMotion> model = tirn::test::MakePieceModel(scene, pieces, &points);
    model->min_track_length = 5;
    // Every frame of the model gets its true pose, also those outside first..last where no point
    // is tracked; one test reads frame 29 of a project tracked over 0..12.
    for (int f = 0; f < model->GetFrameCount(); ++f) {
      if (solved) model->frames[f]->SetIntrinsicMatrix(scene.K);
      model->frames[f]->SetPose(scene.rotations[f], scene.translations[f]);
    }
    // Has to follow the loop, since the inverses are derived from the poses set there.
    model->UpdateInversePoses();
    if (solved) {
      // The model has intrinsics of its own beside those of its frames, so both are set from the
      // same K.
      model->fx = scene.K(0, 0);
      model->fy = scene.K(1, 1);
      model->cx = scene.K(0, 2);
      model->cy = scene.K(1, 2);
      for (size_t i = 0; i < points.size(); ++i) {
        MatchSet* track = model->linker->all_tracks[i];
        // Track i follows scene point points[i], so the true position is looked up through that
        // index and not with i itself.
        const Eigen::Vector3d& X = scene.points[static_cast<size_t>(points[i])];
        track->X = X.x();
        track->Y = X.y();
        track->Z = X.z();
        track->status = 1;
      }
    }
    // Should saving change the current directory, the guard puts it back at the end of this
    // function, and relative names such as "shots.txt" still land in the scratch folder.
    tirn::test::CurrentDirectoryGuard restore;
    // A failure here returns from SaveVideo only; the calling test carries on with the project
    // missing.
    ASSERT_TRUE(tirn::test::Quietly([&] { return model->SaveProject(dir_.File(name)); }));
  }

  int Run(const std::string& command, std::vector<std::string> words) {
    return tirn::test::RunCliCommand(command, std::move(words), &output_, &errors_);
  }

  tirn::test::CurrentDirectoryGuard restore_;
  tirn::test::ScratchDir dir_{"tirn-video-cli"};
  std::string output_, errors_;
};

TEST_F(VideoSetCommandsTest, MatchVideosWritesTheSharedTracksIntoTheFile) {
  SaveVideo("a.tir", 0, 12);
  SaveVideo("b.tir", 10, 22);
  WriteFileBytes("shots.txt", "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n");
  // Two videos make one pair, which is the count the summary has to show.
  ASSERT_EQ(Run("match-videos", {"shots.txt"}), 0) << errors_;
  EXPECT_NE(output_.find("match-videos summary:\n  videos: 2\n  pairs matched: 1\n"),
            std::string::npos)
      << output_;
  const std::string text = ReadFileBytes(dir_.File("shots.txt"));
  // Searching backwards from position 0 can only match at the start, so this is a starts-with
  // test: the video list must stay as it was, with the matches added after a blank line.
  EXPECT_EQ(text.rfind("<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n\n<Track Matches>\n", 0),
            0u);
  // An entry reads video, video, track, track. The leading newline keeps a line such as "10 1 0 0"
  // from matching.
  EXPECT_NE(text.find("\n0 1 0 0\n"), std::string::npos) << text;  // track 0 is point 0 in both
}

TEST_F(VideoSetCommandsTest, FilesThatCannotBeUsedAreLeftAsTheyWere) {
  // It names projects but has no <Camera Tracks> tags, so neither command can take it as a list.
  const std::string not_a_list = "a.tir\nb.tir\n";
  WriteFileBytes("notes.txt", not_a_list);
  // Code 2 is for the arguments, code 1 for the file they name. The --joint rows use notes.txt,
  // which is itself unusable, and still expect 2: the arguments are judged before the file. The
  // values -1, 101 and 2147483647 are whole numbers but out of range, "twice" is no number at all.
  const struct {
    const char* command;
    std::vector<std::string> words;
    int code;
  } cases[] = {
      {"match-videos", {"notes.txt"}, 1},
      {"match-videos", {"missing.txt"}, 1},
      {"match-videos", {}, 2},
      {"match-videos", {"notes.txt", "extra"}, 2},
      {"register", {"missing.txt"}, 1},
      {"register", {"notes.txt"}, 1},
      {"register", {"--estimate"}, 2},
      {"register", {"notes.txt", "other.txt"}, 2},
      {"register", {"notes.txt", "--joint"}, 2},
      {"register", {"notes.txt", "--joint", "-1"}, 2},
      {"register", {"notes.txt", "--joint", "twice"}, 2},
      {"register", {"notes.txt", "--joint", "101"}, 2},
      {"register", {"notes.txt", "--joint", "2147483647"}, 2},
  };
  for (const auto& c : cases) {
    // One row has no words, so the first is read only when there is one.
    SCOPED_TRACE(std::string(c.command) + " " + (c.words.empty() ? "" : c.words[0]));
    EXPECT_EQ(Run(c.command, c.words), c.code);
    if (c.code == 1) {
      EXPECT_NE(errors_.find("Nothing written"), std::string::npos) << errors_;
    }
    // Checked after every row, including the argument errors, so neither a changed file nor a
    // newly created one can slip through.
    EXPECT_EQ(ReadFileBytes(dir_.File("notes.txt")), not_a_list);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.txt")));
  }
}

// match-videos refuses the list that register would refuse, saying why on its error output,
// and leaves the file byte for byte as it was.
TEST_F(VideoSetCommandsTest, MatchVideosRefusesACutOrMiscountedListAndKeepsIt) {
  // Both projects are real and can be matched, which leaves the list itself as the only cause for
  // refusal.
  SaveVideo("a.tir", 0, 12);
  SaveVideo("b.tir", 10, 22);
  // The count 99999999999 is too large for a 32-bit integer and is refused as no count at all. The
  // last row spells one project in two ways, so comparing the paths as text would not find the
  // duplicate.
  const struct {
    const char* text;
    const char* reason;
  } cases[] = {
      {"<Camera Tracks>\n2\na.tir\n", "<Camera Tracks> has no closing tag"},
      {"<Camera Tracks>\n3\na.tir\nb.tir\n</Camera Tracks>\n", "count of 3 but lists 2 projects"},
      {"<Camera Tracks>\n99999999999\na.tir\nb.tir\n</Camera Tracks>\n", "does not start with its count"},
      {"<Camera Tracks>\n2\na.tir\n./a.tir\n</Camera Tracks>\n", "videos 0 and 1 are the same project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    WriteFileBytes("m.shots", c.text);
    EXPECT_EQ(Run("match-videos", {"m.shots"}), 1);
    // Position 0 requires the error output to open with this message, giving the command and the
    // full path before the reason.
    EXPECT_EQ(errors_.rfind("tirn-cli match-videos: " + dir_.File("m.shots") + ": the file cannot be used: ", 0), 0u)
        << errors_;
    EXPECT_NE(errors_.find(c.reason), std::string::npos) << errors_;
    EXPECT_NE(errors_.find("Nothing written."), std::string::npos) << errors_;
    EXPECT_EQ(output_.find("match-videos summary"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir_.File("m.shots")), c.text);
  }
}

// A pair that cannot be matched leaves the file as it was: its earlier matches are not lost to a
// rewrite with the pairs that were matched.
TEST_F(VideoSetCommandsTest, MatchVideosKeepsTheFileWhenAPairCannotBeMatched) {
  SaveVideo("a.tir", 0, 12);
  SaveVideo("b.tir", 10, 22);
  // Matches from a supposed earlier run. They are the data a partial rewrite would destroy, so
  // every case carries them.
  const std::string earlier = "<Track Matches>\n2\n0 1 3 4\n0 1 5 6\n</Track Matches>\n";
  // Three videos make the pairs 0-1, 0-2 and 1-2. With acopy.tir missing, the two pairs that
  // contain video 2 fail and only 0-1 can be matched, hence "2 of 3".
  const struct {
    const char* name;
    // A std::string and not a plain pointer, because one text contains a NUL byte at which a C
    // string would end.
    std::string text;
    std::string reason;
  } cases[] = {
      {"a missing project", "<Camera Tracks>\n2\na.tir\nacopy.tir\n</Camera Tracks>\n\n" + earlier,
       "videos 0 and 1 not matched: " + dir_.File("acopy.tir") + " cannot be loaded"},
      // Two pairs matched, the two with the missing project not.
      {"one of three pairs", "<Camera Tracks>\n3\na.tir\nb.tir\nacopy.tir\n</Camera Tracks>\n\n" + earlier,
       "keeps the matches it held: 2 of 3 pairs of videos could not be matched."},
      {"a NUL byte in a project's path",
       "<Camera Tracks>\n2\na.tir\nb.tir" + std::string(1, '\0') + "x\n</Camera Tracks>\n\n" + earlier,
       "the path of video 1 holds a NUL byte"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes("shots.txt", c.text);
    EXPECT_EQ(Run("match-videos", {"shots.txt"}), 1);
    EXPECT_NE(errors_.find(c.reason), std::string::npos) << errors_;
    EXPECT_NE(errors_.find("Nothing written."), std::string::npos) << errors_;
    EXPECT_EQ(ReadFileBytes(dir_.File("shots.txt")), c.text);
  }
}

// A match the registration would use that names a track its project lacks is refused with the
// entry, before any project is moved.
TEST_F(VideoSetCommandsTest, RegisterRefusesAMatchOfATrackThatDoesNotExist) {
  SaveVideo("a.tir", 0, 12, true);
  SaveVideo("b.tir", 10, 22, true);
  // Taken before any run, so that a move written ahead of the refusal shows up as changed bytes.
  const std::string a_before = ReadFileBytes(dir_.File("a.tir"));
  const std::string b_before = ReadFileBytes(dir_.File("b.tir"));
  const std::string videos = "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n";
  // The second transform has scale 2, so b.tir would visibly change if the transforms were applied
  // before the matches were checked.
  const std::string moves = "<Global Transformations>\n2\n1 0 0 0 0 0 0\n2 0 0 0 0 0 0\n</Global Transformations>\n";
  std::string good;
  // Forty valid entries that join equal track numbers. Where a bad entry follows them, the block's
  // count is 41, so the count is right and only the track number is wrong.
  for (int p = 0; p < 40; ++p) good += "0 1 " + std::to_string(p) + " " + std::to_string(p) + "\n";
  // Valid track numbers are 0 to 119, so 120 tests the first one past the end, 500 one far beyond
  // it and -1 one below the start. In the second case the ordinary matches are all valid, so the
  // refusal shows that the good matches are the ones used. Its entry lists video 1 first, which
  // makes -1 a track of video 1.
  const struct {
    const char* name;
    std::string text;
    std::vector<std::string> options;
    const char* reason;
  } cases[] = {
      {"joint, track matches", videos + moves + "<Track Matches>\n41\n" + good + "0 1 5 500\n</Track Matches>\n",
       {"--joint", "1"}, "<Track Matches> entry \"0 1 5 500\" names track 500 of video 1, which has 120 automatic tracks"},
      {"joint, good matches over all matches",
       videos + moves + "<Track Matches>\n40\n" + good + "</Track Matches>\n<Good Track Matches>\n1\n1 0 -1 2\n" +
           "</Good Track Matches>\n",
       {"--joint", "1"}, "<Good Track Matches> entry \"1 0 -1 2\" names track -1 of video 1"},
      {"estimate", videos + "<Track Matches>\n41\n" + good + "0 1 120 0\n</Track Matches>\n",
       {"--estimate-transforms"}, "<Track Matches> entry \"0 1 120 0\" names track 120 of video 0, which has 120"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes("set.txt", c.text);
    std::vector<std::string> words = {"set.txt"};
    // The options differ by case because the matches are used on two routes, joint registration
    // and the estimate of transforms, and both have to refuse.
    words.insert(words.end(), c.options.begin(), c.options.end());
    EXPECT_EQ(Run("register", words), 1);
    EXPECT_NE(errors_.find("tirn-cli register: " + dir_.File("set.txt") + ": " + c.reason), std::string::npos)
        << errors_;
    EXPECT_NE(errors_.find("Nothing written."), std::string::npos) << errors_;
    EXPECT_EQ(output_.find("register summary"), std::string::npos);
    EXPECT_EQ(ReadFileBytes(dir_.File("a.tir")), a_before);
    EXPECT_EQ(ReadFileBytes(dir_.File("b.tir")), b_before);
  }
}

TEST_F(VideoSetCommandsTest, RegisterMovesEachProjectByItsTransform) {
  SaveVideo("a.tir", 0, 12);
  SaveVideo("b.tir", 10, 22);
  const std::string before = ReadFileBytes(dir_.File("a.tir"));
  // A transform line holds the scale, three angles and a translation. Video 0 gets scale 2 and a
  // shift of 1 along x; video 1 gets the identity and still counts as moved and saved.
  WriteFileBytes("set.txt",
                 "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n"
                 "<Global Transformations>\n2\n2 0 0 0 1 0 0\n1 0 0 0 0 0 0\n"
                 "</Global Transformations>\n");
  EXPECT_EQ(Run("register", {"set.txt"}), 0) << errors_;
  EXPECT_NE(output_.find("projects moved and saved: 2"), std::string::npos) << output_;
  // Camera centres c become 2 (c + (1, 0, 0)).
  CameraMotion moved;
  moved.Initialize();
  {
    // Loading is wrapped in a guard as saving is, so the relative paths used afterwards do not
    // depend on what it does to the current directory.
    tirn::test::CurrentDirectoryGuard restore;
    ASSERT_TRUE(tirn::test::Quietly([&] { return moved.LoadProject(dir_.File("a.tir"), true); }));
  }
  const tirn::test::RigidScene scene = tirn::test::MakeRigidScene(30, 120, 3);
  // Frame 29 lies outside the tracked range 0..12, so the move has to reach every camera and not
  // just those that see points.
  for (int f : {0, 7, 29}) {
    // A pose maps a point X to R X + t, so the camera centre is the point that maps to zero: -R^T
    // t.
    const Eigen::Vector3d centre = -scene.rotations[f].transpose() * scene.translations[f];
    // The shift comes before the scale: a camera at the origin ends at (2, 0, 0), where the
    // opposite order would give (1, 0, 0).
    EXPECT_LT((moved.frames[f]->GetCameraCenter() - 2.0 * (centre + Eigen::Vector3d(1, 0, 0))).norm(),
              1e-6);
  }
  EXPECT_NE(ReadFileBytes(dir_.File("a.tir")), before);
}

TEST_F(VideoSetCommandsTest, JointRegistrationRefinesASetInOneFrameOnly) {
  // Two solves of one scene that already agree: registering them jointly keeps their cameras.
  SaveVideo("a.tir", 0, 12, true);
  SaveVideo("b.tir", 10, 22, true);
  std::string matches;
  for (int p = 0; p < 40; ++p) matches += "0 1 " + std::to_string(p) + " " + std::to_string(p) + "\n";
  WriteFileBytes("set.txt", "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n"
                            "<Track Matches>\n40\n" + matches + "</Track Matches>\n");
  // The file has no transforms, so --joint alone must be enough to give the command work to do.
  EXPECT_EQ(Run("register", {"set.txt", "--joint", "1"}), 0) << errors_;
  EXPECT_NE(output_.find("registrations: 2"), std::string::npos) << output_;
  CameraMotion a;
  a.Initialize();
  {
    tirn::test::CurrentDirectoryGuard restore;
    ASSERT_TRUE(tirn::test::Quietly([&] { return a.LoadProject(dir_.File("a.tir"), true); }));
  }
  const tirn::test::RigidScene scene = tirn::test::MakeRigidScene(30, 120, 3);
  // All three frames lie in the range a.tir was tracked over. The tolerance is wider than for a
  // plain transform because the cameras come out of a refinement here.
  for (int f : {0, 6, 12}) {
    const Eigen::Vector3d centre = -scene.rotations[f].transpose() * scene.translations[f];
    EXPECT_LT((a.frames[f]->GetCameraCenter() - centre).norm(), 1e-4) << f;
  }

  // A video that cannot be loaded keeps the set from being moved or registered.
  const std::string a_before = ReadFileBytes(dir_.File("a.tir"));
  // The missing project is listed second, so a run that handled videos one by one would reach
  // a.tir before noticing.
  WriteFileBytes("moved.txt", "<Camera Tracks>\n2\na.tir\nmissing.tir\n</Camera Tracks>\n"
                              "<Global Transformations>\n2\n1 0 0 0 0 0 0\n1 0 0 0 0 0 0\n"
                              "</Global Transformations>\n");
  EXPECT_EQ(Run("register", {"moved.txt", "--joint", "1"}), 1);
  EXPECT_NE(errors_.find("missing.tir"), std::string::npos) << errors_;
  EXPECT_NE(errors_.find("Nothing written."), std::string::npos) << errors_;
  EXPECT_EQ(ReadFileBytes(dir_.File("a.tir")), a_before);
}

// Each set below is refused before any project is touched: both projects keep their bytes and
// no temporary is left beside them, however far the run had got.
TEST_F(VideoSetCommandsTest, RegisterRefusesABadSetAndLeavesEveryProjectAsItWas) {
  SaveVideo("a.tir", 0, 12);
  SaveVideo("b.tir", 10, 22);
  // Exists but cannot be loaded, which is a different failure from a path that leads nowhere.
  WriteFileBytes("junk.tir", "not a project\n");
  // Gives the same file a second name, so even resolved paths differ and only the identity of the
  // file reveals that one project is listed twice.
  std::filesystem::create_hard_link(dir_.File("a.tir"), dir_.File("hard.tir"));
  const std::string a_before = ReadFileBytes(dir_.File("a.tir"));
  const std::string b_before = ReadFileBytes(dir_.File("b.tir"));
  const std::string videos = "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n";
  // Adds only the tags. The body brings its own count line, so a case can make the count disagree
  // with the lines.
  auto transforms = [](const std::string& body) {
    return "<Global Transformations>\n" + body + "</Global Transformations>\n";
  };
  const std::string identity = "1 0 0 0 0 0 0\n";
  // Each transform has seven numbers. Two of them hold 14, which fits neither a count of 1 (7) nor
  // a count of 3 (21), and one cut after three numbers leaves 7 + 3 = 10. The value 1e308 is a
  // finite double and is refused all the same, as a scale and as a translation.
  const struct {
    const char* name;
    std::string text;
    const char* reason;  // in the message
  } cases[] = {
      {"scale nan", videos + transforms("2\nnan 0 0 0 0 0 0\n" + identity), "\"nan\""},
      {"scale 0", videos + transforms("2\n0 0 0 0 0 0 0\n" + identity), "the scale 0 "},
      {"scale -1", videos + transforms("2\n-1 0 0 0 0 0 0\n" + identity), "the scale -1 "},
      {"scale 1e308", videos + transforms("2\n1e308 0 0 0 0 0 0\n" + identity), "the scale 1e308"},
      {"scale inf", videos + transforms("2\n" + identity + "inf 0 0 0 0 0 0\n"), "\"inf\""},
      {"angle abc", videos + transforms("2\n1 0 0 abc 0 0 0\n" + identity), "\"abc\""},
      {"translation 1e308", videos + transforms("2\n" + identity + "1 0 0 0 0 1e308 0\n"),
       "the translation 1e308"},
      {"transform count below its lines", videos + transforms("1\n" + identity + identity),
       "count of 1 but holds 14 numbers"},
      {"transform count above its lines", videos + transforms("3\n" + identity + identity),
       "count of 3 but holds 14 numbers"},
      {"a transform cut short", videos + transforms("2\n" + identity + "1 0 0\n"),
       "count of 2 but holds 10 numbers"},
      {"a video without a transform", videos + transforms("1\n" + identity),
       "1 transforms for 2 videos"},
      {"video count above its lines",
       "<Camera Tracks>\n3\na.tir\nb.tir\n</Camera Tracks>\n" + transforms("2\n" + identity + identity),
       "count of 3 but lists 2 projects"},
      {"video count below its lines",
       "<Camera Tracks>\n1\na.tir\nb.tir\n</Camera Tracks>\n" + transforms("1\n" + identity),
       "count of 1 but lists 2 projects"},
      {"file cut in the transforms", videos + "<Global Transformations>\n2\n" + identity + "2 0 0",
       "no closing tag"},
      {"file cut in the video list", "<Camera Tracks>\n2\na.tir\n", "no closing tag"},
      {"file cut before the transforms", videos, "nothing to do"},
      {"track-match count disagrees",
       videos + transforms("2\n" + identity + identity) + "<Track Matches>\n2\n0 1 0 0\n</Track Matches>\n",
       "count of 2 but holds 4 numbers"},
      {"one project twice",
       "<Camera Tracks>\n2\na.tir\n./a.tir\n</Camera Tracks>\n" + transforms("2\n" + identity + identity),
       "the same project"},
      {"one project twice through a hard link",
       "<Camera Tracks>\n2\na.tir\nhard.tir\n</Camera Tracks>\n" + transforms("2\n" + identity + identity),
       "videos 0 and 1 are the same project"},
      {"a second video list",
       videos + "<Camera Tracks>\n1\nb.tir\n</Camera Tracks>\n" + transforms("2\n" + identity + identity),
       "<Camera Tracks> is given 2 times"},
      {"a second set of transforms",
       videos + transforms("2\n" + identity + identity) + transforms("2\n2 0 0 0 0 0 0\n" + identity),
       "<Global Transformations> is given 2 times"},
      {"a NUL byte in a project's path",
       "<Camera Tracks>\n2\na.tir" + std::string(1, '\0') + "junk\nb.tir\n</Camera Tracks>\n" +
           transforms("2\n" + identity + identity),
       "the path of video 0 holds a NUL byte"},
      {"a project that does not load",
       "<Camera Tracks>\n3\na.tir\nb.tir\njunk.tir\n</Camera Tracks>\n" +
           transforms("3\n2 0 0 0 1 0 0\n" + identity + identity),
       "junk.tir"},
      {"a project that is missing",
       "<Camera Tracks>\n3\na.tir\nb.tir\nmissing.tir\n</Camera Tracks>\n" +
           transforms("3\n2 0 0 0 1 0 0\n" + identity + identity),
       "missing.tir"},
  };
  // In the last two cases the unusable project comes third and a.tir has a transform that would
  // change it. Saving each project as soon as it was moved would therefore be caught by the byte
  // comparison.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFileBytes("set.txt", c.text);
    // Each set is tried with and without --joint, since the extra option must not open a way
    // around the checks. The files are compared after each run, so the second starts from the same
    // state.
    for (const std::vector<std::string>& words :
         {std::vector<std::string>{"set.txt"}, std::vector<std::string>{"set.txt", "--joint", "1"}}) {
      EXPECT_EQ(Run("register", words), 1);
      EXPECT_NE(errors_.find(c.reason), std::string::npos) << errors_;
      EXPECT_NE(errors_.find("Nothing written."), std::string::npos) << errors_;
      EXPECT_EQ(ReadFileBytes(dir_.File("a.tir")), a_before);
      EXPECT_EQ(ReadFileBytes(dir_.File("b.tir")), b_before);
    }
  }
  // Looks once, after all cases, for names that start with a dot, the form a leftover temporary is
  // expected to have.
  for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
    EXPECT_NE(entry.path().filename().string()[0], '.') << entry.path();
  }
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.tir")));
}

}  // namespace
