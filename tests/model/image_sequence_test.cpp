// Image-sequence set-up: frame count from the range, step clamping and the track-length limit.
#include <gtest/gtest.h>

#include "model_fixture.h"

namespace {

TEST(ImageSequence, FrameCountComesFromFirstLastAndStep) {
  struct Case {
    int32_t first, last, step, frames, stored_step;
  };
  const Case cases[] = {{10, 19, 3, 4, 3}, {0, 9, 0, 10, 1}, {0, 9, -2, 10, 1}, {3, 3, 1, 1, 1}};
  for (const Case& c : cases) {
    CameraMotion m;
    EXPECT_TRUE(m.SetupImageSequence({"shot0001.png", c.first, c.last, c.step}));
    ASSERT_EQ(m.GetFrameCount(), c.frames) << c.first << ".." << c.last << "/" << c.step;
    EXPECT_EQ(m.sequence_pattern, "shot0001.png");
    EXPECT_EQ(m.first_frame, c.first);
    EXPECT_EQ(m.last_frame, c.last);
    EXPECT_EQ(m.frame_step, c.stored_step);
    EXPECT_EQ(m.GetFrame(0)->image_file_name, "shot0001.png");
    for (int32_t i = 0; i < c.frames; ++i) EXPECT_EQ(m.GetFrame(i)->frame_number, i);
  }
}

TEST(ImageSequence, EmptyRangeClearsFramesAndKeepsTheSequenceFields) {
  CameraMotion m;
  m.SetupImageSequence({"a001.png", 1, 20, 1});
  EXPECT_TRUE(m.SetupImageSequence({"b001.png", 5, 4, 1}));
  EXPECT_EQ(m.GetFrameCount(), 0);
  EXPECT_EQ(m.sequence_pattern, "a001.png");
  EXPECT_EQ(m.first_frame, 1);
  EXPECT_EQ(m.last_frame, 20);
  EXPECT_EQ(m.min_track_length, 0);
}

TEST(ImageSequence, ShortSequenceLowersTheMinimumTrackLength) {
  CameraMotion m;
  m.SetupImageSequence({"a001.png", 1, 10, 1});
  EXPECT_EQ(m.min_track_length, 10);
  CameraMotion longer;
  longer.SetupImageSequence({"a001.png", 1, 40, 1});
  EXPECT_EQ(longer.min_track_length, 15);
}

}  // namespace
