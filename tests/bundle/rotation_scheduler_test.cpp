// The rotating-camera scheduler and key-frame addition on kit pan frames: the loop's settings and
// counters per intrinsic model, the passes it runs on short and long key lists, its end on a key
// frame that shares no track, the neighbour a new frame takes its focal length from, and a
// reconstruction grown from five to fifteen key frames.
#include "bundle/rotation_scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <regex>
#include <string>
#include <vector>

#include "adjustment_output.h"
#include "bundle/bundle_tunables.h"
#include "bundle/rotation_adjustment.h"
#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/capture_output.h"
#include "support/perturbed_scene.h"
#include "support/rotation_scene.h"
#include "support/scripted_random.h"

namespace {

using tirn::FocalModel;
using tirn::Mat3;
using tirn::test::CaptureStdout;

// Every test starts from fresh tunables and counters and draws from a generator of its own.
class RotationScheduler : public ::testing::Test {
 protected:
  void SetUp() override { tirn::ResetBundleTunablesForTest(); }
  // The tests change thresholds and raise counters in state shared through BundleTunables(), so a
  // second reset here keeps those values from reaching a later test in the same process.
  void TearDown() override { tirn::ResetBundleTunablesForTest(); }

 private:
  // Must stay declared before scoped_, which is built from it: members are constructed in
  // declaration order and destroyed in reverse, so the generator outlives the object that uses it.
  tirn::Random15 random_{13};
  tirn::ScopedProcessRandom scoped_{random_};
};

struct SchedulerPan {
  CameraMotion model;
  tirn::kit::RotationScene scene;
  VideoFrame& frame(int32_t number) { return *model.GetFrame(number); }
};

// Returns void because ASSERT_TRUE only compiles in a function that does. The 1.0 px noise set
// here is also the figure the last test hands to NoiseFloorRmse, so the two have to change
// together.
void MakeSchedulerPan(SchedulerPan* pan, int frames = 12) {
  tirn::kit::RotationSceneOptions options;
  options.frames = frames;
  options.noise_px = 1.0;
  options.seed = 41;
  std::string error;
  ASSERT_TRUE(tirn::kit::MakeRotationModel(options, &pan->model, &pan->scene, &error)) << error;
}

// The titles of the adjustments and the scheduler's own lines, in the order printed.
std::vector<std::string> SchedulerEvents(const std::string& out) {
  std::vector<std::string> events;
  // Group 1 spans the whole pattern, so an event keeps its newlines. Matches cannot share a
  // character: once a title has used up its closing newline, "\nGBA\n" needs another newline in
  // front of it to be found.
  const std::regex event("(Rotation L?BA: focal [A-Za-z]+!\n|\nGBA\n|Random BA!\n|"
                         "Variable key frames stopped growing, global adjustment!\n)");
  for (auto it = std::sregex_iterator(out.begin(), out.end(), event); it != std::sregex_iterator();
       ++it)
    events.push_back((*it)[1]);
  return events;
}

TEST_F(RotationScheduler, EachModelRunsTheKnownFocalLoopWithItsOwnCounter) {
  tirn::BundleAdjustmentTunables& tunables = tirn::BundleTunables();
  tunables.HighRMSEThreshold.store(3.0);
  const struct {
    FocalModel focal;
    int32_t* counter;
  } models[] = {{FocalModel::kKnown, &tunables.AccumulatedErrorRotationFocalKnown},
                {FocalModel::kConstant, &tunables.AccumulatedErrorRotationFocalConstant},
                {FocalModel::kVariable, &tunables.AccumulatedErrorRotationFocalVariable}};
  CameraMotion model;
  const std::vector<int32_t> keys = {0};
  for (const auto& m : models) {
    SCOPED_TRACE(static_cast<int>(m.focal));
    std::string out;
    tirn::AccumulationPolicy policy;
    out = CaptureStdout(
        [&] { policy = tirn::MakeRotationAccumulationPolicy(&model, &keys, 20, m.focal); });
    EXPECT_EQ(out, "");  // no reference line: the reference is the threshold itself
    // Compares addresses, not values: the counters could hold equal numbers, and only the address
    // shows that each model feeds its own.
    EXPECT_EQ(policy.counter, m.counter);
    EXPECT_EQ(policy.reference_rmse, 3.0);
    EXPECT_EQ(policy.accumulation_limit, 60);
    EXPECT_STREQ(policy.accumulation_message, "Accumulation BA!\n");
    EXPECT_STREQ(policy.alarm_format, "Alarm: large error occurs:%f!\n");
    EXPECT_TRUE(policy.newline_without_list);
    // The rows fit truncation with a ceiling of 3: 0.9 gives 0, 2.7 gives 2 rather than 3, and 7.9
    // gives 3 rather than 7.
    const struct {
      double result;
      int32_t added;
    } increments[] = {{0.9, 0}, {2.7, 2}, {7.9, 3}};
    for (const auto& row : increments) EXPECT_EQ(policy.first_pass_increment(row.result), row.added);
    // Measured against 4.0, an error of 3.5 gives 0.875^6, about 0.449, and 5.0 gives 1.25^4,
    // about 2.441, the one row flagged as large. Exactly 4.0 adds nothing and is not large, and
    // 3.2 lies too far below to count.
    const struct {
      double rmse, sum;
      bool large;
    } alarms[] = {{3.5, std::pow(3.5 / 4.0, 6), false},
                  {5.0, std::pow(5.0 / 4.0, 4), true},
                  {4.0, 0.0, false},
                  {3.2, 0.0, false}};
    for (const auto& row : alarms) {
      const tirn::AlarmContribution term = policy.alarm_term(row.rmse, 4.0);
      EXPECT_NEAR(term.sum, row.sum, 1e-15) << row.rmse;
      EXPECT_EQ(term.large, row.large) << row.rmse;
    }
  }
}

TEST_F(RotationScheduler, AShortKeyListWidensUntilTheGlobalAdjustment) {
  // Keys 0, 4, 8 after adding 8: the hierarchical pass reaches 4 through shared tracks, then the
  // global adjustment runs and the scheduler ends; the first pass alone feeds the counter.
  SchedulerPan pan;
  MakeSchedulerPan(&pan);
  const std::vector<int32_t> keys = {0, 4, 8};
  // Read and rewritten by the call: it goes in holding just the new key and comes out widened to
  // {4, 8}, while key 0 stays out.
  std::vector<int32_t> variables = {8};
  double result = 0.0;
  const std::string out = CaptureStdout([&] {
    result = RotationAccumulationBundleAdjustFocalKnown(&pan.model, &keys, &variables, 20);
  });
  EXPECT_EQ(SchedulerEvents(out),
            (std::vector<std::string>{"Rotation LBA: focal known!\n", "\nGBA\n",
                                      "Rotation BA: focal known!\n"}));
  EXPECT_EQ(variables, (std::vector<int32_t>{4, 8}));
  EXPECT_EQ(tirn::test::MarkedFrames(tirn::test::DriverLines(out)), (std::vector<int>{4, 8}));
  EXPECT_EQ(out.find("Make "), std::string::npos);  // no outlier track is restored
  EXPECT_GT(result, 1.0);
  EXPECT_LT(result, 2.0);
  // A first pass with an error from 1 up to 2 adds 1 when truncated. The counter checked next is a
  // separate one, which a rotation run must leave at zero.
  EXPECT_EQ(tirn::BundleTunables().AccumulatedErrorRotationFocalKnown, 1);
  EXPECT_EQ(tirn::BundleTunables().AccumulatedErrorFocalKnown, 0);
}

TEST_F(RotationScheduler, ALongKeyListStopsEarlyUnlessTheDrawAsksForAnotherPass) {
  SchedulerPan pan;
  MakeSchedulerPan(&pan);
  std::vector<int32_t> keys;
  for (int32_t f = 0; f < 12; ++f) keys.push_back(f);
  // Frame 11 shares tracks with frames 6 to 10 only, so the first ring does not cover the list.
  for (MatchSet* track : pan.model.linker->all_tracks)
    if (track->GetFeatureIndex(11) != -1 && track->CountObservedFrames({1, 2, 3, 4, 5}) > 0)
      track->ResetStatus();
  std::vector<int32_t> variables = {11};
  // One value is drawn after each local pass. The first, 0, asks for another pass and so prints
  // "Random BA!"; the second, 32767, lets the loop end. A draw added anywhere else would shift
  // this script and change the count checked below.
  tirn::testing::ScriptedRandom random({0, 32767});
  tirn::ScopedProcessRandom scoped(random);
  const std::string out = CaptureStdout([&] {
    RotationAccumulationBundleAdjustFocalConstant(&pan.model, &keys, &variables, 20);
  });
  EXPECT_EQ(SchedulerEvents(out),
            (std::vector<std::string>{"Rotation LBA: focal constant!\n", "Random BA!\n",
                                      "Rotation LBA: focal constant!\n"}));
  EXPECT_EQ(random.draws(), 2);
  // Two local passes ran, yet the counter stands at 1, because only the first pass feeds it.
  EXPECT_EQ(tirn::BundleTunables().AccumulatedErrorRotationFocalConstant, 1);
}

TEST_F(RotationScheduler, AKeyFrameThatSharesNoTrackEndsInTheGlobalAdjustment) {
  SchedulerPan pan;
  MakeSchedulerPan(&pan);
  // Resetting every track seen in frame 11 leaves that key with nothing in common with keys 0, 4
  // and 8, so the variable set cannot grow beyond {11}.
  for (MatchSet* track : pan.model.linker->all_tracks)
    if (track->GetFeatureIndex(11) != -1) track->ResetStatus();
  const std::vector<int32_t> keys = {0, 4, 8, 11};
  std::vector<int32_t> variables = {11};
  const std::string out = CaptureStdout([&] {
    RotationAccumulationBundleAdjustFocalVariable(&pan.model, &keys, &variables, 20);
  });
  EXPECT_EQ(SchedulerEvents(out),
            (std::vector<std::string>{"Rotation LBA: focal Var!\n",
                                      "Variable key frames stopped growing, global adjustment!\n",
                                      "\nGBA\n", "Rotation BA: focal Var!\n"}));
}

TEST_F(RotationScheduler, AVariableFocalKeyTakesItsIntrinsicsFromTheNextKeyElseThePrevious) {
  // With keys 0, 4 and 8, frame 6 takes from 8 and frame 2 from 4, the next key in each case.
  // Frame 10 has no later key and falls back to 8.
  const struct {
    int32_t frame;
    int32_t source;
  } cases[] = {{6, 8}, {10, 8}, {2, 4}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.frame);
    SchedulerPan pan;
    MakeSchedulerPan(&pan);
    // The two candidate sources get different scales, so that taking the focal length from the
    // wrong neighbour can show up in the copied matrix.
    pan.frame(4).focal_scale = 1.02;
    pan.frame(8).focal_scale = 0.97;
    const Mat3 expected = pan.frame(c.source).GetIntrinsicMatrix();
    std::vector<int32_t> keys = {0, 4, 8};
    CaptureStdout([&] { RotationAddKeyFrameFocalVariable(&pan.model, &keys, c.frame, 20); });
    EXPECT_EQ(pan.frame(c.frame).K, expected);
    // The new key goes to the end of the list, not to its sorted place: adding 6 gives {0, 4, 8,
    // 6}. Code that reads the list afterwards cannot rely on ascending order.
    EXPECT_EQ(keys, (std::vector<int32_t>{0, 4, 8, c.frame}));
  }
}

TEST_F(RotationScheduler, AVariableFocalKeyWithoutAnyKeyKeepsItsOwnIntrinsics) {
  SchedulerPan pan;
  MakeSchedulerPan(&pan);
  const Mat3 own = pan.frame(5).K;
  std::vector<int32_t> keys;
  double result = 0.0;
  const std::string out = CaptureStdout(
      [&] { result = RotationAddKeyFrameFocalVariable(&pan.model, &keys, 5, 20); });
  EXPECT_EQ(pan.frame(5).K, own);
  EXPECT_EQ(keys, (std::vector<int32_t>{5}));
  EXPECT_TRUE(std::isnan(result));
  // Searching backwards from position 0 can only match at the very start, so this checks that the
  // notice is the first thing printed.
  EXPECT_EQ(out.rfind("no:5: no key frame to take the focal length from, the frame keeps its own\n", 0),
            0u)
      << out;
}

TEST_F(RotationScheduler, DirectAdditionsRunOneAdjustmentOfTheirModel) {
  const struct {
    double (*add)(StructureMotion*, std::vector<int32_t>*, int32_t, int32_t, bool);
    bool local;
    const char* title;
  } cases[] = {{RotationAddKeyFrameFocalKnownDirect, false, "Rotation BA: focal known!\n"},
               {RotationAddKeyFrameFocalKnownDirect, true, "Local Rotation BA: focal known!\n"},
               {RotationAddKeyFrameFocalConstantDirect, false, "Rotation BA: focal constant!\n"},
               {RotationAddKeyFrameFocalConstantDirect, true, "Local Rotation BA: focal known!\n"},
               {RotationAddKeyFrameFocalVariableDirect, false, "Rotation BA: focal Var!\n"},
               {RotationAddKeyFrameFocalVariableDirect, true, "Local Rotation BA: focal Var!\n"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.title);
    SchedulerPan pan;
    MakeSchedulerPan(&pan);
    std::vector<int32_t> keys = {0, 4};
    const std::string out = CaptureStdout([&] { c.add(&pan.model, &keys, 8, 10, c.local); });
    EXPECT_EQ(keys, (std::vector<int32_t>{0, 4, 8}));
    // The optional "Local " keeps local and full runs apart, and "L?BA" also catches a
    // hierarchical pass. Since the whole list is compared with a single title, a second adjustment
    // of either kind fails the row.
    const std::regex titles("(Local )?Rotation L?BA: focal [A-Za-z]+!\n");
    std::vector<std::string> seen;
    for (auto it = std::sregex_iterator(out.begin(), out.end(), titles);
         it != std::sregex_iterator(); ++it)
      seen.push_back(it->str());
    EXPECT_EQ(seen, std::vector<std::string>{c.title});
  }
}

TEST_F(RotationScheduler, GrowingFromFiveToFifteenKeysStaysOnTheNoiseFloor) {
  // The rotation phase of the solve: five keys adjusted together, then ten more added one by
  // one, each with only the rays of the keys placed before it.
  SchedulerPan pan;
  MakeSchedulerPan(&pan, 15);
  std::vector<int32_t> keys = {0, 3, 6, 9, 12};
  std::vector<int32_t> added = {1, 2, 4, 5, 7, 8, 10, 11, 13, 14};
  // Has to run while keys still holds just the five starting frames, because the additions below
  // append to the same list.
  for (MatchSet* track : pan.model.linker->all_tracks)
    if (track->CountObservedFrames(keys) < 2) track->ResetStatus();
  // Wipes the rotations the scene came with, so each added frame's final rotation has to come from
  // the addition itself.
  for (int32_t frame : added) pan.frame(frame).SetRotation(Mat3::Identity());
  tirn::kit::DisturbRotations(&pan.model, keys, 0.3, 0.002, 3);
  CaptureStdout([&] {
    RotationGlobalBundleAdjustFocalKnown(&pan.model, keys, 10);
    for (int32_t frame : added) RotationAddKeyFrameFocalKnown(&pan.model, &keys, frame, 20);
  });
  ASSERT_EQ(keys.size(), 15u);
  const tirn::kit::KeyFit fit = tirn::kit::MeasureRotationFit(pan.model, keys);
  // Three rotation parameters for 14 of the 15 keys, one key being held as the reference, and two
  // for each ray direction. With 200 tracks that makes 42 + 400 = 442.
  const int parameters = 3 * 14 + 2 * fit.tracks;
  // The bound works both ways: a ratio well below 1 would be as wrong as one well above it.
  EXPECT_NEAR(fit.rmse_px / tirn::kit::NoiseFloorRmse(1.0, parameters, fit.observations), 1.0,
              0.05);
  double largest = 0.0;
  // Each key serves as a frame number, not as a position in the list, which is in order of
  // addition. The rotations are compared without aligning the two sets first, so a common drift of
  // all keys would count as error.
  for (int32_t key : keys)
    largest = std::max(largest, tirn::kit::RotationErrorDeg(pan.frame(key).GetRotation(),
                                                            pan.scene.rotations[static_cast<size_t>(key)]));
  EXPECT_LT(largest, 0.1);
}

}  // namespace
