// Video-set files and the move of each video into the set's common frame: the reader keeps
// within its sections and lists, the transforms move cameras and points as a similarity, and
// projects that cannot be used are left as they were.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <Eigen/Geometry>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "advanced/video_set.h"
#include "advanced/video_sets_manager.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/scratch_dir.h"
#include "support/track_match_fixtures.h"

namespace {

using tirn::CVideoSetParser;
using tirn::GlobalTransformReport;
using tirn::VideoSet;
using tirn::test::MakePieceModel;
using tirn::test::MakeRigidScene;
using tirn::test::Quietly;
using tirn::test::ReadFileBytes;
using tirn::test::ScratchDir;
using tirn::test::TrackPiece;
using tirn::test::WriteFileBytes;

// The parser is given the set's address and fills it in place. Each call overwrites the same
// set.txt, so one directory serves many cases, and a failed parse is recorded without stopping the
// caller.
void ParseText(const ScratchDir& dir, const std::string& text, VideoSet& set) {
  const std::string path = dir.File("set.txt");
  WriteFileBytes(path, text);
  CVideoSetParser parser(&set);
  EXPECT_TRUE(Quietly([&] { return parser.Parse(path); }));
}

TEST(VideoSetFile, SectionsInAnyOrderWithinTheirEnds) {
  ScratchDir dir("tirn-video-set");
  const struct {
    const char* name;
    const char* text;
    int videos;
    // Only complete entries count: in the file cut after "2 0 0", the second video stays without a
    // transform.
    std::vector<int> transformed;  // videos with a transform
    // Rows actually accepted, not the count the file announces: a section that claims 99999999
    // matches but holds one row gives 1.
    int matches;
    int good_matches;
    // Surplus transforms are warned about one by one, so three entries for one video give 2.
    // Matches that name unlisted videos share a warning: the rows with videos 2 and -1 are both
    // dropped, yet give 1.
    int warnings;
  } cases[] = {
      {"all sections, reversed order",
       "<Good Track Matches>\n1\n0 1 5 6\n</Good Track Matches>\n"
       "<Track Matches>\n2\n0 1 5 6\n1 0 2 3\n</Track Matches>\n"
       "<Global Transformations>\n2\n1 0 0 0 0 0 0\n2 0 0 1.5707963 1 2 3\n"
       "</Global Transformations>\n<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n",
       2, {0, 1}, 2, 1, 0},
      {"CR LF", "<Camera Tracks>\r\n1\r\na.tir\r\n</Camera Tracks>\r\n<Global Transformations>\r\n"
                "1\r\n1 0 0 0 0 0 0\r\n</Global Transformations>\r\n",
       1, {0}, 0, 0, 0},
      {"huge counts stop at the section end",
       "<Camera Tracks>\n99999999\na.tir\n</Camera Tracks>\n<Global Transformations>\n"
       "2147483647\n1 0 0 0 0 0 0\n</Global Transformations>\n<Track Matches>\n99999999\n0 0 1 2\n"
       "</Track Matches>\n",
       1, {0}, 1, 0, 0},
      {"more transforms than videos",
       "<Camera Tracks>\n1\na.tir\n</Camera Tracks>\n<Global Transformations>\n3\n"
       "1 0 0 0 0 0 0\n2 0 0 0 0 0 0\n3 0 0 0 0 0 0\n</Global Transformations>\n",
       1, {0}, 0, 0, 2},
      {"matches naming videos outside the list",
       "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n<Track Matches>\n3\n0 1 1 1\n0 2 1 1\n"
       "-1 0 1 1\n</Track Matches>\n",
       2, {}, 1, 0, 1},
      {"file cut inside a transform",
       "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n<Global Transformations>\n2\n"
       "1 0 0 0 0 0 0\n2 0 0",
       2, {0}, 0, 0, 0},
      {"a video-shots file has no transforms",
       "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n\n<Track Matches>\n1\n0 1 4 7\n"
       "</Track Matches>\n",
       2, {}, 1, 0, 0},
      {"no sections", "text\n", 0, {}, 0, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh set for each case, so that nothing read from the previous text can satisfy this one.
    VideoSet set;
    ParseText(dir, c.text, set);
    EXPECT_EQ(set.VideoCount(), c.videos);
    // There is one transform slot per video even when the file has no transform section. This must
    // hold before the loop below indexes by video, hence ASSERT.
    ASSERT_EQ(set.transforms.size(), static_cast<size_t>(c.videos));
    std::vector<int> transformed;
    for (int i = 0; i < c.videos; ++i) {
      if (set.has_transform[i]) transformed.push_back(i);
    }
    EXPECT_EQ(transformed, c.transformed);
    EXPECT_EQ(static_cast<int>(set.matches.size()), c.matches);
    EXPECT_EQ(static_cast<int>(set.good_matches.size()), c.good_matches);
    EXPECT_EQ(static_cast<int>(set.warnings.size()), c.warnings);
    // The video numbers in a match are used as indices into the video list, so both lists must
    // respect its size.
    for (const auto* list : {&set.matches, &set.good_matches}) {
      for (const tirn::VideoTrackMatch& m : *list) {
        EXPECT_LT(m.video_a, set.VideoCount());
        EXPECT_LT(m.video_b, set.VideoCount());
      }
    }
  }
}

// An entry is the scale, three angles in radians about x, y and z, then the offset. The first
// entry turns about one axis only and would pass with any order of rotations; the second has three
// nonzero angles and so fixes the order.
TEST(VideoSetFile, TransformEntriesReadAsScaleRotationAndTranslation) {
  ScratchDir dir("tirn-video-set");
  VideoSet set;
  ParseText(
      dir,
      "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n<Global Transformations>\n2\n"
      "2.5 0 0 1.5707963 1 2 3\n1 0.3 -0.2 0.7 0 0 0\n</Global Transformations>\n",
      set);
  // 90 degrees about z turns x into y.
  EXPECT_DOUBLE_EQ(set.transforms[0].s, 2.5);
  // The expected matrix uses the same truncated angle as the text, which allows 1e-12. The next
  // check compares with an exact quarter turn, from which 1.5707963 differs by about 3e-8, so it
  // needs 1e-7.
  EXPECT_TRUE(set.transforms[0].R.isApprox(
      Eigen::AngleAxisd(1.5707963, Eigen::Vector3d::UnitZ()).toRotationMatrix(), 1e-12));
  EXPECT_NEAR((set.transforms[0].R * Eigen::Vector3d::UnitX() - Eigen::Vector3d::UnitY()).norm(),
              0.0, 1e-7);
  // The offset is stored as written, not multiplied by the scale of 2.5; the scale takes effect
  // only when the transform is applied.
  EXPECT_EQ(set.transforms[0].t, Eigen::Vector3d(1, 2, 3));
  // R = Rz Ry Rx.
  const Eigen::Matrix3d expected = (Eigen::AngleAxisd(0.7, Eigen::Vector3d::UnitZ()) *
                                    Eigen::AngleAxisd(-0.2, Eigen::Vector3d::UnitY()) *
                                    Eigen::AngleAxisd(0.3, Eigen::Vector3d::UnitX()))
                                       .toRotationMatrix();
  EXPECT_TRUE(set.transforms[1].R.isApprox(expected, 1e-12));
}

TEST(VideoSetFile, VideoTransformationsSetOnlyTheEntriesFlaggedZero) {
  ScratchDir dir("tirn-video-set");
  const std::string path = dir.File("set.txt");
  // Each row is a flag, a video number, then scale, angles and offset, followed by two more words.
  // The first row has flag 0 and sets video 1 to scale 3 and offset (1, 1, 1). The second has flag
  // 1, so its scale of 5 must not reach video 0. The third has flag 0 but names video 7.
  WriteFileBytes(path,
                 "<Camera Tracks>\n2\na.tir\nb.tir\n</Camera Tracks>\n<Video Transformations>\n3\n"
                 "0 1 3 0 0 0 1 1 1 x y\n1 0 5 0 0 0 0 0 0 x y\n0 7 2 0 0 0 0 0 0 x y\n"
                 "</Video Transformations>\n");
  VideoSet set;
  CVideoSetParser parser(&set);
  ASSERT_TRUE(Quietly([&] { return parser.Parse(path); }));
  // A separate step on the same parser, made after Parse has filled the video list that the row's
  // video number is checked against.
  Quietly([&] { parser.ReadVideoTransformations(); });
  EXPECT_FALSE(set.has_transform[0]);
  ASSERT_TRUE(set.has_transform[1]);
  EXPECT_EQ(set.transforms[1].s, 3.0);
  EXPECT_EQ(set.transforms[1].t, Eigen::Vector3d(1, 1, 1));
  EXPECT_EQ(set.warnings.size(), 1u);  // video 7 is not in the list
}

// A solved project of a rigid scene: true cameras, every track's point with status 1.
std::unique_ptr<CameraMotion> SolvedProject(std::vector<int>* track_points) {
  // Twelve frames and thirty points, each point followed from frame 0 to frame 11.
  const tirn::test::RigidScene scene = MakeRigidScene(12, 30, 5);
  std::vector<TrackPiece> pieces;
  for (int p = 0; p < 30; ++p) pieces.push_back({p, 0, 11});
  // `track_points` receives the scene point behind each track and is read again below, so callers
  // must pass a real vector even if they ignore the result.
  std::unique_ptr<CameraMotion> model = MakePieceModel(scene, pieces, track_points);
  for (int f = 0; f < 12; ++f) {
    model->frames[f]->SetPose(scene.rotations[f], scene.translations[f]);
    model->frames[f]->K = scene.K;
  }
  // Done once the last pose is set, so that the inverse poses agree with the poses.
  model->UpdateInversePoses();
  for (size_t i = 0; i < model->linker->all_tracks.size(); ++i) {
    MatchSet* track = model->linker->all_tracks[i];
    const Eigen::Vector3d& X = scene.points[(*track_points)[i]];
    track->X = X.x();
    track->Y = X.y();
    track->Z = X.z();
    track->status = 1;
  }
  return model;
}

// A load that fails is recorded, but the caller still gets a model, never a null pointer. A fatal
// assertion is not possible here, since those need a function returning void.
std::unique_ptr<CameraMotion> LoadProjectFile(const std::string& path) {
  auto model = std::make_unique<CameraMotion>();
  model->Initialize();
  tirn::test::CurrentDirectoryGuard restore;
  EXPECT_TRUE(Quietly([&] { return model->LoadProject(path, true); }));
  return model;
}

// The binary project keeps every double as it is, so the move can be checked to rounding.
TEST(GlobalTransforms, MoveCamerasAndPointsByTheSimilarityAndKeepDescriptors) {
  ScratchDir dir("tirn-video-set");
  std::vector<int> points;
  // Stays in memory unmoved and serves as the reference for the checks after the second run.
  std::unique_ptr<CameraMotion> truth = SolvedProject(&points);
  ASSERT_TRUE(Quietly([&] { return truth->SaveProject(dir.File("a.tirb")); }));
  ASSERT_TRUE(Quietly([&] { return truth->SaveProject(dir.File("b.tir")); }));
  const std::string b_before = ReadFileBytes(dir.File("b.tir"));
  const std::string untouched_text = "untouched project text\n";
  WriteFileBytes(dir.File("c.tir"), untouched_text);
  // c.tir is no project: the whole set is refused and neither of the others moves.
  const std::string bad_path = dir.File("bad.txt");
  // The unusable project is listed last and the first one has a real move to make, so a run that
  // saved each project as it went would already have changed a.tirb by the time it met c.tir.
  WriteFileBytes(bad_path,
                 "<Camera Tracks>\n3\na.tirb\nb.tir\nc.tir\n</Camera Tracks>\n"
                 "<Global Transformations>\n3\n2 0.3 -0.2 0.7 1 -2 0.5\n"
                 "1 0 0 0 0 0 0\n1 0 0 0 0 0 0\n</Global Transformations>\n");
  const std::string a_before = ReadFileBytes(dir.File("a.tirb"));
  {
    VideoSet set;
    tirn::test::CurrentDirectoryGuard restore;
    const GlobalTransformReport refused = Quietly([&] { return tirn::ApplyGlobalTransforms(set, bad_path); });
    // `read` speaks of the set file alone, which was fine; the refusal shows in `problem` and in
    // the zero count of saved projects.
    EXPECT_TRUE(refused.read);
    EXPECT_NE(refused.problem.find("c.tir"), std::string::npos) << refused.problem;
    EXPECT_EQ(refused.saved, 0);
  }
  EXPECT_EQ(ReadFileBytes(dir.File("a.tirb")), a_before);
  EXPECT_EQ(ReadFileBytes(dir.File("b.tir")), b_before);
  EXPECT_EQ(ReadFileBytes(dir.File("c.tir")), untouched_text);

  const std::string set_path = dir.File("set.txt");
  // The same transform for a.tirb as in the refused set, now without the bad project. b.tir gets
  // the identity.
  WriteFileBytes(set_path,
                 "<Camera Tracks>\n2\na.tirb\nb.tir\n</Camera Tracks>\n"
                 "<Global Transformations>\n2\n2 0.3 -0.2 0.7 1 -2 0.5\n"
                 "1 0 0 0 0 0 0\n</Global Transformations>\n");
  VideoSet set;
  GlobalTransformReport report;
  {
    tirn::test::CurrentDirectoryGuard restore;
    report = Quietly([&] { return tirn::ApplyGlobalTransforms(set, set_path); });
  }
  ASSERT_TRUE(report.read);
  EXPECT_EQ(report.problem, "");
  EXPECT_EQ(report.saved, 2);
  EXPECT_TRUE(report.skipped.empty());

  // These three values repeat the a.tirb entry in the text above and must change together with it.
  const double s = 2.0;
  const Eigen::Matrix3d R = tirn::TransformRotation(0.3, -0.2, 0.7);
  const Eigen::Vector3d t(1, -2, 0.5);
  std::unique_ptr<CameraMotion> moved = LoadProjectFile(dir.File("a.tirb"));
  ASSERT_EQ(moved->GetFrameCount(), truth->GetFrameCount());
  for (int f = 0; f < truth->GetFrameCount(); ++f) {
    // A camera centre moves like any scene point: a centre at the origin would go to 2 * (1, -2,
    // 0.5) = (2, -4, 1).
    const Eigen::Vector3d centre = s * (R * truth->frames[f]->GetCameraCenter() + t);
    EXPECT_LT((moved->frames[f]->GetCameraCenter() - centre).norm(), 1e-9) << f;
    // A camera maps X to Rf * X + T. Putting the moved point back through the inverse move turns
    // Rf into Rf * R^T; the scale touches only the translation, so it does not appear here.
    EXPECT_TRUE(moved->frames[f]->GetRotation().isApprox(truth->frames[f]->GetRotation() * R.transpose(),
                                                         1e-9));
  }
  ASSERT_EQ(moved->linker->all_tracks.size(), truth->linker->all_tracks.size());
  for (size_t i = 0; i < truth->linker->all_tracks.size(); ++i) {
    const MatchSet& before = *truth->linker->all_tracks[i];
    const MatchSet& after = *moved->linker->all_tracks[i];
    const Eigen::Vector3d X = s * (R * Eigen::Vector3d(before.X, before.Y, before.Z) + t);
    EXPECT_LT((Eigen::Vector3d(after.X, after.Y, after.Z) - X).norm(), 1e-9) << i;
    // The cast gives null if the loaded track is of a plain type without descriptors, which would
    // mean they were lost on the way through load and save. The ASSERT keeps the next line from
    // using that null.
    const auto* described = dynamic_cast<const DescriptorMatchSet*>(&after);
    ASSERT_TRUE(described);
    EXPECT_TRUE(described->GetDescriptor()) << "descriptor of track " << i << " lost";
  }
}

TEST(GlobalTransforms, AnUnreadableSetChangesNothing) {
  ScratchDir dir("tirn-video-set");
  VideoSet set;
  // Unlike the refused set above, the set file itself does not exist here, so `read` is false, and
  // `problem` names the set rather than a project.
  const GlobalTransformReport report =
      Quietly([&] { return tirn::ApplyGlobalTransforms(set, dir.File("none.txt")); });
  EXPECT_FALSE(report.read);
  EXPECT_NE(report.problem.find("none.txt"), std::string::npos);
  EXPECT_EQ(report.saved, 0);
}

// The hidden temporaries beside the projects.
std::vector<std::string> Temporaries(const ScratchDir& dir) {
  std::vector<std::string> names;
  for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
    const std::string name = entry.path().filename().string();
    // Directory iteration does not report "." and "..", so a leading dot can only mean a hidden
    // entry.
    if (name[0] == '.') names.push_back(name);
  }
  return names;
}

// A run killed while it writes the moved projects (SIGKILL, which no handler sees) leaves its
// temporaries; the next run that writes those projects removes them all, and the projects were
// never touched in between. The kill comes as soon as a temporary holds bytes, that is while a
// project is being written into it.
TEST(GlobalTransforms, ARunKilledWhileWritingLeavesOnlyWhatTheNextRunRemoves) {
  ScratchDir dir("tirn-video-set-kill");
  std::vector<int> points;
  std::unique_ptr<CameraMotion> truth = SolvedProject(&points);
  ASSERT_TRUE(Quietly([&] { return truth->SaveProject(dir.File("a.tir")); }));
  ASSERT_TRUE(Quietly([&] { return truth->SaveProject(dir.File("b.tirb")); }));
  const std::string set_path = dir.File("set.txt");
  // Identity transforms, because the child applies the set again and again: however many runs
  // complete before the kill, the projects do not drift.
  WriteFileBytes(set_path,
                 "<Camera Tracks>\n2\na.tir\nb.tirb\n</Camera Tracks>\n"
                 "<Global Transformations>\n2\n1 0 0 0 0 0 0\n1 0 0 0 0 0 0\n</Global Transformations>\n");
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      const int quiet = open("/dev/null", O_WRONLY);
      dup2(quiet, STDOUT_FILENO);
      // The child never leaves this loop, so it cannot fall through into the parent's checks or
      // the rest of the test program. Only the kill ends it, and repeated runs give the parent
      // many chances to catch a write.
      for (;;) {
        VideoSet set;
        tirn::ApplyGlobalTransforms(set, set_path);
      }
    }
    bool writing = false;
    // A steady clock, so a change of system time cannot stretch or cut the wait. The limit keeps
    // the test from hanging if no temporary appears.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (!writing && std::chrono::steady_clock::now() < deadline) {
      std::error_code error;
      for (const auto& entry : std::filesystem::directory_iterator(dir.path(), error)) {
        const std::string name = entry.path().filename().string();
        // The child may rename or remove an entry between its listing and this size query, so the
        // error goes into `error` instead of being thrown. On failure file_size returns the
        // largest value of its type, which is above zero, so `!error` is needed to reject it.
        if (name[0] == '.' && std::filesystem::file_size(entry.path(), error) > 0 && !error) writing = true;
      }
    }
    // Sent even when the wait ran out, and before the ASSERT below, so that a failing test does
    // not leave the child looping.
    kill(child, SIGKILL);
    int status = 0;
    // Once this returns the child is gone and can no longer change the directory, so the checks
    // that follow see a settled state.
    waitpid(child, &status, 0);
    ASSERT_TRUE(writing) << "no temporary was ever written";
    EXPECT_FALSE(Temporaries(dir).empty());
    // The projects are whole: as they were, or moved by the identity.
    EXPECT_TRUE(LoadProjectFile(dir.File("a.tir"))->GetFrameCount() > 0);
    EXPECT_TRUE(LoadProjectFile(dir.File("b.tirb"))->GetFrameCount() > 0);
    VideoSet set;
    GlobalTransformReport report;
    {
      tirn::test::CurrentDirectoryGuard restore;
      report = Quietly([&] { return tirn::ApplyGlobalTransforms(set, set_path); });
    }
    // Both projects must really be written, since the clearing of temporaries is expected from a
    // run that writes them.
    EXPECT_EQ(report.saved, 2) << report.problem;
    // An empty directory listing also matters to the next round: a leftover temporary would end
    // its wait at once, before the new child had written anything.
    EXPECT_EQ(Temporaries(dir), std::vector<std::string>());
  }
}

TEST(VideoSetsManager, FindsTheShotOfAGlobalFrame) {
  tirn::VideoSetsManager manager;
  CameraMotion a, b;
  a.Initialize();
  b.Initialize();
  a.CreateFrames(5);
  b.CreateFrames(3);
  // The two numbers are the first and last global frame, both included: 0 to 4 covers the five
  // frames of a, and 5 to 7 the three of b.
  manager.shots.push_back(new tirn::VideoShot{0, 4, &a});
  manager.shots.push_back(new tirn::VideoShot{5, 7, &b});
  int32_t shot = 0;
  // The result is the frame within the shot, 6 - 5 = 1, and the shot's index comes back through
  // the argument.
  EXPECT_EQ(manager.FindShot(6, shot), 1);
  EXPECT_EQ(shot, 1);
  // Frame 8 is one past the last shot. Both the result and the argument become -1, so a shot index
  // from an earlier call does not survive a miss.
  EXPECT_EQ(manager.FindShot(8, shot), -1);
  EXPECT_EQ(shot, -1);
  EXPECT_EQ(manager.GetFrameAt(6), b.frames[1]);
  EXPECT_EQ(manager.GetFrameAt(9), nullptr);
  // The reverse direction: the shot's first global frame plus the local one, 5 + 2 = 7. The next
  // call names a shot that does not exist and gives -1.
  EXPECT_EQ(manager.ShotToGlobal(1, 2), 7);
  EXPECT_EQ(manager.ShotToGlobal(2, 0), -1);
  // Built after both shots are in place, the table has one entry per global frame, 5 + 3 = 8. Its
  // last entry, 7, is local frame 7 - 5 = 2 of b.
  manager.BuildFrameTable();
  ASSERT_EQ(manager.frame_table.size(), 8u);
  EXPECT_EQ(manager.frame_table[0], a.frames[0]);
  EXPECT_EQ(manager.frame_table[7], b.frames[2]);
}

}  // namespace
