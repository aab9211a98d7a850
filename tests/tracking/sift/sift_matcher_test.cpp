// The SIFT sequence tracker on a rendered planar sequence: accuracy against the true homographies,
// frame ranges, degenerate frames, stopping, progress and its printed lines.
#include "tracking/sift/sift_matcher.h"

#include <gmock/gmock.h>
#include <sstream>
#include <string>
#include <gtest/gtest.h>

#include "image/picture.h"
#include "model/current_frame.h"
#include "model/track_linker.h"
#include "model/track_progress.h"
#include "sift_test_images.h"
#include "support/stopping_frame_sink.h"
#include "tests/tracking/homography_sequence.h"
#include "tracking/sift/sift_settings.h"
#include "tracking/worker_threads.h"

namespace {

using sift_test::HomographySequence;

// The picture sequences are costly to write, so the suite writes them once and the tests share
// them. Each run builds its own model from a sequence, which keeps tracks and features of one test
// out of the next. Anything that has to differ, such as a missing picture, is changed in the model
// and not in the shared files.
class SiftMatcherRun : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = new sift_test::TempFolder("tirn-sift-seq");
    std::filesystem::create_directories(folder_->path() / "plain");
    std::filesystem::create_directories(folder_->path() / "blank");
    plain_ = new HomographySequence(sift_test::WriteHomographySequence(folder_->path() / "plain", 6));
    blank_ = new HomographySequence(sift_test::WriteHomographySequence(folder_->path() / "blank", 5, {2}));
  }
  static void TearDownTestSuite() {
    delete plain_;
    delete blank_;
    delete folder_;
  }
  void SetUp() override {
    // A temporary matcher is enough, because SetParameters writes to the shared detector settings
    // and not to the object.
    SIFTMatcher().SetParameters(70, 1000, 9, 1);  // the tracking manager's defaults
  }

  // Runs the tracker the way the model does: running state, then the tracker.
  static std::string Run(CameraMotion& model, int first, int last, SIFTMatcher& matcher) {
    model.SetRunning();
    // GoogleTest allows one stdout capture at a time, so a test that calls Run must not have its
    // own capture open.
    testing::internal::CaptureStdout();
    matcher.TrackFeatures(&model, first, last);
    return testing::internal::GetCapturedStdout();
  }

  // As a member it is constructed before SetUp runs and destroyed after the test body, so the
  // settings made in SetUp fall within its lifetime.
  sift_test::SettingsGuard guard_;
  static sift_test::TempFolder* folder_;
  static HomographySequence* plain_;
  static HomographySequence* blank_;
};

sift_test::TempFolder* SiftMatcherRun::folder_ = nullptr;
HomographySequence* SiftMatcherRun::plain_ = nullptr;
HomographySequence* SiftMatcherRun::blank_ = nullptr;

TEST_F(SiftMatcherRun, TracksFollowTheTrueHomographies) {
  auto model = sift_test::ModelForSequence(*plain_);
  SIFTMatcher matcher;
  tirn::RecordingFrameSink sink;
  sink.SetFrameCount(6);
  tirn::SetCurrentFrameService(&sink);
  const std::string out = Run(*model, -1, -1, matcher);
  // The service is global and the sink is a local. It is cleared before the first ASSERT, because
  // a failed ASSERT returns at once and would leave a pointer to a destroyed sink.
  tirn::SetCurrentFrameService(nullptr);

  EXPECT_EQ(matcher.first_frame, -1);
  EXPECT_EQ(matcher.last_frame, -1);
  // A lower bound on the track count comes before the median, which would say little if taken over
  // a handful of tracks.
  ASSERT_GT(model->linker->all_tracks.size(), 60u);
  EXPECT_TRUE(sift_test::TracksAreConsistent(*model));
  const std::vector<double> errors = sift_test::TrackErrors(*model, *plain_);
  const double median = sift_test::Median(errors);
  EXPECT_LT(median, 0.5);
  RecordProperty("median_error_px", std::to_string(median));

  size_t long_tracks = 0;
  for (const MatchSet* t : model->linker->all_tracks) {
    const auto* s = dynamic_cast<const SIFTMatchSet*>(t);
    ASSERT_NE(s, nullptr);
    EXPECT_NE(s->GetDescriptor(), nullptr);  // every finished track has its mean descriptor
    EXPECT_TRUE(s->keypoints.empty());
    // The comparison adds 0 or 1, so this counts the tracks seen in all six frames.
    long_tracks += t->GetObservationCount() == 6;
  }
  EXPECT_GT(long_tracks, 20u);
  for (int f = 0; f < 6; ++f) EXPECT_GT(model->GetFrame(f)->features.size(), 50u);

  EXPECT_EQ(sink.History(), (std::vector<int32_t>{0, 1, 2, 3, 4, 5}));
  // One step of 1 / (last - first) after every frame, the first included.
  EXPECT_NEAR(model->progress->GetPos(), 6.0 / 5.0, 1e-12);
  EXPECT_THAT(out, testing::StartsWith("\nParameters of CSiftFeaturePoint:\n"));
  EXPECT_THAT(out, testing::ContainsRegex("frameno:0, feature count:[0-9]+\n"));
  EXPECT_THAT(out, testing::ContainsRegex("frameno:5, feature count:[0-9]+\n"));
}

TEST_F(SiftMatcherRun, ReadingThePicturesAheadOnAWorkerChangesNothing) {
  // Every frame's features with their links, and the printed lines without the timings.
  auto run = [&](int32_t threads) {
    tirn::SetTrackingThreads(threads);
    // The sequence with a blank frame is used so that the comparison also covers a frame without
    // features and the broken links around it.
    auto model = sift_test::ModelForSequence(*blank_);
    SIFTMatcher matcher;
    std::istringstream printed(Run(*model, 0, 4, matcher));
    std::string record;
    // Timing lines differ from run to run even on one thread, so they are left out of the record.
    for (std::string line; std::getline(printed, line);)
      if (line.find(" time = ") == std::string::npos) record += line + "\n";
    for (int f = 0; f < 5; ++f)
      for (const FeaturePoint& p : model->GetFrame(f)->features)
        record += std::to_string(p.x) + " " + std::to_string(p.y) + " " +
                  std::to_string(p.previous) + " " + std::to_string(p.next) + "\n";
    return record;
  };
  const std::string serial = run(1);
  const std::string ahead = run(2);
  // Zero puts back the process's own thread count, so later tests do not inherit the two threads.
  tirn::SetTrackingThreads(0);
  // Two empty records would be equal as well; this shows that the serial run got as far as the
  // last frame.
  EXPECT_NE(serial.find("frameno:4, feature count:"), std::string::npos);
  EXPECT_EQ(ahead, serial);
}

TEST_F(SiftMatcherRun, BlankFrameBreaksTheTracksWithoutHarm) {
  auto model = sift_test::ModelForSequence(*blank_);
  SIFTMatcher matcher;
  const std::string out = Run(*model, 0, 4, matcher);
  EXPECT_THAT(out, testing::HasSubstr("frameno:2, feature count:0\n"));
  EXPECT_TRUE(model->GetFrame(2)->features.empty());
  EXPECT_TRUE(sift_test::TracksAreConsistent(*model));
  bool before = false, after = false;
  for (const MatchSet* t : model->linker->all_tracks) {
    const int32_t a = t->GetObservation(0)->frame;
    const int32_t b = t->GetObservation(t->GetObservationCount() - 1)->frame;
    // A track passes if it ends before frame 2 or starts after it. One seen in frames 1 and 3 has
    // a = 1 and b = 3 and fails both halves.
    EXPECT_TRUE(b < 2 || a > 2) << "a track crosses the blank frame";
    // Tracks that reach frame 1 and tracks that start at frame 3 must both exist, or the crossing
    // check would also pass on an empty list.
    before |= b == 1;
    after |= a == 3;
  }
  EXPECT_TRUE(before);
  EXPECT_TRUE(after);
  EXPECT_LT(sift_test::Median(sift_test::TrackErrors(*model, *blank_)), 0.5);
}

TEST_F(SiftMatcherRun, RangesAreClampedAndSwapped) {
  struct Case {
    int first, last, from, to;
  };
  // In the first case 10 is clamped to 5 and the bounds are then swapped, giving 2 to 5. In the
  // second a negative last frame stands for the end of the sequence, giving 4 to 5; clamping it to
  // 0 would have given 0 to 4.
  for (const Case& c : {Case{10, 2, 2, 5}, Case{4, -7, 4, 5}, Case{3, 3, 3, 3}}) {
    SCOPED_TRACE(std::to_string(c.first) + ".." + std::to_string(c.last));
    auto model = sift_test::ModelForSequence(*plain_);
    SIFTMatcher matcher;
    Run(*model, c.first, c.last, matcher);
    EXPECT_EQ(matcher.first_frame, c.first);  // the range as asked
    for (int f = 0; f < 6; ++f) {
      // One comparison checks both directions: frames in the range have features and frames
      // outside it have none.
      EXPECT_EQ(model->GetFrame(f)->features.empty(), f < c.from || f > c.to) << f;
    }
    if (c.from == c.to) {
      // One frame: no pairs, no tracks, and one whole progress step instead of 1 / 0.
      EXPECT_TRUE(model->linker->all_tracks.empty());
      EXPECT_EQ(model->progress->GetPos(), 1.0);
    }
  }
}

TEST_F(SiftMatcherRun, ThePipelineHandsRangesPastTheEndToTheTracker) {
  // The model replaces only negative bounds, so the tracker's own clamping keeps frames 4 and 5.
  auto model = sift_test::ModelForSequence(*plain_);
  SIFTMatcher matcher;
  model->tracker = &matcher;
  testing::internal::CaptureStdout();
  // The call goes through the model instead of Run, so the bounds pass the model first: 4 stays 4,
  // and 40 reaches the tracker, which brings it down to 5.
  model->TrackFeatures(4, 40);
  const std::string out = testing::internal::GetCapturedStdout();
  EXPECT_THAT(out, testing::HasSubstr("frameno:5"));
  for (int f = 0; f < 6; ++f) EXPECT_EQ(model->GetFrame(f)->features.empty(), f < 4) << f;
  EXPECT_FALSE(model->linker->all_tracks.empty());
}

// A stop throws away the whole run, including the finished frames 0 and 1. An unreadable picture,
// tested next, instead keeps the frames tracked before it.
TEST_F(SiftMatcherRun, StopEmptiesEveryFrameAndDeletesTheTracks) {
  auto model = sift_test::ModelForSequence(*plain_);
  tirn::test::StoppingFrameSink sink(model.get(), 2);
  sink.SetFrameCount(6);
  tirn::SetCurrentFrameService(&sink);
  SIFTMatcher matcher;
  const std::string out = Run(*model, 0, 5, matcher);
  tirn::SetCurrentFrameService(nullptr);
  // The sink stops the run at frame 2, so that frame is still shown but frame 3 is never started.
  EXPECT_EQ(sink.History(), (std::vector<int32_t>{0, 1, 2}));
  EXPECT_THAT(out, testing::Not(testing::HasSubstr("frameno:3")));
  for (int f = 0; f < 6; ++f) EXPECT_TRUE(model->GetFrame(f)->features.empty());
  EXPECT_TRUE(model->linker->all_tracks.empty());
}

TEST_F(SiftMatcherRun, UnreadableFrameEndsTheRunThere) {
  auto model = sift_test::ModelForSequence(*plain_);
  model->GetFrame(1)->image_file_name = (folder_->path() / "missing.png").string();
  SIFTMatcher matcher;
  const std::string out = Run(*model, 0, 2, matcher);
  EXPECT_THAT(out, testing::HasSubstr("Cannot read the picture of frame 1"));
  EXPECT_THAT(out, testing::HasSubstr("Tracking ends here."));
  EXPECT_FALSE(model->GetFrame(0)->features.empty());  // the frame before is kept
  EXPECT_TRUE(model->GetFrame(1)->features.empty());
  EXPECT_TRUE(model->GetFrame(2)->features.empty());
  EXPECT_TRUE(model->tracking_report.ended_early);
  // Only frame 0 was completed. Frame 2 has a readable picture but lies behind the failure, so it
  // is not tried.
  EXPECT_EQ(model->tracking_report.frames_tracked, 1);
}

TEST(SiftMatcherParameters, SetParametersFillsTheSharedDetectorSettings) {
  sift_test::SettingsGuard guard;
  // The second argument becomes maxcount and the third mindistance; a last argument of 1 switches
  // enableadvanced on and 0 switches it off. The first sets the threshold: 70 gives 0.0052.
  SIFTMatcher().SetParameters(70, 500, 9, 1);
  EXPECT_NEAR(SiftSettings().dogThreshold, 0.0052f, 1e-9);
  EXPECT_EQ(SiftSettings().maxcount, 500);
  EXPECT_EQ(SiftSettings().mindistance, 9);
  EXPECT_TRUE(SiftSettings().enableadvanced);
  EXPECT_TRUE(SiftSettings().showtimings);
  SIFTMatcher().SetParameters(100, 1000, 4, 0);
  EXPECT_FALSE(SiftSettings().enableadvanced);
  EXPECT_NEAR(tirn::TrackerProgressStep(0, 4), 0.25, 1e-15);
  // Equal bounds would divide by zero, so a single frame counts as one whole step.
  EXPECT_EQ(tirn::TrackerProgressStep(3, 3), 1.0);
  EXPECT_EQ(tirn::FormatMessageText("frame %d of %s", 7, "shot"), "frame 7 of shot");
  EXPECT_EQ(tirn::FormatMessageText("%s", ""), "");
}

TEST(GreyConversion, RowsFromTheTopWithBlueGreenRedWeights) {
  tirn::Picture picture(3, 2);
  // Pictures store their bottom row first, so stored row 1 of 2 is the top and becomes row 0 of
  // the grey image. The colour lists blue, green, red.
  picture.SetPixelColor(0, 1, {0, 0, 255, 0});  // top-left (stored row 1) pure red
  picture.SetPixelColor(2, 0, {255, 255, 255, 0});
  FloatGrayImage grey;
  ConvertImageToFloatGray(picture, grey);
  ASSERT_EQ(grey.width, 3);
  ASSERT_EQ(grey.height, 2);
  EXPECT_NEAR(grey.rowTable[0][0], 0.299f, 1e-6);
  EXPECT_NEAR(grey.rowTable[1][2], 1.0f, 1e-6);
  EXPECT_EQ(grey.rowTable[1][0], 0.0f);

  // There and back turns the picture upside down (and stretches it to 0..255).
  tirn::Picture back;
  // Grey row 0 is written to stored row 0, so the red pixel that began in stored row 1 comes back
  // in row 0. Its value is 0.299 x 255 = 76.245, cut to 76.
  ConvertFloatGrayToImage(grey, back);
  EXPECT_EQ(back.GetPixelColor(0, 0).green, 76);   // 0.299 stretched, truncated
  EXPECT_EQ(back.GetPixelColor(2, 1).red, 255);
  EXPECT_EQ(back.GetPixelColor(0, 1).red, 0);

  FloatGrayImage empty_out;
  ConvertImageToFloatGray(tirn::Picture(), empty_out);
  EXPECT_EQ(empty_out.width, 0);
}

}  // namespace
