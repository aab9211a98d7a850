// Video-shots files and video matching: the reader takes the video list whatever the file's
// counts and line ends, the writer's layout reads back, pairs of videos of one scene yield track
// matches of the same scene points, and a file that cannot be used is never rewritten.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "advanced/video_shots.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "support/scratch_dir.h"
#include "support/track_match_fixtures.h"
#include "tracking/match_linker.h"

namespace {

using tirn::CVideoShotsParser;
using tirn::VideoMatchingReport;
using tirn::VideoShots;
using tirn::test::MakePieceModel;
using tirn::test::MakeRigidScene;
using tirn::test::Quietly;
using tirn::test::ReadFileBytes;
using tirn::test::ScratchDir;
using tirn::test::TrackPiece;
using tirn::test::WriteFileBytes;

TEST(VideoShotsFile, ReadsTheVideoListUpToItsSectionEnd) {
  const struct {
    const char* name;
    const char* text;
    std::vector<std::string> listed;
  } cases[] = {
      {"plain", "<Camera Tracks>\n2\na.tir\nsub/b.tirb\n</Camera Tracks>\n", {"a.tir", "sub/b.tirb"}},
      {"CR LF, blanks and text after the count",
       "<Camera Tracks>\r\n2 videos\r\n  a.tir \r\n\tb.tir\r\n</Camera Tracks>\r\n",
       {"a.tir", "b.tir"}},
      {"count beyond the section",
       "<Camera Tracks>\n2000000000\na.tir\n</Camera Tracks>\n\n<Track Matches>\n1\n0 0 1 2\n"
       "</Track Matches>\n",
       {"a.tir"}},
      {"count below the entries", "<Camera Tracks>\n1\na.tir\nb.tir\n</Camera Tracks>\n", {"a.tir"}},
      {"negative count", "<Camera Tracks>\n-5\na.tir\n</Camera Tracks>\n", {}},
      {"file cut inside the list", "<Camera Tracks>\n3\na.tir\nb.t", {"a.tir", "b.t"}},
      {"file cut after the tag", "<Camera Tracks>", {}},
      {"closing tag on an entry's line", "<Camera Tracks>\n2\na.tir</Camera Tracks>\nb.tir\n",
       {"a.tir"}},
      {"other sections first",
       "notes\n<Track Matches>\n1\n0 1 2 3\n</Track Matches>\n<Camera Tracks>\n1\na.tir\n"
       "</Camera Tracks>\n",
       {"a.tir"}},
  };
  ScratchDir dir("tirn-shots");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir.File("shots.txt");
    WriteFileBytes(path, c.text);
    VideoShots shots;
    CVideoShotsParser parser(&shots);
    ASSERT_TRUE(Quietly([&] { return parser.Parse(path); }));
    EXPECT_EQ(shots.listed_paths, c.listed);
    ASSERT_EQ(shots.VideoCount(), static_cast<int32_t>(c.listed.size()));
    for (size_t i = 0; i < c.listed.size(); ++i) {
      EXPECT_EQ(shots.project_paths[i], dir.File(c.listed[i]));
    }
  }
}

TEST(VideoShotsFile, PathsAreTakenFromTheFilesFolderUnlessAbsolute) {
  ScratchDir dir("tirn-shots");
  std::filesystem::create_directories(dir.path() / "set");
  const std::string path = dir.File("set/shots.txt");
  WriteFileBytes(path, "<Camera Tracks>\n3\n/data/a.tir\n..\\b.tir\nc d.tir\n</Camera Tracks>\n");
  VideoShots shots;
  CVideoShotsParser parser(&shots);
  ASSERT_TRUE(Quietly([&] { return parser.Parse(path); }));
  EXPECT_EQ(shots.project_paths,
            (std::vector<std::string>{"/data/a.tir", dir.File("b.tir"), dir.File("set/c d.tir")}));
  // The list is written back as it was listed.
  EXPECT_EQ(shots.listed_paths[1], "..\\b.tir");
}

TEST(VideoShotsFile, WritesTheLayoutItsReaderReads) {
  ScratchDir dir("tirn-shots");
  const std::string path = dir.File("shots.txt");
  VideoShots shots;
  shots.AddVideo(path, "a.tir");
  shots.AddVideo(path, "b.tir");
  shots.matches.push_back({0, 1, 4, 7, false});
  shots.matches.push_back({0, 1, 12, 3, true});
  CVideoShotsParser writer(&shots);
  ASSERT_TRUE(writer.WriteFile(path));
  EXPECT_EQ(ReadFileBytes(path),
            "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n\n<Track Matches>\n2\n"
            "0 1 4 7\n0 1 12 3\n</Track Matches>\n");
  VideoShots again;
  CVideoShotsParser reader(&again);
  ASSERT_TRUE(Quietly([&] { return reader.Parse(path); }));
  EXPECT_EQ(again.listed_paths, shots.listed_paths);
  EXPECT_TRUE(again.matches.empty());  // matches are always found again
}

// Projects of one rigid scene filmed over different stretches of frames, saved in a folder with
// the video-shots file that lists them.
class VideoMatchingTest : public ::testing::Test {
 protected:
  VideoMatchingTest() : dir_("tirn-video-matching") {}

  // Saves a project of `points` scene points, each followed over frames first..last as one
  // track; returns each track's point.
  std::vector<int> SaveVideo(const std::string& name, int points, int first, int last,
                             int point_offset = 0, bool descriptors = true) {
    const tirn::test::RigidScene scene = MakeRigidScene(40, points + point_offset, 41);
    std::vector<TrackPiece> pieces;
    for (int p = point_offset; p < point_offset + points; ++p) pieces.push_back({p, first, last});
    std::vector<int> track_points;
    std::unique_ptr<CameraMotion> model = MakePieceModel(scene, pieces, &track_points);
    model->min_track_length = 5;
    if (!descriptors) {
      for (MatchSet* track : model->linker->all_tracks) {
        if (auto* described = dynamic_cast<DescriptorMatchSet*>(track)) described->SetDescriptor(nullptr);
      }
    }
    EXPECT_TRUE(Quietly([&] { return model->SaveProject(dir_.File(name)); }));
    return track_points;
  }

  std::string WriteList(const std::vector<std::string>& names) {
    std::string text = "<Camera Tracks>\n" + std::to_string(names.size()) + "\n";
    for (const std::string& name : names) text += name + "\n";
    text += "</Camera Tracks>\n";
    const std::string path = dir_.File("shots.txt");
    WriteFileBytes(path, text);
    return path;
  }

  VideoMatchingReport Match(const std::string& path, VideoShots& shots) {
    tirn::test::CurrentDirectoryGuard restore;
    return Quietly([&] { return tirn::MatchVideos(shots, path); });
  }

  ScratchDir dir_;
};

TEST_F(VideoMatchingTest, MatchesEveryPairInOrderAndOnlyTracksOfOneScenePoint) {
  const std::vector<int> points0 = SaveVideo("v0.tir", 120, 0, 15);
  const std::vector<int> points1 = SaveVideo("v1.tir", 120, 10, 25);
  const std::vector<int> points2 = SaveVideo("v2.tir", 120, 20, 35);
  const std::vector<std::vector<int>> points = {points0, points1, points2};
  const std::string path = WriteList({"v0.tir", "v1.tir", "v2.tir"});
  VideoShots shots;
  const VideoMatchingReport report = Match(path, shots);
  ASSERT_TRUE(report.written) << report.problem;
  EXPECT_EQ(report.pairs_matched, 3);
  EXPECT_TRUE(report.skipped_pairs.empty());
  // The pairs in the order (0, 1), (0, 2), (1, 2), each with more than 100 tracks, all of them
  // tracks of one scene point.
  std::vector<std::pair<int, int>> order;
  std::vector<int> per_pair(3, 0);
  for (const tirn::VideoTrackMatch& m : shots.matches) {
    if (order.empty() || order.back() != std::make_pair(m.video_a, m.video_b)) {
      order.emplace_back(m.video_a, m.video_b);
    }
    EXPECT_EQ(points[m.video_a][m.track_a], points[m.video_b][m.track_b]);
    ++per_pair[m.video_a + m.video_b - 1];
  }
  EXPECT_EQ(order, (std::vector<std::pair<int, int>>{{0, 1}, {0, 2}, {1, 2}}));
  for (int count : per_pair) EXPECT_GE(count, 110);
  // The file now holds the list as it was and every match.
  const std::string text = ReadFileBytes(path);
  EXPECT_EQ(text.rfind("<Camera Tracks>\n3\nv0.tir\nv1.tir\nv2.tir\n</Camera Tracks>\n\n"
                       "<Track Matches>\n" + std::to_string(shots.matches.size()) + "\n", 0),
            0u)
      << text;
}

TEST_F(VideoMatchingTest, APairKeepsItsMatchesOnlyAboveOneHundredTracks) {
  for (const int shared : {100, 101}) {
    SCOPED_TRACE(shared);
    SaveVideo("a.tir", shared, 0, 15);
    SaveVideo("b.tir", shared, 12, 27);
    const std::string path = WriteList({"a.tir", "b.tir"});
    VideoShots shots;
    const VideoMatchingReport report = Match(path, shots);
    ASSERT_TRUE(report.written);
    EXPECT_EQ(report.matches, shared > 100 ? shared : 0);
  }
}

// Both videos see one stretch of the scene with `dense` points and, later, another with 24
// points (enough candidates for a frame pair, fewer than the dense stretch). The dense stretch is
// the first block; the pair goes on to the second block only when the first added at least 30
// track pairs, so 29 dense points stop it there.
TEST(VideoMatching, ABlockOfFewerThanThirtyNewPairsEndsThePair) {
  for (const int dense : {29, 30}) {
    SCOPED_TRACE(dense);
    const tirn::test::RigidScene scene = MakeRigidScene(40, dense + 24, 41);
    VideoShots shots;
    for (const int b_shift : {0, 6}) {
      std::vector<TrackPiece> pieces;
      for (int p = 0; p < dense; ++p) pieces.push_back({p, b_shift, b_shift + 9});
      for (int p = dense; p < dense + 24; ++p) pieces.push_back({p, 22 + b_shift, 31 + b_shift});
      shots.videos.push_back(MakePieceModel(scene, pieces));
      shots.videos.back()->min_track_length = 5;
    }
    std::string problem;
    const int32_t pairs = Quietly([&] { return tirn::MatchVideoPair(shots, 0, 1, &problem); });
    EXPECT_TRUE(problem.empty()) << problem;
    EXPECT_EQ(pairs, dense < 30 ? dense : dense + 24);
  }
}

TEST_F(VideoMatchingTest, UnusableFilesAreLeftAsTheyWere) {
  SaveVideo("v0.tir", 30, 0, 15);
  const struct {
    const char* name;
    const char* text;  // null: no file
  } cases[] = {
      {"missing file", nullptr},
      {"no video list", "v0.tir\nv0.tir\n"},
      {"empty video list", "<Camera Tracks>\n0\n</Camera Tracks>\n<Track Matches>\n1\n0 1 2 3\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File("shots.txt");
    std::filesystem::remove(path);
    if (c.text) WriteFileBytes(path, c.text);
    VideoShots shots;
    const VideoMatchingReport report = Match(path, shots);
    EXPECT_FALSE(report.written);
    EXPECT_FALSE(report.problem.empty());
    if (c.text) {
      EXPECT_EQ(ReadFileBytes(path), c.text);
    } else {
      EXPECT_FALSE(std::filesystem::exists(path));
    }
  }
}

// A cut or miscounted list, a section given twice and one project listed twice (under another
// name, through a link or a hard link) are refused before any project is loaded, and the file
// keeps every byte: rewritten, it would lose the videos the reader did not take, or hold the
// matches of a project with itself.
TEST_F(VideoMatchingTest, CutMiscountedOrDoubledListsAreRefusedAndKeptAsTheyWere) {
  SaveVideo("a.tir", 120, 0, 15);
  SaveVideo("b.tir", 120, 10, 25);
  std::filesystem::create_symlink("a.tir", dir_.path() / "link.tir");
  std::filesystem::create_hard_link(dir_.path() / "a.tir", dir_.path() / "hard.tir");
  std::filesystem::create_directories(dir_.path() / "sub");
  const std::string matches = "<Track Matches>\n1\n0 1 2 3\n</Track Matches>\n";
  const struct {
    const char* name;
    std::string text;
    const char* reason;
  } cases[] = {
      {"cut after the first path", "<Camera Tracks>\n2\na.tir\n", "no closing tag"},
      {"cut inside the second path", "<Camera Tracks>\n2\na.tir\nb.t", "no closing tag"},
      {"a count of 3 for two paths", "<Camera Tracks>\n3\na.tir\nb.tir\n</Camera Tracks>\n",
       "count of 3 but lists 2 projects"},
      {"a count of 1 for two paths", "<Camera Tracks>\n1\na.tir\nb.tir\n</Camera Tracks>\n",
       "count of 1 but lists 2 projects"},
      {"a count beyond the whole numbers",
       "<Camera Tracks>\n99999999999\na.tir\nb.tir\n</Camera Tracks>\n", "does not start with its count"},
      {"the same path twice", "<Camera Tracks>\n2\na.tir\na.tir\n</Camera Tracks>\n",
       "videos 0 and 1 are the same project"},
      {"another spelling", "<Camera Tracks>\n2\na.tir\nsub/../a.tir\n</Camera Tracks>\n",
       "the same project"},
      {"a symbolic link", "<Camera Tracks>\n2\nlink.tir\na.tir\n</Camera Tracks>\n", "the same project"},
      {"a hard link", "<Camera Tracks>\n2\na.tir\nhard.tir\n</Camera Tracks>\n", "the same project"},
      {"a second video list",
       "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n<Camera Tracks>\n1\nb.tir\n</Camera Tracks>\n",
       "<Camera Tracks> is given 2 times"},
      {"cut in the matches",
       "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n\n<Track Matches>\n1\n0 1 2", "no closing tag"},
      {"cut inside the matches' opening tag",
       "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n\n<Track Mat", "ends in \"<Track Mat\""},
      {"a match count above its lines",
       "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n<Track Matches>\n2\n0 1 2 3\n</Track Matches>\n",
       "count of 2 but holds 4 numbers"},
      {"matches given twice",
       "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n" + matches + matches,
       "<Track Matches> is given 2 times"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = dir_.File("shots.txt");
    WriteFileBytes(path, c.text);
    VideoShots shots;
    const VideoMatchingReport report = Match(path, shots);
    EXPECT_FALSE(report.written);
    EXPECT_EQ(report.pairs_matched, 0);
    EXPECT_NE(report.problem.find(c.reason), std::string::npos) << report.problem;
    EXPECT_EQ(ReadFileBytes(path), c.text);
  }
  // The same list, whole and counted right, is matched and written.
  const std::string path = WriteList({"a.tir", "b.tir"});
  VideoShots shots;
  EXPECT_TRUE(Match(path, shots).written);
}

// Every pair is tried and each one that cannot be matched is named; the file, rewritten whole,
// would lose the matches it held for those pairs, so it is left as it was.
TEST_F(VideoMatchingTest, PairsThatCannotBeMatchedAreSkippedAndNamed) {
  const std::vector<int> points0 = SaveVideo("v0.tir", 120, 0, 15);
  SaveVideo("plain.tir", 120, 10, 25, 0, false);
  const std::vector<int> points2 = SaveVideo("v2.tir", 120, 10, 25);
  const std::string path = WriteList({"v0.tir", "missing.tir", "plain.tir", "v2.tir"});
  const std::string before = ReadFileBytes(path);
  VideoShots shots;
  const VideoMatchingReport report = Match(path, shots);
  EXPECT_FALSE(report.written);
  EXPECT_NE(report.problem.find("keeps the matches it held: 5 of 6 pairs of videos could not be matched"),
            std::string::npos)
      << report.problem;
  EXPECT_EQ(ReadFileBytes(path), before);
  EXPECT_EQ(report.pairs_matched, 1);
  // Three pairs with the missing project, two more with the one without descriptors.
  ASSERT_EQ(report.skipped_pairs.size(), 5u);
  EXPECT_NE(report.skipped_pairs[0].find("videos 0 and 1"), std::string::npos);
  EXPECT_NE(report.skipped_pairs[0].find("missing.tir cannot be loaded"), std::string::npos);
  EXPECT_NE(report.skipped_pairs[1].find("videos 0 and 2"), std::string::npos);
  EXPECT_NE(report.skipped_pairs[1].find("descriptor"), std::string::npos);
  ASSERT_GT(report.matches, 100);
  for (const tirn::VideoTrackMatch& m : shots.matches) {
    EXPECT_EQ(m.video_a, 0);
    EXPECT_EQ(m.video_b, 3);
    EXPECT_EQ(points0[m.track_a], points2[m.track_b]);
  }
}

}  // namespace
