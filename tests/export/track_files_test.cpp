// The key-point, track lifetime, lifetime histogram and photo-tourism files, and the feature-track
// file's round trip through its import.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>

#include "export/camera_path_files.h"
#include "export/export_files.h"
#include "export/export_fixture.h"
#include "export/solved_camera_file.h"
#include "export/track_statistics.h"
#include "model/posed_frames.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"
#include "tracking/feature_tracking_manager.h"

namespace {

using tirn::test::HeapModel;
using tirn::test::ReadFileBytes;

// Frames f0.png, f1.png ... with K00 = 800 in a project 640 pixels wide, the last one placed as
// a solve would place it (a quarter turn about its axis) unless the cameras are to stay unsolved.
void MakeTrackFileFrames(CameraMotion& m, int32_t count, bool solved = true) {
  m.CreateFrames(count);
  m.image_width = 640;
  Eigen::Matrix3d K;
  // The comma initialiser fills row by row, so both focal entries are 800 and the principal point
  // is (320, 240). The expected texts below are worked out from these numbers and the width of
  // 640.
  K << 800, 0, 320, 0, 800, 240, 0, 0, 1;
  for (int32_t i = 0; i < count; ++i) {
    m.GetFrame(i)->image_file_name = "f" + std::to_string(i) + ".png";
    m.GetFrame(i)->SetIntrinsicMatrix(K);
  }
  // The count check keeps an empty project from asking for frame -1.
  if (solved && count > 0) tirn::test::MarkFrameSolved(*m.GetFrame(count - 1));
}

// Hands the track a descriptor as long as the given values. The key is allocated here and not
// deleted here; the track must be a SIFTMatchSet, since the cast gives null for another type and
// the call would then go through a null pointer.
void GiveDescriptor(MatchSet* track, std::vector<float> values) {
  auto* key = new SIFT::CKeypoint();
  // The length has to be read before the next line moves the values away.
  key->dimension = static_cast<int32_t>(values.size());
  key->descriptor = std::move(values);
  dynamic_cast<SIFTMatchSet*>(track)->SetDescriptor(key);
}

// Adds one observation per listed frame with x = 10 + frame and a fixed y of 20.5, so frame 3 lies
// at (13, 20.5). The frame numbers aren't checked against the project, which lets a case use
// numbers past its last frame.
void AddBareObservations(MatchSet* track, const std::vector<int32_t>& frames) {
  for (int32_t f : frames) track->AddObservation({f, -1, 10.0f + f, 20.5f, 0});
}

// Joins the texts for from up to, but not including, to, in ascending order; the result is empty
// when from is not below to.
std::string Sequence(int from, int to, const std::function<std::string(int)>& line) {
  std::string text;
  for (int i = from; i < to; ++i) text += line(i);
  return text;
}

// One row of the table test: build fills a new model, then write runs on it with tracker_mode in
// force. The expected text is compared only when written is true; otherwise the file that was
// there before must be unchanged.
struct TrackFileCase {
  const char* name;
  std::function<void(CameraMotion&)> build;
  std::function<bool(const CameraMotion&, const std::string&)> write;
  bool written;
  std::string expected;  // the whole file; empty: no file
  // Compared as the complete list of prompts, so an empty text demands that none was shown.
  std::string message;   // the message shown, if any
  // Stands last with a default so that rows may leave it out and run in mode 0; the KLT row sets
  // 1.
  int32_t tracker_mode = 0;
};

bool KeyPoints(const CameraMotion& m, const std::string& path) { return m.Export3DPoints(path); }

// The lambdas capture nothing and the expected texts are copied into the rows, so the returned
// list doesn't depend on any local of this function.
std::vector<TrackFileCase> TrackFileCases() {
  // 800 / 640 = 1.25: the focal length is written as a fraction of the image width.
  const std::string header3 = "1.250000\n";
  return {
      {"key points: a coordinate of exactly 10000 is not reliable, 9999.9 is; short colour list",
       [](CameraMotion& m) {
         MakeTrackFileFrames(m, 3);
         // This track gets no descriptor, yet the write succeeds: a descriptor is demanded only of
         // tracks that count as reliable.
         tirn::test::AddExportTrack(m, {10000, 0, 1}, 2, {0, 1});
         GiveDescriptor(tirn::test::AddExportTrack(m, {9999.9, -1, 2}, 2, {0, 1}), {0.5f, 0.25f, 1.0f, 0.0f});
         // The one point written is track 1, which lies past the end of this list, so its colour
         // comes out as 0 0 0.
         m.track_colors = {{1, 2, 3, 0}};  // a colour for the first track only
       },
       KeyPoints, true,
       header3 + "4\n1\n3\nf0.png\nf1.png\nf2.png\n"
                 "9999.8999999999996362\t -1.0000000000000000\t2.0000000000000000\n"
                 "0\t0\t0\n"
                 "0.500\t0.250\t1.000\t0.000\t\n"
                 "2\n0 10.000000 21.500000\t1 11.000000 21.500000\t\n",
       ""},
      {"key points: the focal length is that of the first posed frame",
       [](CameraMotion& m) {
         MakeTrackFileFrames(m, 3);
         // Frame 1 gives 800 * 2 / 640 = 2.5, while frame 0 would give 1.25, so the first line of
         // the file tells which frame was used.
         m.GetFrame(1)->focal_scale = 2.0;
         GiveDescriptor(tirn::test::AddExportTrack(m, {1, 2, 3}, 2, {0, 1}), {0.5f});
         tirn::MarkFramesUnposed(&m, {0});  // its focal length is no result
       },
       KeyPoints, true,
       "2.500000\n1\n1\n3\nf0.png\nf1.png\nf2.png\n"
       "1.0000000000000000\t 2.0000000000000000\t3.0000000000000000\n"
       "0\t0\t0\n"
       "0.500\t\n"
       "2\n0 10.000000 20.500000\t1 11.000000 20.500000\t\n",
       ""},
      {"key points: none reliable writes the default length and no point",
       [](CameraMotion& m) {
         MakeTrackFileFrames(m, 3);
         // The coordinates are in range, so it is the status or the single observation that leaves
         // this track out. With no point to write, the length line holds 64.
         tirn::test::AddExportTrack(m, {1, 1, 1}, 3, {0});
       },
       KeyPoints, true, header3 + "64\n0\n3\nf0.png\nf1.png\nf2.png\n", ""},
      {"key points: refused while the KLT tracker is current",
       [](CameraMotion& m) { MakeTrackFileFrames(m, 3); }, KeyPoints, false, "", "", 1},
      {"key points: refused without frames", [](CameraMotion&) {}, KeyPoints, false, "",
       "Cannot write the key points: the project has no frames"},
      {"key points: refused for a reliable track without descriptor",
       [](CameraMotion& m) {
         MakeTrackFileFrames(m, 2);
         tirn::test::AddExportTrack(m, {1, 1, 1}, 1, {0, 1});
       },
       KeyPoints, false, "", "Cannot write the key points: track 0 has a 3D point but no descriptor"},
      {"lifetime: an empty track and frames from 10000 keep the start values",
       [](CameraMotion& m) {
         MakeTrackFileFrames(m, 8);
         // Without observations the running minimum stays at 10000 and the maximum at 0, hence the
         // line "0 10000 0".
         tirn::test::AddExportTrack(m, {0, 0, 1}, -1);
         tirn::test::AddExportTrack(m, {0, 0, 1}, -1, {3, 4, 5, 6, 7});
         // Neither frame is below the starting minimum of 10000, while the maximum rises to 10001.
         // The descending order shows that the smallest and largest frame are written, not the
         // first and last observation.
         AddBareObservations(tirn::test::AddExportTrack(m, {0, 0, 1}, -1), {10001, 10000});
       },
       [](const CameraMotion& m, const std::string& p) { return WriteTrackLifetime(m, p); }, true,
       "0 10000 0\n1 3 7\n2 10000 10001\n", ""},
      {"histogram: one line per frame, whatever the track lengths",
       [](CameraMotion& m) {
         MakeTrackFileFrames(m, 30);
         tirn::test::AddExportTrack(m, {0, 0, 1}, -1);
         tirn::test::AddExportTrack(m, {0, 0, 1}, -1, {0, 1, 2});
         tirn::test::AddExportTrack(m, {0, 0, 1}, -1, {4, 5, 6});
         // Longer than the sequence and than any fixed table of counts.
         dynamic_cast<SIFTMatchSet*>(tirn::test::AddExportTrack(m, {0, 0, 1}, -1))->ResizeObservations(10001);
       },
       [](const CameraMotion& m, const std::string& p) { return WriteTrackLifetimeHistogram(m, p); },
       true,
       Sequence(0, 30, [](int i) { return std::to_string(i) + " " + (i == 0 ? "1" : i == 3 ? "2" : "0") + "\n"; }),
       ""},
      {"photo tourism: refined tracks only, a line end after every eighth observation",
       [](CameraMotion& m) {
         // Sixteen observations make two full rows of eight, so the last row gets its line end as
         // well, ahead of the two that close the list.
         MakeTrackFileFrames(m, 16);
         m.GetFrame(0)->focal_scale = 1.5;
         Eigen::Matrix3d turned;
         turned << 0, 1, 0, -1, 0, 0, 0, 0, 1;
         // Replaces the pose from the set-up with known numbers; the translation must come out
         // unchanged as the fourth column of the matrix.
         m.GetFrame(15)->SetPose(turned, Eigen::Vector3d(1, 2, 3));
         // Status 2 is enough for the key-point file above but not for this one, so the expected
         // track count is 1.
         tirn::test::AddExportTrack(m, {1, 2, 3}, 2, {0, 1});  // triangulated only: left out
         // The observations are added separately to keep y at 20.5; in the first key-point case
         // the helper gave the second track's observations 21.5.
         AddBareObservations(tirn::test::AddExportTrack(m, {1, 2, 3}, 1),
                             {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15});
       },
       [](const CameraMotion& m, const std::string& p) { return WritePhotoTourismProject(m, p); }, true,
       "#camera tracking: photo tourism project file\n<Image Set>\n16\n" +
           Sequence(0, 16,
                    [](int i) {
                      // Frame 0 has a focal scale of 1.5, and 800 * 1.5 = 1200 in both directions;
                      // the other frames keep 800.
                      const std::string f = i == 0 ? "1200.000000\t1200.000000" : "800.000000\t800.000000";
                      // The last frame is turned a quarter about its axis and moved, the others
                      // are where the set-up put them.
                      const std::string pose =
                          i < 15 ? "1.0000000000\t0.0000000000\t0.0000000000\t0.0000000000\t\n"
                                   "0.0000000000\t1.0000000000\t0.0000000000\t0.0000000000\t\n"
                                   "0.0000000000\t0.0000000000\t1.0000000000\t0.0000000000\t\n"
                                 : "0.0000000000\t1.0000000000\t0.0000000000\t1.0000000000\t\n"
                                   "-1.0000000000\t0.0000000000\t0.0000000000\t2.0000000000\t\n"
                                   "0.0000000000\t0.0000000000\t1.0000000000\t3.0000000000\t\n";
                      return "<FRAME" + std::to_string(i) + ">\nf" + std::to_string(i) + ".png\n" + f +
                             "\t320.000000\t240.000000\t\n" + pose +
                             "0.0000000000\t0.0000000000\t0.0000000000\t1.0000000000\t\n"
                             "</FRAME" + std::to_string(i) + ">\n";
                    }) +
           "</Image Set>\n<Feature Tracks>\n1\n\n16\t1.0000000\t2.0000000\t3.0000000\n" +
           Sequence(0, 16,
                    [](int j) {
                      // True for j = 7 and j = 15, the eighth and sixteenth observation.
                      return std::to_string(j) + " " + std::to_string(10 + j) + ".00000 20.50000\t" +
                             (j % 8 == 7 ? "\n" : "");
                    }) +
           "\n\n</Feature Tracks>\n",
       ""},
      {"photo tourism: refused without frames", [](CameraMotion&) {},
       [](const CameraMotion& m, const std::string& p) { return WritePhotoTourismProject(m, p); }, false, "",
       "数据为空,无法保存!"},
  };
}

// The tracker mode lives in a shared manager that outlasts a test, so the fixture saves it on
// construction and puts it back on destruction, even when an assertion ends the test early.
class TrackFilesTest : public ::testing::Test {
 protected:
  TrackFilesTest() : manager_(FeatureTrackingManager::Instance()), saved_mode_(manager_->mode) {}
  ~TrackFilesTest() override { manager_->mode = saved_mode_; }

  // Must stay declared ahead of saved_mode_: members are initialised in declaration order, and
  // saved_mode_ is read through this pointer.
  FeatureTrackingManager* manager_;
  int32_t saved_mode_;
  // GoogleTest builds a new fixture for each test, so the directory entries counted below come
  // from that test alone.
  tirn::test::ScratchDir dir_;
};

TEST_F(TrackFilesTest, CasesWriteExactlyWhatTheyShouldOrNothing) {
  for (const TrackFileCase& c : TrackFileCases()) {
    SCOPED_TRACE(c.name);
    tirn::test::RecordedPrompts prompts;
    HeapModel model;
    c.build(*model);
    manager_->mode = c.tracker_mode;
    const std::string path = dir_.File("out.txt");
    // An existing file shows both outcomes: a refused write must leave it untouched, and a
    // successful one must replace it rather than append.
    tirn::test::WriteFileBytes(path, "earlier file\n");
    bool written = false;
    tirn::test::CaptureStdout([&] { written = c.write(*model, path); });
    EXPECT_EQ(written, c.written);
    EXPECT_EQ(ReadFileBytes(path), c.written ? c.expected : "earlier file\n");
    EXPECT_EQ(prompts.Texts(), c.message.empty() ? std::vector<std::string>{}
                                                 : std::vector<std::string>{c.message});
  }
}

TEST_F(TrackFilesTest, UnwritableFilesAreReportedAndNothingIsCreated) {
  HeapModel model;
  MakeTrackFileFrames(*model, 3);
  // Solved frames, a descriptor and mode 0 rule out the other refusals, so the failure left to
  // report is that the path can't be opened.
  GiveDescriptor(tirn::test::AddExportTrack(*model, {1, 1, 1}, 1, {0, 1}), {1.0f});
  manager_->mode = 0;
  const std::string path = dir_.File("missing/out.txt");
  const struct {
    std::function<bool()> write;
    std::string message;
  } cases[] = {
      {[&] { return WriteTrackLifetime(*model, path); }, "Cannot write the track lifetimes to " + path},
      {[&] { return WriteTrackLifetimeHistogram(*model, path); },
       "Cannot write the track lifetime histogram to " + path},
      {[&] { return WritePhotoTourismProject(*model, path); }, "无法保存工程文件！"},
      {[&] { return model->Export3DPoints(path); }, "Cannot write the key points to " + path},
      {[&] { return model->ExportFeatureTracks(path); }, "Cannot write the feature tracks to " + path},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    tirn::test::RecordedPrompts prompts;
    // Starts as true so that the check below passes only if the writer itself returned false.
    bool written = true;
    tirn::test::CaptureStdout([&] { written = c.write(); });
    EXPECT_FALSE(written);
    EXPECT_EQ(prompts.Texts(), std::vector<std::string>{c.message});
  }
  // A default-made iterator marks the end, so this counts the entries; creating the missing folder
  // would already make it 1.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 0);
}

// Frames that no solve has placed have no cameras to write: every file that carries cameras (or
// the focal length and points a solve gives) is refused, naming the cause, and the file that was
// there stays. Files about the tracks alone are still written.
TEST_F(TrackFilesTest, CameraFilesRefuseAnUnsolvedProjectAndTrackFilesDoNot) {
  HeapModel model;
  MakeTrackFileFrames(*model, 3, false);
  // With a point and a descriptor in place, the key-point export has no reason to refuse other
  // than the unsolved cameras.
  GiveDescriptor(tirn::test::AddExportTrack(*model, {1, 1, 1}, 1, {0, 1}), {1.0f});
  manager_->mode = 0;
  const std::string path = dir_.File("out.txt");
  const struct {
    const char* name;
    std::function<bool()> write;
    bool written;
  } cases[] = {
      {"key points", [&] { return model->Export3DPoints(path); }, false},
      {"photo tourism", [&] { return WritePhotoTourismProject(*model, path); }, false},
      {"focal lengths", [&] { return tirn::WriteFocalLengthFile(*model, path); }, false},
      {"camera path", [&] { return tirn::WriteCameraFile(*model, path); }, false},
      {"solved cameras", [&] { return tirn::WriteSolvedCameraFile(*model, path); }, false},
      {"feature tracks", [&] { return model->ExportFeatureTracks(path); }, true},
      {"lifetime", [&] { return WriteTrackLifetime(*model, path); }, true},
      {"histogram", [&] { return WriteTrackLifetimeHistogram(*model, path); }, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    tirn::test::RecordedPrompts prompts;
    tirn::test::WriteFileBytes(path, "earlier file\n");
    // Starts as the opposite of the expected result, so a value that was never assigned can't
    // pass.
    bool written = !c.written;
    const std::string printed = tirn::test::CaptureStdout([&] { written = c.write(); });
    EXPECT_EQ(written, c.written);
    if (c.written) {
      EXPECT_NE(ReadFileBytes(path), "earlier file\n");
      // The exact contents are covered by other tests; here it is enough that the file changed,
      // and the failure texts below apply to refusals only.
      continue;
    }
    EXPECT_EQ(ReadFileBytes(path), "earlier file\n");
    EXPECT_NE(tirn::LastExportFailure().find("no solved cameras"), std::string::npos)
        << tirn::LastExportFailure();
    EXPECT_NE(printed.find("no solved cameras"), std::string::npos) << printed;
  }
  // The one entry is out.txt, which the test wrote itself, so no writer left a second file beside
  // it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 1);
}

TEST_F(TrackFilesTest, FeatureTracksOfAKitSceneSurviveExportImportExport) {
  HeapModel model;
  tirn::test::BuildKitExportModel(*model, "orbit", 6);
  // Guards against a scene with few or no tracks, for which the comparison below would prove
  // little.
  ASSERT_GT(model->linker->all_tracks.size(), 20u);
  model->linker->all_tracks[0]->status = 3;
  ASSERT_TRUE(model->ExportFeatureTracks(dir_.File("a.txt")));
  HeapModel back;
  // The second model gets frames but no tracks of its own, so what b.txt holds has come through
  // the import.
  back->CreateFrames(model->GetFrameCount());
  ASSERT_TRUE(back->ImportFeatureTracks(dir_.File("a.txt")));
  ASSERT_TRUE(back->ExportFeatureTracks(dir_.File("b.txt")));
  const std::string a = ReadFileBytes(dir_.File("a.txt"));
  EXPECT_EQ(a, ReadFileBytes(dir_.File("b.txt")));
  // Comparing the two files can't reveal a track that the first export dropped, so the count at
  // the head is checked against the model, including the track set to status 3. Searching
  // backwards from position 0 can match only at the very start, which makes this a prefix test.
  EXPECT_EQ(a.rfind(std::to_string(model->linker->all_tracks.size()) + "\n\n", 0), 0u);
}

}  // namespace
