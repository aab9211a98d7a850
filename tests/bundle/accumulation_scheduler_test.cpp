// The accumulation loop: error counters, alarm terms, texts per scheduler, random passes, the
// bounds on the number of passes; and the metric schedulers end to end.
#include "bundle/accumulation_scheduler.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "adjustment_output.h"
#include "bundle/bundle_tunables.h"
#include "estimation/random15.h"
#include "support/capture_output.h"
#include "support/perturbed_scene.h"
#include "support/scripted_random.h"
#include "tiny_scene.h"

namespace {

using tirn::AccumulationPolicy;
using tirn::FocalModel;
using tirn::test::CaptureStdout;
using tirn::test::TinyScene;
using tirn::testing::ScriptedRandom;

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();

TEST(AccumulationCounter, FirstPassIncrement) {
  const struct {
    double result, unit;
    int32_t added;
  } cases[] = {{0.99, 1.0, 0}, {1.0, 1.0, 1},  {2.4, 1.0, 2}, {2.99, 1.0, 2},
               {3.0, 1.0, 3},  {250.0, 1.0, 3}, {kNaN, 1.0, 0}, {INFINITY, 1.0, 3},
               {5.0, 2.0, 2},  {2.4, 0.5, 2}};  // a unit below 1 counts as 1
  for (const auto& row : cases)
    EXPECT_EQ(tirn::ErrorUnitIncrement(row.result, row.unit), row.added) << row.result;
}

TEST(AccumulationAlarm, MetricTerms) {
  const struct {
    double rmse, band;
    double sum;
    bool large;
  } cases[] = {{3.5, 1.0, std::pow(3.5 / 4.0, 6), false}, {5.0, 1.0, std::pow(5.0 / 4.0, 4), true},
               {4.0, 1.0, 0.0, false}, {3.2, 1.0, 0.0, false}, {3.0, 1.0, 0.0, false},
               {kNaN, 1.0, 0.0, false}, {3.5, 0.5, 0.5 * std::pow(3.5 / 4.0, 6), false},
               {5.0, 0.5, std::pow(5.0 / 4.0, 4), true}};
  for (const auto& row : cases) {
    const tirn::AlarmContribution term = tirn::MetricAlarmTerm(row.rmse, 4.0, row.band);
    EXPECT_NEAR(term.sum, row.sum, 1e-15) << row.rmse;
    EXPECT_EQ(term.large, row.large) << row.rmse;
  }
}

// Key frames 0 .. count-1 whose reprojection RMSE is set per frame: each sees one track whose
// feature lies `rmse` pixels off its projection (none for a frame whose RMSE is not a number).
struct KeyErrors {
  TinyScene scene;
  std::vector<int32_t> keys;
  KeyErrors(int count, const std::vector<double>& rmse) : scene(count) {
    for (int f = 0; f < count; ++f) {
      keys.push_back(f);
      const double r = f < static_cast<int>(rmse.size()) ? rmse[static_cast<size_t>(f)] : 1.0;
      if (std::isnan(r)) continue;
      MatchSet* track = scene.AddTrack({f});
      scene.model.GetFrame(f)->features.back().x += r;
      (void)track;
    }
  }
};

// A loop around scripted adjustments: each pass's result, and how the variable list grows.
struct ScriptedLoop {
  std::vector<double> results;
  std::vector<std::vector<int32_t>> rings;  // the variable list after each pass
  int passes = 0;
  int globals = 0;
  std::vector<int32_t> finished;
  int32_t counter = 0;

  AccumulationPolicy Policy(AccumulationPolicy policy) {
    policy.global = [this] {
      ++globals;
      return 0.5;
    };
    policy.hierarchy = [this](std::vector<int32_t>& v) {
      const size_t pass = static_cast<size_t>(passes++);
      v = rings[std::min(pass, rings.size() - 1)];
      return results[std::min(pass, results.size() - 1)];
    };
    policy.counter = &counter;
    policy.finish = [this](const std::vector<int32_t>& v) { finished = v; };
    return policy;
  }
};

class AccumulationLoop : public ::testing::Test {
 protected:
  void TearDown() override { tirn::ResetBundleTunablesForTest(); }

  // The policy of a metric scheduler, its adjustments replaced by the script.
  AccumulationPolicy MetricPolicy(FocalModel focal, KeyErrors& keys, ScriptedLoop& loop) {
    AccumulationPolicy policy;
    CaptureStdout([&] {
      policy = tirn::MakeMetricAccumulationPolicy(&keys.scene.model, &keys.keys, 20, focal);
    });
    return loop.Policy(policy);
  }

  std::string Run(KeyErrors& keys, std::vector<int32_t>& variables, const AccumulationPolicy& policy,
                  double* result = nullptr) {
    double value = 0.0;
    const std::string printed = CaptureStdout([&] {
      value = tirn::RunAccumulationLoop(keys.scene.model, keys.keys, variables, policy);
    });
    if (result) *result = value;
    return printed;
  }
};

TEST_F(AccumulationLoop, FewKeysPassUntilEveryKeyButTheFirstIsVariable) {
  KeyErrors keys(10, {});
  ScriptedLoop loop;
  loop.results = {9.0, 9.0, 9.0};
  loop.rings = {{8, 9}, {6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  ScriptedRandom draws({0});
  tirn::ScopedProcessRandom scope(draws);
  std::vector<int32_t> variables = {9};
  double result = 0.0;
  const std::string printed =
      Run(keys, variables, MetricPolicy(FocalModel::kKnown, keys, loop), &result);
  EXPECT_EQ(printed, "\nGBA\n");
  EXPECT_EQ(loop.passes, 3);
  EXPECT_EQ(loop.globals, 1);
  EXPECT_EQ(result, 0.5);
  EXPECT_EQ(draws.draws(), 0);
  EXPECT_EQ(loop.counter, 3);  // the first pass only
  EXPECT_EQ(loop.finished, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(AccumulationLoop, LongKeyListStopsAfterAQuietPass) {
  KeyErrors keys(11, {});  // every key frame at 1 px, below 0.8 ref
  ScriptedLoop loop;
  loop.results = {2.4};
  loop.rings = {{9, 10}};
  ScriptedRandom draws({32767});
  tirn::ScopedProcessRandom scope(draws);
  std::vector<int32_t> variables = {10};
  double result = 0.0;
  const std::string printed =
      Run(keys, variables, MetricPolicy(FocalModel::kKnown, keys, loop), &result);
  EXPECT_EQ(printed, "\n");
  EXPECT_EQ(loop.passes, 1);
  EXPECT_EQ(loop.counter, 2);
  EXPECT_EQ(result, 2.4);
  EXPECT_EQ(draws.draws(), 1);
  EXPECT_EQ(loop.finished, (std::vector<int32_t>{9, 10}));
}

TEST_F(AccumulationLoop, SpentBudgetForcesOnePassAndResets) {
  const struct {
    FocalModel focal;
    int32_t before;
    const char* message;
  } cases[] = {{FocalModel::kKnown, 60, "Accumulation BA!\n"},
               {FocalModel::kConstant, 60, "Accumulation BA!\n"},
               {FocalModel::kVariable, 15, "Accumlated BA!\n"}};
  for (const auto& row : cases) {
    KeyErrors keys(12, {});
    ScriptedLoop loop;
    loop.counter = row.before;
    loop.results = {4.0, 4.0};
    loop.rings = {{10, 11}, {9, 10, 11}};
    ScriptedRandom draws({32767});
    tirn::ScopedProcessRandom scope(draws);
    std::vector<int32_t> variables = {11};
    const std::string printed = Run(keys, variables, MetricPolicy(row.focal, keys, loop));
    EXPECT_EQ(printed.rfind(row.message, 0), 0u) << printed;
    EXPECT_EQ(loop.passes, 2);
    EXPECT_EQ(loop.counter, 0);
  }
  // One below the limit: no forced pass.
  KeyErrors keys(12, {});
  ScriptedLoop loop;
  loop.counter = 11;
  loop.results = {0.5};
  loop.rings = {{10, 11}};
  ScriptedRandom draws({32767});
  tirn::ScopedProcessRandom scope(draws);
  std::vector<int32_t> variables = {11};
  Run(keys, variables, MetricPolicy(FocalModel::kVariable, keys, loop));
  EXPECT_EQ(loop.passes, 1);
  EXPECT_EQ(loop.counter, 11);
}

TEST_F(AccumulationLoop, AlarmListsLargeErrorKeysOncePerScheduler) {
  // ref 4: keys 2, 3 and 5 above it (listed; (8/4)^4 = 16 each), key 4 in the band.
  const std::vector<double> rmse = {50.0, 1.0, 8.0, 8.0, 3.5, 8.0, 1.0, 1.0, 1.0, 1.0, 1.0, 1.0};
  const struct {
    FocalModel focal;
    std::string alarm;
    double band;
  } cases[] = {
      {FocalModel::kKnown, "Alarm: large error occurs:%f!\n", 1.0},
      {FocalModel::kConstant, "Alarm: large error occurs:%f\n", 1.0},
      {FocalModel::kVariable, "Alarm: large error occurs: %f!\n", 0.5},
  };
  for (const auto& row : cases) {
    KeyErrors keys(12, rmse);
    tirn::BundleTunables().HighRMSEThreshold = 4.0;
    ScriptedLoop loop;
    loop.results = {1.0};
    loop.rings = {{3, 10, 11}, {2, 3, 5, 9, 10, 11}};
    ScriptedRandom draws({32767});
    tirn::ScopedProcessRandom scope(draws);
    AccumulationPolicy policy = MetricPolicy(row.focal, keys, loop);
    policy.reference_rmse = 4.0;  // the mean-based references would be lower
    std::vector<int32_t> variables = {11};
    const std::string printed = Run(keys, variables, policy);
    const std::string alarm =
        tirn::test::Format(row.alarm.c_str(), 48.0 + row.band * std::pow(3.5 / 4.0, 6));
    // The first key frame is not examined; key 3 is variable already and not appended again.
    EXPECT_EQ(printed.rfind(alarm + "Large error frames: 2 3 5 \n", 0), 0u) << printed;
    // The errors stay: the alarm asks for passes until the variable keys stop growing.
    EXPECT_EQ(loop.passes, 3);
    EXPECT_EQ(loop.globals, 1);
  }
}

TEST_F(AccumulationLoop, LargeErrorKeysOfTheLastPassAreMarkedAtTheEnd) {
  KeyErrors keys(12, {1.0, 1.0, 1.0, 1.0, 5.0});  // one large-error key, no alarm
  ScriptedLoop loop;
  loop.results = {1.0};
  loop.rings = {{10, 11}};
  ScriptedRandom draws({32767});
  tirn::ScopedProcessRandom scope(draws);
  std::vector<int32_t> variables = {11};
  const std::string printed = Run(keys, variables, MetricPolicy(FocalModel::kKnown, keys, loop));
  EXPECT_EQ(printed, "Large error frames: 4 \n");
  EXPECT_EQ(loop.finished, (std::vector<int32_t>{10, 11, 4}));
  EXPECT_EQ(variables, loop.finished);
}

TEST_F(AccumulationLoop, ClosingLineWithoutLargeErrorKeysDependsOnTheScheduler) {
  for (FocalModel focal : {FocalModel::kKnown, FocalModel::kConstant, FocalModel::kVariable}) {
    KeyErrors keys(12, {});
    ScriptedLoop loop;
    loop.results = {1.0};
    loop.rings = {{10, 11}};
    ScriptedRandom draws({32767});
    tirn::ScopedProcessRandom scope(draws);
    std::vector<int32_t> variables = {11};
    EXPECT_EQ(Run(keys, variables, MetricPolicy(focal, keys, loop)),
              focal == FocalModel::kConstant ? "" : "\n");
  }
}

TEST_F(AccumulationLoop, ScriptedRandomDrawAddsAPass) {
  KeyErrors keys(12, {});
  ScriptedLoop loop;
  loop.results = {1.0};
  loop.rings = {{10, 11}, {9, 10, 11}};
  ScriptedRandom draws({491, 492});  // 491 / 32767 < 0.015 <= 492 / 32767
  tirn::ScopedProcessRandom scope(draws);
  std::vector<int32_t> variables = {11};
  const std::string printed = Run(keys, variables, MetricPolicy(FocalModel::kKnown, keys, loop));
  EXPECT_EQ(printed, "\nRandom BA!\n\n");
  EXPECT_EQ(loop.passes, 2);
  EXPECT_EQ(draws.draws(), 2);
}

TEST_F(AccumulationLoop, PassResultsThatAreNotNumbers) {
  KeyErrors keys(12, {});
  ScriptedLoop loop;
  loop.results = {kNaN};
  loop.rings = {{10, 11}};
  ScriptedRandom draws({32767});
  tirn::ScopedProcessRandom scope(draws);
  std::vector<int32_t> variables = {11};
  Run(keys, variables, MetricPolicy(FocalModel::kKnown, keys, loop));
  EXPECT_EQ(loop.counter, 0);
  EXPECT_EQ(loop.passes, 1);  // not above 5.0: the loop goes on to the alarm and the draw
}

TEST_F(AccumulationLoop, KeysWithoutPointsAndReferencesThatAreNotNumbers) {
  // Key 3 has no reconstructed observation: it adds nothing and is not listed; the mean over
  // the keys is then not a number and the mean-based references fall back to the threshold.
  KeyErrors keys(12, {1.0, 1.0, 1.0, kNaN, 5.0});
  tirn::BundleTunables().HighRMSEThreshold = 4.5;
  for (double factor : {2.0, 2.2})
    EXPECT_EQ(tirn::MeanBasedReferenceRmse(keys.scene.model, keys.keys, factor), 4.5);
  KeyErrors finite(4, {1.0, 2.0, 3.0, 2.0});
  EXPECT_NEAR(tirn::MeanBasedReferenceRmse(finite.scene.model, finite.keys, 2.0), 4.0, 1e-12);
  EXPECT_NEAR(tirn::MeanBasedReferenceRmse(finite.scene.model, finite.keys, 2.2), 4.4, 1e-12);
  ScriptedLoop loop;
  loop.results = {1.0};
  loop.rings = {{10, 11}};
  ScriptedRandom draws({32767});
  tirn::ScopedProcessRandom scope(draws);
  std::vector<int32_t> variables = {11};
  std::string printed;
  printed = CaptureStdout([&] {
    AccumulationPolicy policy =
        tirn::MakeMetricAccumulationPolicy(&keys.scene.model, &keys.keys, 20, FocalModel::kConstant);
    policy = loop.Policy(policy);
    tirn::RunAccumulationLoop(keys.scene.model, keys.keys, variables, policy);
  });
  EXPECT_EQ(printed, "high_rmse:4.500000\nLarge error frames: 4 \n");
}

TEST_F(AccumulationLoop, NoAlarmWhenTheReferenceIsNotPositive) {
  KeyErrors keys(12, {1.0, 30.0, 30.0, 30.0});
  tirn::BundleTunables().HighRMSEThreshold = 0.0;
  ScriptedLoop loop;
  loop.results = {1.0};
  loop.rings = {{10, 11}};
  ScriptedRandom draws({32767});
  tirn::ScopedProcessRandom scope(draws);
  std::vector<int32_t> variables = {11};
  EXPECT_EQ(Run(keys, variables, MetricPolicy(FocalModel::kKnown, keys, loop)), "");
  EXPECT_EQ(loop.passes, 1);
}

TEST_F(AccumulationLoop, APassThatDoesNotWidenTheVariableKeysEndsWithTheGlobalAdjustment) {
  // Key 5 shares no track with the others: the ring stays {5} and the loop would never end.
  KeyErrors keys(6, {});
  ScriptedLoop loop;
  loop.results = {1.0};
  loop.rings = {{5}};
  std::vector<int32_t> variables = {5};
  const std::string printed = Run(keys, variables, MetricPolicy(FocalModel::kKnown, keys, loop));
  EXPECT_EQ(printed, "Variable key frames stopped growing, global adjustment!\n\nGBA\n");
  EXPECT_EQ(loop.passes, 1);
  EXPECT_EQ(loop.globals, 1);
  EXPECT_EQ(loop.finished, (std::vector<int32_t>{5}));
}

TEST_F(AccumulationLoop, PassesAreBoundedByTheKeyCount) {
  // A ring that grows without bound (never covering the key list) stops after |keys| + 10.
  KeyErrors keys(3, {});
  ScriptedLoop loop;
  loop.results = {1.0};
  for (int32_t n = 1; n <= 20; ++n) {
    std::vector<int32_t> ring;
    for (int32_t k = 0; k < n + 2; ++k) ring.push_back(100 + k);
    loop.rings.push_back(ring);
  }
  std::vector<int32_t> variables = {2};
  const std::string printed = Run(keys, variables, MetricPolicy(FocalModel::kKnown, keys, loop));
  EXPECT_EQ(loop.passes, 13);
  EXPECT_EQ(loop.globals, 1);
  EXPECT_NE(printed.find("Pass limit 13 reached, global adjustment!\n\nGBA\n"), std::string::npos);
}

TEST_F(AccumulationLoop, CountersLiveAcrossCalls) {
  // The schedulers' counters belong to the process: two calls add up.
  for (int call = 0; call < 2; ++call) {
    KeyErrors keys(12, {});
    ScriptedLoop loop;
    loop.results = {2.4};
    loop.rings = {{10, 11}};
    ScriptedRandom draws({32767});
    tirn::ScopedProcessRandom scope(draws);
    AccumulationPolicy policy = MetricPolicy(FocalModel::kConstant, keys, loop);
    policy.counter = &tirn::BundleTunables().AccumulatedErrorFocalConstant;
    std::vector<int32_t> variables = {11};
    Run(keys, variables, policy);
  }
  EXPECT_EQ(tirn::BundleTunables().AccumulatedErrorFocalConstant, 4);
  EXPECT_EQ(tirn::BundleTunables().AccumulatedErrorFocalKnown, 0);
}

// The focal-known scheduler on 10 key frames of a kit scene: hierarchical passes spread from the
// last key until every key but the first is variable, then one global adjustment.
TEST_F(AccumulationLoop, KnownSchedulerEndToEnd) {
  tirn::kit::PerturbedSceneOptions options;
  options.angle_sigma_deg = 0.0;
  options.translation_fraction = 0.0;
  options.point_fraction = 0.0;
  tirn::kit::PerturbedScene scene = tirn::kit::MakePerturbedScene(options);
  std::vector<int32_t> keys;
  for (int32_t f = 0; f < 20; f += 2) keys.push_back(f);
  std::vector<int32_t> variables = {18};
  double result = 0.0;
  const std::string printed = CaptureStdout([&] {
    result = AccumulationBundleAdjustFocalKnown(scene.model.get(), &keys, &variables, 20);
  });
  size_t passes = 0;
  for (size_t at = printed.find("LBA_focal known!"); at != std::string::npos;
       at = printed.find("LBA_focal known!", at + 1))
    ++passes;
  EXPECT_GE(passes, 1u);
  EXPECT_LE(passes, 9u);
  const size_t global = printed.find("\nGBA\nBA:focal known!\n");
  ASSERT_NE(global, std::string::npos);
  EXPECT_EQ(printed.find("LBA_focal known!", global), std::string::npos);
  EXPECT_EQ(variables, std::vector<int32_t>(keys.begin() + 1, keys.end()));
  EXPECT_LT(result, 1.5);
  // The end: every final variable key is marked in order, then outliers are restored once.
  const std::vector<int> marked = tirn::test::MarkedFrames(tirn::test::DriverLines(printed.substr(
      printed.find("after:", global))));
  EXPECT_EQ(std::vector<int>(marked.end() - 9, marked.end()), (std::vector<int>{2, 4, 6, 8, 10, 12, 14, 16, 18}));
}

TEST_F(AccumulationLoop, DisconnectedKeyEndsTheSchedulers) {
  for (FocalModel focal : {FocalModel::kKnown, FocalModel::kConstant, FocalModel::kVariable}) {
    TinyScene scene(4);
    for (int i = 0; i < 10; ++i) scene.AddTrack({0, 1, 2});
    scene.AddTrack({3});
    scene.Finish();
    const std::vector<int32_t> keys = {0, 1, 2, 3};
    std::vector<int32_t> variables = {3};
    const std::string printed = CaptureStdout([&] {
      if (focal == FocalModel::kKnown)
        AccumulationBundleAdjustFocalKnown(&scene.model, &keys, &variables, 10);
      if (focal == FocalModel::kConstant)
        AccumulationBundleAdjustFocalConstant(&scene.model, &keys, &variables, 10);
      if (focal == FocalModel::kVariable)
        AccumulationBundleAdjustFocalVariable(&scene.model, &keys, &variables, 10);
    });
    EXPECT_NE(printed.find("Variable key frames stopped growing, global adjustment!\n\nGBA\n"),
              std::string::npos)
        << printed;
  }
}

}  // namespace
