// Tests of the feature trail walk through linked frames.
#include "model/track_trail.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

#include "model/camera_frame.h"

namespace {

// Frames whose feature `slot` is linked to the same slot of the neighbouring frames.
struct LinkedFrames {
  explicit LinkedFrames(int count, int slot = 1) {
    for (int f = 0; f < count; ++f) {
      auto frame = std::make_unique<CameraFrame>(nullptr);
      frame->height = 100;
      frame->features.resize(slot + 1);
      FeaturePoint& p = frame->features[slot];
      p.x = 10.0 + f;
      p.y = 20.0 + 2 * f;
      p.previous = f > 0 ? slot : -1;
      p.next = f + 1 < count ? slot : -1;
      raw.push_back(frame.get());
      owned.push_back(std::move(frame));
    }
  }
  std::vector<int> TrailFrames(const std::vector<tirn::Vec2>& trail) const {
    std::vector<int> frames;
    for (const tirn::Vec2& p : trail) frames.push_back(static_cast<int>(std::lround(p.x() / 2.0 - 10.0)));
    return frames;
  }
  std::vector<std::unique_ptr<CameraFrame>> owned;
  std::vector<VideoFrame*> raw;
};

std::vector<int> Range(int first, int last) {
  std::vector<int> v;
  for (int f = first; f <= last; ++f) v.push_back(f);
  return v;
}

TEST(TrackTrail, AlternatesBackAndForthForTenStepsAfterTheFirstTwo) {
  LinkedFrames frames(30);
  const std::vector<tirn::Vec2> trail = BuildTrackTrail(frames.raw, 15, 1, 2.0);
  std::vector<int> expected = Range(9, 14);
  for (int f : Range(16, 21)) expected.push_back(f);
  EXPECT_EQ(frames.TrailFrames(trail), expected);
  // Positions are scaled and counted from the bottom row of their frame.
  EXPECT_EQ(trail.front(), tirn::Vec2(2.0 * 19, 2.0 * (99 - 38)));
}

TEST(TrackTrail, StopsAtTheWalkBoundsAndAtLinksThatDoNotLinkBack) {
  struct Case {
    const char* name;
    int start;
    int broken;  // frame whose feature loses its links back, or -1
    std::vector<int> expected;
  };
  std::vector<int> near_start = {1, 2};
  for (int f : Range(4, 13)) near_start.push_back(f);
  std::vector<int> broken_back = {13, 14};
  for (int f : Range(16, 25)) broken_back.push_back(f);
  const Case cases[] = {
      {"starting next to the first frames", 3, -1, near_start},
      {"starting on frame 1 the walk never steps back", 1, -1, Range(2, 12)},
      {"a feature that does not link back ends the backward walk", 15, 12, broken_back},
      {"starting on the last frame the walk only goes back", 29, -1, Range(18, 28)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    LinkedFrames frames(30, 0);  // feature index 0 links like any other
    if (c.broken >= 0) frames.owned[c.broken]->features[0].next = -1;
    EXPECT_EQ(frames.TrailFrames(BuildTrackTrail(frames.raw, c.start, 0, 2.0)), c.expected);
  }
}

TEST(TrackTrail, IsEmptyWithoutAPreviousLinkOrAFeature) {
  LinkedFrames frames(10);
  EXPECT_TRUE(BuildTrackTrail(frames.raw, 0, 1, 1.0).empty());  // the first frame links back to nothing
  EXPECT_TRUE(BuildTrackTrail(frames.raw, 5, 7, 1.0).empty());
  EXPECT_TRUE(BuildTrackTrail(frames.raw, 12, 1, 1.0).empty());
}

}  // namespace
