// tirn-cli match-videos and register, run in-process: two projects of one scene get their shared
// tracks written into the video-shots file, a video set moves its projects, and files that cannot
// be used are named and left exactly as they were.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "cli/cli_test_run.h"
#include "model/camera_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/scratch_dir.h"
#include "support/track_match_fixtures.h"

namespace {

using tirn::test::ReadFileBytes;
using tirn::test::WriteFileBytes;

class VideoSetCommandsTest : public ::testing::Test {
 protected:
  VideoSetCommandsTest() { std::filesystem::current_path(dir_.path()); }

  // A project of 120 points of one scene followed over frames first..last.
  void SaveVideo(const std::string& name, int first, int last) {
    const tirn::test::RigidScene scene = tirn::test::MakeRigidScene(30, 120, 3);
    std::vector<tirn::test::TrackPiece> pieces;
    for (int p = 0; p < 120; ++p) pieces.push_back({p, first, last});
    std::unique_ptr<CameraMotion> model = tirn::test::MakePieceModel(scene, pieces);
    model->min_track_length = 5;
    for (int f = 0; f < model->GetFrameCount(); ++f) {
      model->frames[f]->SetPose(scene.rotations[f], scene.translations[f]);
    }
    tirn::test::CurrentDirectoryGuard restore;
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
  ASSERT_EQ(Run("match-videos", {"shots.txt"}), 0) << errors_;
  EXPECT_NE(output_.find("match-videos summary:\n  videos: 2\n  pairs matched: 1\n"),
            std::string::npos)
      << output_;
  const std::string text = ReadFileBytes(dir_.File("shots.txt"));
  EXPECT_EQ(text.rfind("<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n\n<Track Matches>\n", 0),
            0u);
  EXPECT_NE(text.find("\n0 1 0 0\n"), std::string::npos) << text;  // track 0 is point 0 in both
}

TEST_F(VideoSetCommandsTest, FilesThatCannotBeUsedAreLeftAsTheyWere) {
  const std::string not_a_list = "a.tir\nb.tir\n";
  WriteFileBytes("notes.txt", not_a_list);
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
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " " + (c.words.empty() ? "" : c.words[0]));
    EXPECT_EQ(Run(c.command, c.words), c.code);
    if (c.code == 1) {
      EXPECT_NE(errors_.find("Nothing written"), std::string::npos) << errors_;
    }
    EXPECT_EQ(ReadFileBytes(dir_.File("notes.txt")), not_a_list);
    EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.txt")));
  }
}

TEST_F(VideoSetCommandsTest, RegisterMovesEachProjectByItsTransform) {
  SaveVideo("a.tir", 0, 12);
  const std::string before = ReadFileBytes(dir_.File("a.tir"));
  WriteFileBytes("set.txt",
                 "<Camera Tracks>\n2\na.tir\nmissing.tir\n</Camera Tracks>\n"
                 "<Global Transformations>\n2\n2 0 0 0 1 0 0\n1 0 0 0 0 0 0\n"
                 "</Global Transformations>\n");
  EXPECT_EQ(Run("register", {"set.txt"}), 1);
  EXPECT_NE(errors_.find("missing.tir"), std::string::npos) << errors_;
  EXPECT_NE(output_.find("projects moved and saved: 1"), std::string::npos) << output_;
  EXPECT_FALSE(std::filesystem::exists(dir_.File("missing.tir")));
  // Camera centres c become 2 (c + (1, 0, 0)).
  CameraMotion moved;
  moved.Initialize();
  {
    tirn::test::CurrentDirectoryGuard restore;
    ASSERT_TRUE(tirn::test::Quietly([&] { return moved.LoadProject(dir_.File("a.tir"), true); }));
  }
  const tirn::test::RigidScene scene = tirn::test::MakeRigidScene(30, 120, 3);
  for (int f : {0, 7, 29}) {
    const Eigen::Vector3d centre = -scene.rotations[f].transpose() * scene.translations[f];
    EXPECT_LT((moved.frames[f]->GetCameraCenter() - 2.0 * (centre + Eigen::Vector3d(1, 0, 0))).norm(),
              1e-6);
  }
  EXPECT_NE(ReadFileBytes(dir_.File("a.tir")), before);
}

}  // namespace
