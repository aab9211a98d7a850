// The SIFT and hybrid trackers with keys made ahead on worker threads against the one-thread run:
// the same features, links, tracks, saved project bytes and printed lines (timing figures aside),
// also when a frame mid-sequence cannot be used or the user stops the run.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "image/picture.h"
#include "model/current_frame.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "sift_test_images.h"
#include "support/stopping_frame_sink.h"
#include "tests/tracking/homography_sequence.h"
#include "tracking/hybrid/hybrid_sift_matcher.h"
#include "tracking/sift/sift_matcher.h"
#include "tracking/worker_threads.h"

namespace {

// Everything a run leaves behind that must not depend on the thread count.
struct KeysAheadRecord {
  std::string printed;  // standard output, timing figures replaced by '#'
  std::string errors;   // standard error
  std::string features;
  std::string tracks;
  std::string project_text;
  std::string project_binary;
  int32_t frames_tracked = -1;
  bool ended_early = false;
};

std::string ReadKeysAheadFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

KeysAheadRecord RecordKeysAheadRun(CameraMotion& model, const std::string& printed,
                                   const std::string& errors, const std::filesystem::path& folder) {
  KeysAheadRecord r;
  r.printed = std::regex_replace(printed, std::regex("time = [0-9.]+"), "time = #");
  r.errors = errors;
  std::ostringstream features, tracks;
  features << std::hexfloat;
  const auto& all = model.linker->all_tracks;
  for (const VideoFrame* frame : model.frames) {
    features << "frame " << frame->frame_number << "\n";
    for (const FeaturePoint& p : frame->features) {
      const auto at = std::find(all.begin(), all.end(), p.track);
      features << p.x << ' ' << p.y << ' ' << p.previous << ' ' << p.next << ' ' << p.selected
               << ' ' << (p.track == nullptr ? -1 : at - all.begin()) << "\n";
    }
  }
  for (const MatchSet* t : all) {
    tracks << t->index << ':';
    for (int32_t k = 0; k < t->GetObservationCount(); ++k)
      tracks << ' ' << t->GetObservation(k)->frame << '/' << t->GetObservation(k)->feature_index;
    tracks << "\n";
  }
  r.features = features.str();
  r.tracks = tracks.str();
  const std::filesystem::path text = folder / "run.tir", binary = folder / "run.tirb";
  EXPECT_TRUE(model.SaveProject(text.string()));
  EXPECT_TRUE(model.SaveProject(binary.string()));
  r.project_text = ReadKeysAheadFile(text);
  r.project_binary = ReadKeysAheadFile(binary);
  r.frames_tracked = model.tracking_report.frames_tracked;
  r.ended_early = model.tracking_report.ended_early;
  return r;
}

void ExpectSameKeysAheadRecord(const KeysAheadRecord& threaded, const KeysAheadRecord& serial) {
  EXPECT_EQ(threaded.printed, serial.printed);
  EXPECT_EQ(threaded.errors, serial.errors);
  EXPECT_TRUE(threaded.features == serial.features) << "features or links differ";
  EXPECT_TRUE(threaded.tracks == serial.tracks) << "tracks differ";
  EXPECT_TRUE(threaded.project_text == serial.project_text) << "text project files differ";
  EXPECT_TRUE(threaded.project_binary == serial.project_binary) << "binary project files differ";
  EXPECT_EQ(threaded.frames_tracked, serial.frames_tracked);
  EXPECT_EQ(threaded.ended_early, serial.ended_early);
}

// Restores the process's thread count however the test ends.
struct KeysAheadThreadsGuard {
  ~KeysAheadThreadsGuard() { tirn::SetTrackingThreads(0); }
};

class SiftKeysAhead : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new sift_test::TempFolder("tirn-sift-ahead");
    std::filesystem::create_directories(folder_->path() / "seq");
    // A brightness ramp, so the hybrid tracker's gain stage has work on every pair.
    sequence_ = new sift_test::HomographySequence(sift_test::WriteHomographySequence(
        folder_->path() / "seq", 6, {}, {1.0, 1.03, 1.06, 1.09, 1.12, 1.15}));
  }
  static void TearDownTestSuite() {
    delete sequence_;
    delete folder_;
  }
  void SetUp() override { SIFTMatcher().SetParameters(70, 1000, 9, 1); }

  enum class Tracker { kSift, kHybrid };

  // One run through the model's tracking stage at the given thread count. `prepare` may damage a
  // frame or install a frame sink before the run.
  template <typename Prepare>
  static KeysAheadRecord Run(Tracker which, int32_t threads, Prepare prepare) {
    tirn::SetTrackingThreads(threads);
    auto model = sift_test::ModelForSequence(*sequence_);
    SIFTMatcher sift;
    HybridSIFTMatcher hybrid;
    model->tracker = which == Tracker::kSift ? static_cast<FeatureMatch*>(&sift) : &hybrid;
    prepare(*model);
    testing::internal::CaptureStdout();
    testing::internal::CaptureStderr();
    model->TrackFeatures(-1, -1);
    const std::string errors = testing::internal::GetCapturedStderr();
    const std::string printed = testing::internal::GetCapturedStdout();
    tirn::SetCurrentFrameService(nullptr);
    return RecordKeysAheadRun(*model, printed, errors, folder_->path());
  }

  static void ExpectWholeRunsEqual(Tracker which);

  sift_test::SettingsGuard settings_guard_;
  KeysAheadThreadsGuard threads_guard_;
  static sift_test::TempFolder* folder_;
  static sift_test::HomographySequence* sequence_;
};

sift_test::TempFolder* SiftKeysAhead::folder_ = nullptr;
sift_test::HomographySequence* SiftKeysAhead::sequence_ = nullptr;

// A whole run on one thread and on three, with checks that the run did enough for the
// comparison to mean something: it tracked every frame, printed the detector's lines and made
// tracks.
void SiftKeysAhead::ExpectWholeRunsEqual(Tracker which) {
  auto nothing = [](CameraMotion&) {};
  const KeysAheadRecord serial = Run(which, 1, nothing);
  const KeysAheadRecord threaded = Run(which, 3, nothing);
  EXPECT_EQ(serial.frames_tracked, 6);
  EXPECT_NE(serial.printed.find("detect time = #, features.size = "), std::string::npos);
  EXPECT_NE(serial.printed.find("simple keypoints count = "), std::string::npos);
  EXPECT_GT(std::count(serial.tracks.begin(), serial.tracks.end(), '\n'), 50);
  // The hybrid tracker's KLT-made keys (flag -2) come from the tracking thread's own work.
  if (which == Tracker::kHybrid) EXPECT_NE(serial.features.find(" -2 "), std::string::npos);
  ExpectSameKeysAheadRecord(threaded, serial);
}

TEST_F(SiftKeysAhead, SiftRunsOnThreeThreadsEqualTheOneThreadRun) {
  ExpectWholeRunsEqual(Tracker::kSift);
}

TEST_F(SiftKeysAhead, HybridRunsOnThreeThreadsEqualTheOneThreadRun) {
  ExpectWholeRunsEqual(Tracker::kHybrid);
}

TEST_F(SiftKeysAhead, AFrameThatCannotBeUsedMidSequenceEndsTheRunAsOnOneThread) {
  // Frame 2 is refused; the workers will have made keys for frames after it, which must neither
  // print nor change anything.
  const std::string smaller = (folder_->path() / "smaller.png").string();
  tirn::Picture(160, 120).Save(smaller);
  const std::string missing = (folder_->path() / "missing.png").string();
  // The refusal is the frame loop's, which both trackers share: each case runs one of them.
  struct Case {
    const char* what;
    Tracker which;
    std::string path;
    const char* printed;
  };
  const Case cases[] = {{"sift, another size", Tracker::kSift, smaller, "is 160x120, not 320x240"},
                        {"hybrid, missing", Tracker::kHybrid, missing,
                         "Cannot read the picture of frame 2"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto damage = [&](CameraMotion& model) { model.GetFrame(2)->image_file_name = c.path; };
    const KeysAheadRecord serial = Run(c.which, 1, damage);
    const KeysAheadRecord threaded = Run(c.which, 3, damage);
    EXPECT_NE(serial.printed.find(c.printed), std::string::npos);
    EXPECT_NE(serial.printed.find("Tracking ended early: 2 of 6 frames tracked."), std::string::npos);
    EXPECT_EQ(serial.frames_tracked, 2);
    ExpectSameKeysAheadRecord(threaded, serial);
  }
}

TEST_F(SiftKeysAhead, AStopMidSequenceEndsTheRunAsOnOneThread) {
  for (const Tracker which : {Tracker::kSift, Tracker::kHybrid}) {
    SCOPED_TRACE(which == Tracker::kSift ? "sift" : "hybrid");
    std::unique_ptr<tirn::test::StoppingFrameSink> sink;
    auto stop_at_frame_1 = [&](CameraMotion& model) {
      sink = std::make_unique<tirn::test::StoppingFrameSink>(&model, 1);
      sink->SetFrameCount(6);
      tirn::SetCurrentFrameService(sink.get());
    };
    const KeysAheadRecord serial = Run(which, 1, stop_at_frame_1);
    const std::vector<int32_t> serial_frames = sink->History();
    const KeysAheadRecord threaded = Run(which, 3, stop_at_frame_1);
    EXPECT_EQ(serial_frames, (std::vector<int32_t>{0, 1}));
    EXPECT_EQ(sink->History(), serial_frames);
    EXPECT_TRUE(serial.ended_early);
    EXPECT_TRUE(serial.tracks.empty());
    ExpectSameKeysAheadRecord(threaded, serial);
  }
}

}  // namespace
