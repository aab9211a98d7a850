// Random shots: one seed gives one shot, and the draws keep to their ranges and mix every kind.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <set>

#include "support/random_shot.h"

namespace tirn::kit {
namespace {

// Uses EXPECT because ASSERT needs a function returning void. After a failed draw the test
// therefore goes on with whatever the shot holds, and the message names the seed.
RandomShot Draw(uint64_t seed, const RandomShotRanges& ranges = RandomShotRanges()) {
  RandomShot shot;
  std::string error;
  EXPECT_TRUE(DrawRandomShot(seed, ranges, &shot, &error)) << seed << ": " << error;
  return shot;
}

TEST(RandomShot, OneSeedGivesOneShot) {
  const RandomShot a = Draw(11), b = Draw(11), other = Draw(12);
  // Stops the test on unequal lengths, since the loop indexes both camera lists by the same frame
  // number.
  ASSERT_EQ(a.sequence.cameras.size(), b.sequence.cameras.size());
  for (size_t f = 0; f < a.sequence.cameras.size(); ++f) {
    EXPECT_EQ(a.sequence.cameras[f].K, b.sequence.cameras[f].K);
    EXPECT_EQ(a.sequence.cameras[f].R, b.sequence.cameras[f].R);
    EXPECT_EQ(a.sequence.cameras[f].t, b.sequence.cameras[f].t);
  }
  EXPECT_EQ(DescribeRandomShot(a), DescribeRandomShot(b));
  EXPECT_NE(DescribeRandomShot(a), DescribeRandomShot(other));
}

// The draws use the kit's own random numbers, so the shot of a seed is the same with every
// compiler and standard library; a change of these lines is a change of every sweep's shots.
TEST(RandomShot, SeedsDrawTheShotsTheyAlwaysDrew) {
  // The figures hang together: segments share their boundary frames, so 0-88, 88-157 and 157-212
  // cover 213 frames; the ramp is 1845.424 / 1203.346 = 1.534, or +53.4%; the height is 896 * 9 /
  // 16 = 504.
  EXPECT_EQ(DescribeRandomShot(Draw(15)),
            "seed: 15\n"
            "motion: walk, orbit, truck\n"
            "segments: walk frames 0-88 1.269 units; orbit frames 88-157 64.574 deg; truck frames "
            "157-212 2.937 units\n"
            "rotation only: no\n"
            "zoom: ramp +53.4%\n"
            "focal: 1203.346 px (first frame)\n"
            "focal range: 1203.346 to 1845.424 px\n"
            "frames: 213\n"
            "size: 896x504\n"
            "noise: 2.30 grey levels\n"
            "path length: 14.434461\n"
            "checks: 42 points in view or more, median step 9.93 px or less, draw 0\n");
}

// The tolerance is relative to b, the second argument: for a focal length of 1200 px it allows
// about 1.2e-6 px. With b zero only an exact match passes.
bool Near(double a, double b) { return std::fabs(a - b) <= 1e-9 * std::fabs(b); }

// Checks one shot against the ranges and limits; counts what it drew.
void CheckShot(const RandomShot& shot, const RandomShotRanges& ranges) {
  // Every failure below prints the whole description, including the seed needed to draw the shot
  // again.
  SCOPED_TRACE(DescribeRandomShot(shot));
  EXPECT_GE(shot.frames, ranges.min_frames);
  EXPECT_LE(shot.frames, ranges.max_frames);
  EXPECT_GE(shot.width, ranges.min_width);
  EXPECT_LE(shot.width, ranges.max_width);
  EXPECT_EQ(shot.width % 32, 0);
  // Cross-multiplied to stay in integers. A width divisible by 32 gives a whole, even height: 32 k
  // wide is 18 k high.
  EXPECT_EQ(shot.height * 16, shot.width * 9);
  EXPECT_GE(shot.noise_grey, RandomShotLimits::kMinNoiseGrey);
  EXPECT_LE(shot.noise_grey, RandomShotLimits::kMaxNoiseGrey);
  EXPECT_EQ(shot.sequence.render.noise_grey, shot.noise_grey);
  if (shot.zoom == ZoomKind::kNone) {
    EXPECT_EQ(shot.zoom_amount, 0.0);
  } else {
    // The amount carries a sign, negative for a zoom the other way, so the limits apply to its
    // size.
    EXPECT_GE(std::fabs(shot.zoom_amount), RandomShotLimits::kMinZoom);
    EXPECT_LE(std::fabs(shot.zoom_amount), RandomShotLimits::kMaxZoom);
  }
  const std::vector<Camera>& cameras = shot.sequence.cameras;
  // The checks below call front() and index by frame, which an empty or short list would not
  // survive. ASSERT leaves only this function; the calling loop carries on.
  ASSERT_EQ(static_cast<int>(cameras.size()), shot.frames);
  EXPECT_EQ(cameras.front().K(0, 0), shot.focal_px);
  double lowest = cameras.front().K(0, 0), highest = lowest, path = 0.0;
  for (size_t f = 0; f < cameras.size(); ++f) {
    const Camera& c = cameras[f];
    EXPECT_EQ(c.width, shot.width);
    EXPECT_EQ(c.K(1, 1), c.K(0, 0));
    // Pixel centres lie at whole coordinates, so the middle of an 896 px wide picture is 447.5,
    // not 448.
    EXPECT_EQ(c.K(0, 2), (shot.width - 1) * 0.5);
    // The factor leaves room for rounding when a focal length lands right on a limit.
    EXPECT_GE(c.K(0, 0), RandomShotLimits::kMinFocalWidths * shot.width * (1 - 1e-12));
    EXPECT_LE(c.K(0, 0), RandomShotLimits::kMaxFocalWidths * shot.width * (1 + 1e-12));
    lowest = std::min(lowest, c.K(0, 0));
    highest = std::max(highest, c.K(0, 0));
    // Sums the straight steps between neighbouring centres, so the path length is measured along
    // the frames, not along an ideal curve.
    if (f > 0) path += (c.Centre() - cameras[f - 1].Centre()).norm();
  }
  EXPECT_TRUE(Near(lowest, shot.focal_min_px));
  EXPECT_TRUE(Near(highest, shot.focal_max_px));
  if (shot.zoom == ZoomKind::kNone) EXPECT_EQ(lowest, highest);
  // A rotating camera keeps one centre; any other moves.
  if (shot.rotation_only) {
    // The stored length must be exactly zero, while the centres are recomputed from each frame's R
    // and t and may differ by rounding, hence the small tolerance on them.
    EXPECT_EQ(shot.path_length, 0.0);
    for (const Camera& c : cameras) EXPECT_LT((c.Centre() - cameras.front().Centre()).norm(), 1e-12);
  } else {
    EXPECT_DOUBLE_EQ(path, shot.path_length);
    EXPECT_GT(path, 0.0);
  }
  EXPECT_EQ(shot.rotation_only, shot.sequence.rotation_only);
  ASSERT_FALSE(shot.segments.empty());
  EXPECT_LE(static_cast<int>(shot.segments.size()), RandomShotLimits::kMaxSegments);
  EXPECT_EQ(shot.segments.front().first_frame, 0);
  EXPECT_EQ(shot.segments.back().last_frame, shot.frames - 1);
  // A shot counts as rotation only when every segment is a pan; a pan mixed with any other move
  // still has a moving centre.
  bool all_pans = true;
  for (size_t i = 0; i < shot.segments.size(); ++i) {
    all_pans = all_pans && shot.segments[i].kind == MoveKind::kPan;
    // Neighbouring segments share a frame, so no step between frames is left without a segment.
    if (i > 0) EXPECT_EQ(shot.segments[i].first_frame, shot.segments[i - 1].last_frame);
    EXPECT_LT(shot.segments[i].first_frame, shot.segments[i].last_frame);
  }
  EXPECT_EQ(shot.rotation_only, all_pans);
}

// Draws seeds without rendering them and prints how often each kind came up.
TEST(RandomShot, DrawsKeepToTheirRangesAndMixEveryKind) {
  const RandomShotRanges full;
  RandomShotRanges small;
  small.max_frames = 60;
  small.max_width = 480;
  std::map<std::string, int> seen;
  std::set<int> widths;
  int frames_low = 1000, frames_high = 0;
  for (uint64_t seed = 1; seed <= 120; ++seed) {
    // Every fourth seed uses the narrow ranges: 30 of the 120 shots. They are checked but not
    // counted, so the figures below describe the full ranges alone.
    const bool is_small = seed % 4 == 0;
    const RandomShot shot = Draw(seed, is_small ? small : full);
    CheckShot(shot, is_small ? small : full);
    if (is_small) continue;
    // Counts segments, so a shot with two walks adds two; the counters after it add one per shot.
    for (const MoveSegment& segment : shot.segments) ++seen[MoveKindName(segment.kind)];
    ++seen[shot.segments.size() == 1 ? "one kind" : "mixed"];
    ++seen[shot.rotation_only ? "rotation only" : "moving"];
    ++seen[shot.zoom == ZoomKind::kNone ? "no zoom" : shot.zoom == ZoomKind::kRamp ? "ramp" : "swing"];
    // Sorted by the first frame's focal length, whatever the zoom does later. A value equal to one
    // or two widths falls in the upper class.
    ++seen[shot.focal_px < shot.width ? "focal under 1 width" : shot.focal_px < 2 * shot.width
                                                                  ? "focal 1-2 widths"
                                                                  : "focal over 2 widths"];
    widths.insert(shot.width);
    frames_low = std::min(frames_low, shot.frames);
    frames_high = std::max(frames_high, shot.frames);
  }
  for (const auto& [what, count] : seen) std::printf("%-22s %3d\n", what.c_str(), count);
  std::printf("frames %d to %d, %zu widths\n", frames_low, frames_high, widths.size());
  for (const char* what : {"orbit", "truck", "dolly", "push", "walk", "pan", "one kind", "mixed",
                           "rotation only", "moving", "no zoom", "ramp", "swing", "focal under 1 width",
                           "focal 1-2 widths", "focal over 2 widths"}) {
    // Looking up a missing key inserts zero, so a kind that was never drawn fails here with its
    // name. The strings must match the keys counted above letter for letter.
    EXPECT_GE(seen[what], 3) << what;
  }
  EXPECT_LT(frames_low, 60);
  EXPECT_GT(frames_high, 200);
  EXPECT_GE(widths.size(), 12u);
}

// Two refusals: a minimum above the maximum (30 over 20), and a range that is in order but allows
// just one frame.
TEST(RandomShot, RefusesEmptyRanges) {
  RandomShot shot;
  std::string error;
  RandomShotRanges ranges;
  ranges.min_frames = 30;
  ranges.max_frames = 20;
  EXPECT_FALSE(DrawRandomShot(1, ranges, &shot, &error));
  EXPECT_FALSE(error.empty());
  ranges = RandomShotRanges();
  ranges.min_frames = ranges.max_frames = 1;
  EXPECT_FALSE(DrawRandomShot(1, ranges, &shot, &error));
}

}  // namespace
}  // namespace tirn::kit
