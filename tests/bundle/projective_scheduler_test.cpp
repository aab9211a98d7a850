// The projective scheduler (its passes, counter, large-error list and bounded loop) and the
// projective key-frame additions growing a noisy kit reconstruction.
#include "bundle/projective_scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "bundle/bundle_tunables.h"
#include "bundle/projective_adjustment.h"
#include "estimation/random15.h"
#include "support/capture_output.h"
#include "support/perturbed_scene.h"
#include "support/projective_scenes.h"
#include "support/scripted_random.h"
#include "tiny_scene.h"

namespace {

using tirn::test::CaptureStdout;
using tirn::test::TinyScene;

// The search restarts one character after each hit, so overlapping matches count too: "aa" is
// found twice in "aaa".
size_t CountOf(const std::string& text, const std::string& part) {
  size_t n = 0;
  for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1)) ++n;
  return n;
}

// The size test comes first because the subtraction is unsigned and would wrap for a text shorter
// than the ending.
bool EndsWith(const std::string& text, const std::string& end) {
  return text.size() >= end.size() && text.compare(text.size() - end.size(), end.size(), end) == 0;
}

// `frames` frames whose tracks link neighbours: six tracks for each pair in `pairs`.
struct LinkedFrames {
  TinyScene scene;
  std::vector<int32_t> keys;
  // Key ids equal frame indices here, so tests can name keys by frame number. Finish runs after
  // the last track has been added.
  LinkedFrames(int frames, const std::vector<std::vector<int>>& pairs) : scene(frames) {
    for (int f = 0; f < frames; ++f) keys.push_back(f);
    for (const std::vector<int>& pair : pairs)
      for (int i = 0; i < 6; ++i) scene.AddTrack(pair);
    scene.Finish();
  }
};

// Chain(5) gives {0,1}, {1,2}, {2,3}, {3,4}, so each frame shares tracks with its direct
// neighbours alone. Widening a variable set along such a chain therefore moves one frame at a
// time.
std::vector<std::vector<int>> Chain(int frames) {
  std::vector<std::vector<int>> pairs;
  for (int f = 0; f + 1 < frames; ++f) pairs.push_back({f, f + 1});
  return pairs;
}

class ProjectiveScheduler : public ::testing::Test {
 protected:
  // The tunables, with the accumulated error counter among them, outlive a single test. Resetting
  // on both sides keeps a counter left by one test from changing the number of passes in the next.
  void SetUp() override { tirn::ResetBundleTunablesForTest(); }
  void TearDown() override { tirn::ResetBundleTunablesForTest(); }
  int32_t& counter() { return tirn::BundleTunables().AccumulatedErrorProjective; }

  // `variables` is both input and output: the scheduler widens it in place, and the tests check
  // the resulting set as well as the returned printout.
  std::string Run(LinkedFrames& s, std::vector<int32_t>& variables) {
    return CaptureStdout(
        [&] { AccumulationProjectiveBundleAdjust(&s.scene.model, s.keys, variables, 20); });
  }
  // A draw that never triggers the random extra pass.
  tirn::testing::ScriptedRandom no_random_pass_{{tirn::kRandomMax}};
  // Must stay declared after no_random_pass_: members are built in order and destroyed in reverse,
  // so the script exists for as long as this scope refers to it.
  tirn::ScopedProcessRandom random_scope_{no_random_pass_};
};

TEST_F(ProjectiveScheduler, WithTwoKeysRunsTheGlobalAdjustmentAtOnce) {
  LinkedFrames s(2, {{0, 1}});
  std::vector<int32_t> variables = {1};
  const std::string out = Run(s, variables);
  // rfind with start position 0 can match at the very beginning only, which makes this a prefix
  // test.
  EXPECT_EQ(out.rfind("Projective GBA\npointNumber:12\n", 0), 0u) << out;
  EXPECT_TRUE(EndsWith(out, "after:0.0000000\n\nProjective GBA\n")) << out;
  EXPECT_EQ(out.find("Projective Local BA"), std::string::npos) << out;
}

TEST_F(ProjectiveScheduler, WithFewKeysWidensPassByPassUntilTheGlobalAdjustment) {
  LinkedFrames s(5, Chain(5));
  s.scene.Disturb(0.01, 0.02);
  std::vector<int32_t> variables = {4};
  const std::string out = Run(s, variables);
  // {4} -> {3, 4} -> {2, 3, 4} -> {1, 2, 3, 4}: three passes, then the global adjustment.
  EXPECT_EQ(CountOf(out, "Projective Local BA\n"), 3u) << out;
  EXPECT_NE(out.find("Variable Key Frames:\t2\t3\t4\t\n"), std::string::npos) << out;
  EXPECT_TRUE(EndsWith(out, "\nProjective GBA\n")) << out;
  EXPECT_EQ(out.find("Large error frames"), std::string::npos) << out;
  // Frame 0 stays out of the variable set even after the last widening, and the grown set is in
  // ascending order.
  EXPECT_EQ(variables, (std::vector<int32_t>{1, 2, 3, 4}));
  EXPECT_LT(s.scene.PixelRmse(s.keys, s.scene.model.linker->selected_tracks), 1e-4);
}

TEST_F(ProjectiveScheduler, APassThatWidensNothingGoesOnToTheGlobalAdjustment) {
  // Two groups that share no track: {0, 1} and {2, 3}.
  LinkedFrames s(4, {{0, 1}, {2, 3}});
  // Frame 3 shares tracks with frame 2 alone, so the set grows from {3} to {2, 3} and then has no
  // neighbour left to take in.
  std::vector<int32_t> variables = {3};
  const std::string out = Run(s, variables);
  EXPECT_EQ(CountOf(out, "Projective Local BA\n"), 2u) << out;
  EXPECT_NE(out.find("Variable key frames stopped growing, global adjustment!\n"),
            std::string::npos)
      << out;
  EXPECT_TRUE(EndsWith(out, "\nProjective GBA\n")) << out;
}

TEST_F(ProjectiveScheduler, OnALongKeyListListsLargeErrorFramesAndStops) {
  // Seven keys exceed the policy's small_key_count of 5, so the run ends with the large-error
  // list, where the five-key test above ends with the global adjustment.
  LinkedFrames s(7, Chain(7));
  // Frame 2 turned 0.02 rad: about 10 px off, above the 4 px reference and below the alarm.
  VideoFrame* off = s.scene.model.GetFrame(2);
  // The extra turn is multiplied onto the existing rotation while the translation is kept, so the
  // frame disagrees with its tracks without any point being moved.
  const tirn::Mat3 r = tirn::RotationFromEulerZYX(0.0, 0.02, 0.0) * off->GetRotation();
  off->SetPose(r, off->GetTranslation());
  // Starting from frame 6, one pass widens to {5, 6}. Frame 2 is outside that set, so the pass
  // cannot repair it and its error is still there to be reported.
  std::vector<int32_t> variables = {6};
  const std::string out = Run(s, variables);
  EXPECT_EQ(CountOf(out, "Projective Local BA\n"), 1u) << out;
  EXPECT_TRUE(EndsWith(out, "Large error frames: 2 \n")) << out;
  EXPECT_EQ(out.find("Alarm"), std::string::npos) << out;
  // The large-error frame is appended after the widened set, not sorted into it, so the order
  // matters in this comparison.
  EXPECT_EQ(variables, (std::vector<int32_t>{5, 6, 2}));
  EXPECT_EQ(counter(), 0);
}

TEST_F(ProjectiveScheduler, PrintsTheEmptyLargeErrorListAndSpendsAFullCounter) {
  LinkedFrames s(7, Chain(7));
  // 15 is the policy's accumulation_limit, so the counter is already full when the call begins.
  counter() = 15;
  std::vector<int32_t> variables = {6};
  const std::string out = Run(s, variables);
  // The full counter forces a second pass; the second ends with an empty list.
  EXPECT_EQ(CountOf(out, "Accumlated Projective BA!\n"), 1u) << out;
  EXPECT_EQ(CountOf(out, "Projective Local BA\n"), 2u) << out;
  EXPECT_TRUE(EndsWith(out, "Large error frames: \n")) << out;
  // Forcing the extra pass uses the counter up: it goes from 15 back to 0.
  EXPECT_EQ(counter(), 0);
}

TEST_F(ProjectiveScheduler, TheCounterGrowsByAtMostOnePerCall) {
  const std::vector<int32_t> keys = {0, 1};
  // A null model is enough because the test calls the policy's number rules and reads its
  // constants without running an adjustment.
  const tirn::AccumulationPolicy policy = tirn::MakeProjectiveAccumulationPolicy(nullptr, keys, 20);
  // The step lies at 1.0: 0.99 adds nothing and 1.0 adds one. 1e12 would not fit an int32_t, yet
  // it still adds one, and a NaN adds nothing.
  const std::pair<double, int32_t> cases[] = {
      {0.0, 0}, {0.99, 0}, {1.0, 1}, {250.0, 1}, {1e12, 1},
      {std::numeric_limits<double>::quiet_NaN(), 0},
  };
  for (const auto& [first_pass, increment] : cases) {
    EXPECT_EQ(policy.first_pass_increment(first_pass), increment) << first_pass;
  }
  // The policy must point at the live tunable, not at a copy, or the count would be lost between
  // calls.
  EXPECT_EQ(policy.counter, &counter());
  EXPECT_EQ(policy.accumulation_limit, 15);
  EXPECT_EQ(policy.small_key_count, 5);
  // A key frame whose RMSE is not a number never counts as a large-error frame.
  EXPECT_FALSE(policy.alarm_term(std::numeric_limits<double>::quiet_NaN(), 4.0).large);
  EXPECT_TRUE(policy.alarm_term(4.5, 4.0).large);
  EXPECT_EQ(policy.alarm_term(4.5, 4.0).sum, 4.5);
  // The comparison is strict: an error equal to the reference is not large.
  EXPECT_FALSE(policy.alarm_term(4.0, 4.0).large);
}

// A kit orbit of 24 frames with 1 px noise and tracks living 8 to 16 frames: the first three of
// eight key frames start from their projective cameras (scaled, perturbed by up to 1%) with the
// points they share; the other five are added one at a time.
TEST(AddKeyFrameProjective, GrowsThreeKeysToEightAtTheNoiseFloor) {
  using AddKey = void (*)(StructureMotion*, std::vector<int32_t>&, int32_t, int32_t);
  const std::pair<const char*, AddKey> routines[] = {
      {"direct", &AddKeyFrameProjectiveDirect},
      {"scheduled", &AddKeyFrameProjective},
  };
  for (const auto& [name, add_key] : routines) {
    SCOPED_TRACE(name);
    // This test has no fixture, so it resets the tunables itself, once per routine, to give both
    // the same start.
    tirn::ResetBundleTunablesForTest();
    tirn::kit::PerturbedSceneOptions options = tirn::kit::TrueStartOptions();
    options.frames = 24;
    options.tracks = 400;
    options.min_lifetime = 8;
    options.max_lifetime = 16;
    tirn::kit::PerturbedScene scene = tirn::kit::MakePerturbedScene(options);
    CameraMotion& model = *scene.model;
    const std::vector<int32_t> all_keys = tirn::kit::SpreadKeyFrames(24, 8);
    std::vector<int32_t> keys(all_keys.begin(), all_keys.begin() + 3);
    // A point needs two views to be determined, so tracks seen in fewer than two of the three
    // starting keys are taken out before the first adjustment.
    for (MatchSet* track : model.linker->all_tracks)
      if (track->CountObservedFrames(keys) < 2) track->ResetStatus();
    tirn::kit::ProjectiveStartOptions start;
    start.scales = tirn::kit::SpreadProjectiveScales();
    start.perturbation = 0.01;
    tirn::kit::MakeProjectiveStart(&model, keys, start, nullptr);
    CaptureStdout([&] {
      ProjectiveGlobalBundleAdjust(&model, keys, 20);
      // Each call appends its frame to `keys`, so five calls take the list from three to eight.
      for (size_t i = 3; i < all_keys.size(); ++i) add_key(&model, keys, all_keys[i], 20);
    });
    ASSERT_EQ(keys.size(), 8u);
    const tirn::kit::ProblemSize size = tirn::kit::GlobalProblemSize(model, keys, 0);
    const int n = static_cast<int>(keys.size());
    // The second argument counts free parameters: 12 per camera after the first and 3 per point,
    // less n + 3 that change no projection. The camera part is 11n - 15, which is 11 per camera
    // less the 15 of a projective frame; for n = 8 it is 84 - 11 = 73.
    const double floor = tirn::kit::NoiseFloorRmse(
        1.0, 12 * (n - 1) + 3 * size.tracks - (n + 3), size.observations);
    const double rmse = tirn::kit::KeyReprojectionRmse(model, keys);
    // The bound is two-sided, because an error well under the floor would be as wrong as one above
    // it.
    EXPECT_LT(std::fabs(rmse - floor), 0.05 * floor) << "rmse " << rmse << ", floor " << floor;
  }
}

}  // namespace
