// A frame that a tracker cannot use (unreadable, cut short, missing, another size) ends every
// tracker's run there: the frames before it keep their tracks, nothing links across it, and the
// model's tracking report says how far the run came.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "homography_sequence.h"
#include "image/picture.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/track_progress.h"
#include "model/video_frame.h"
#include "tests/tracking/sift/sift_test_images.h"
#include "tracking/hybrid/hybrid_sift_matcher.h"
#include "tracking/klt/klt_matcher.h"
#include "tracking/sift/sift_matcher.h"
#include "tracking/sift/sift_settings.h"

namespace {

using sift_test::HomographySequence;

class DamagedFrames : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new sift_test::TempFolder("tirn-damaged-frames");
    sequence_ = new HomographySequence(sift_test::WriteHomographySequence(folder_->path(), 4));
  }
  static void TearDownTestSuite() {
    delete sequence_;
    delete folder_;
  }

  // Runs the model's tracking stage, as the pipeline does, and returns what it printed.
  static std::string Track(CameraMotion& model, FeatureMatch& tracker) {
    model.tracker = &tracker;
    testing::internal::CaptureStdout();
    model.TrackFeatures(-1, -1);
    return testing::internal::GetCapturedStdout();
  }

  sift_test::SettingsGuard guard_;
  static sift_test::TempFolder* folder_;
  static HomographySequence* sequence_;
};

sift_test::TempFolder* DamagedFrames::folder_ = nullptr;
HomographySequence* DamagedFrames::sequence_ = nullptr;

struct Damage {
  const char* what;
  const char* printed;
  const char* reported;  // what the run's report says of the frame
  // Makes the damaged picture of frame 2 at path from the whole one.
  void (*make)(const std::string& whole, const std::string& path);
};

const Damage kDamages[] = {
    {"another size", "is 160x120, not 320x240", "is 160x120, not 320x240",
     [](const std::string& whole, const std::string& path) {
       tirn::Picture picture;
       picture.Load(whole);
       tirn::Picture smaller(160, 120);
       for (int y = 0; y < 120; ++y)
         for (int x = 0; x < 160; ++x) smaller.SetPixelColor(x, y, picture.GetPixelColor(x, y));
       smaller.Save(path);
     }},
    {"cut short", "Cannot read the picture of frame 2", "the file ends inside chunk IDAT",
     [](const std::string& whole, const std::string& path) {
       std::ifstream in(whole, std::ios::binary);
       const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
       std::ofstream(path, std::ios::binary) << bytes.substr(0, bytes.size() / 2);
     }},
    {"missing", "No such file or directory", "No such file or directory",
     [](const std::string&, const std::string&) {}},
};

TEST_F(DamagedFrames, EveryTrackerEndsItsRunAtTheFrame) {
  KLTMatcher klt;
  klt.SetParameters(70, 1000, 9, true);
  SIFTMatcher sift;
  sift.SetParameters(70, 1000, 9, 1);
  HybridSIFTMatcher hybrid;
  hybrid.SetParameters(70, 1000, 9, 1);
  const std::pair<const char*, FeatureMatch*> trackers[] = {{"klt", &klt}, {"sift", &sift}, {"hybrid", &hybrid}};
  for (const Damage& damage : kDamages) {
    const std::string damaged = (folder_->path() / (std::string("damaged_") + damage.what + ".png")).string();
    damage.make(sequence_->files[2], damaged);
    for (const auto& [name, tracker] : trackers) {
      // The SIFT trackers only need the cases that used to slip through them.
      if (tracker != &klt && std::string(damage.what) == "missing") continue;
      SCOPED_TRACE(std::string(name) + ", frame 2 " + damage.what);
      auto model = sift_test::ModelForSequence(*sequence_);
      model->GetFrame(2)->image_file_name = damaged;
      const std::string printed = Track(*model, *tracker);
      EXPECT_THAT(printed, testing::HasSubstr(damage.printed));
      EXPECT_THAT(printed, testing::HasSubstr("Tracking ends here."));
      EXPECT_THAT(printed, testing::HasSubstr("Tracking ended early: 2 of 4 frames tracked."));
      EXPECT_TRUE(model->tracking_report.ended_early);
      // The report names the frame and says why, for the lines of the callers.
      EXPECT_THAT(model->tracking_report.end_reason, testing::StartsWith("frame 2: "));
      EXPECT_THAT(model->tracking_report.end_reason, testing::HasSubstr(damage.reported));
      EXPECT_EQ(model->tracking_report.frames_tracked, 2);
      EXPECT_EQ(model->tracking_report.LastTrackedFrame(), 1);
      EXPECT_TRUE(model->GetFrame(2)->features.empty());
      EXPECT_TRUE(model->GetFrame(3)->features.empty());
      for (const MatchSet* track : model->linker->all_tracks) {
        for (int32_t i = 0; i < track->GetObservationCount(); ++i) EXPECT_LT(track->GetObservation(i)->frame, 2);
      }
      int linked = 0;
      for (const FeaturePoint& feature : model->GetFrame(1)->features) linked += feature.previous >= 0;
      EXPECT_GT(linked, 20) << "the frames before the damaged one keep their links";
    }
  }
}

TEST_F(DamagedFrames, ACompleteRunReportsEveryFrameAndItsProgressEndsAtTheEnd) {
  SIFTMatcher sift;
  sift.SetParameters(70, 1000, 9, 1);
  auto model = sift_test::ModelForSequence(*sequence_);
  tirn::RecordingProgressBar bar;
  model->progress->Attach(&bar);
  const std::string printed = Track(*model, sift);
  model->progress->Detach();
  EXPECT_THAT(printed, testing::Not(testing::HasSubstr("ended early")));
  EXPECT_FALSE(model->tracking_report.ended_early);
  EXPECT_EQ(model->tracking_report.frames_tracked, 4);
  // The SIFT loop steps once per frame by a third: the bar stops at 100.
  ASSERT_FALSE(bar.Positions().empty());
  EXPECT_EQ(bar.Positions().back(), 100);
  for (int32_t position : bar.Positions()) EXPECT_LE(position, 100);
}

}  // namespace
