// Evenly spaced key frames over the sequence.
#include "solve/uniform_key_frames.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "model/camera_motion.h"
#include "support/capture_output.h"

namespace {

// Runs the selection on short sequences and expects the same key frames in the vector passed in,
// in the model and on the printed line. Window 15 steps by 15 / 2 = 7, which takes frames 0, 7 and
// 14; frame 19 is then added because no step lands on it.
TEST(SelectUniformKeyFrames, StepsHalfTheWindowAndEndOnTheLastFrame) {
  struct Case {
    const char* name;
    int frames;
    int window;
    std::vector<int32_t> keys;
    const char* printed;
  };
  const Case cases[] = {
      {"window 15", 20, 15, {0, 7, 14, 19}, "0\t7\t14\t19\t\n"},
      {"last frame on a step", 15, 15, {0, 7, 14}, "0\t7\t14\t\n"},
      // A window below 3 would step by 0 and never end: every frame is taken.
      {"window 2", 4, 2, {0, 1, 2, 3}, "0\t1\t2\t3\t\n"},
      {"one frame", 1, 15, {0}, "0\t\n"},
      {"no frames", 0, 15, {}, "\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    CameraMotion model;
    model.CreateFrames(c.frames);
    model.min_track_length = c.window;
    // Old entries here and in keys must be replaced, not appended to, even when there are no
    // frames.
    model.solve_key_frames = {99};
    std::vector<int32_t> keys = {5, 6};
    const std::string out =
        tirn::test::CaptureStdout([&] { SelectUniformKeyFrames(&model, keys); });
    EXPECT_EQ(keys, c.keys);
    EXPECT_EQ(model.solve_key_frames, c.keys);
    EXPECT_EQ(out, c.printed);
  }
}

}  // namespace
