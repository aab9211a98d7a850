// The accumulation loop: error counters, alarm terms, texts per scheduler, random passes, the
// bounds on the number of passes; and the metric schedulers end to end.
#include "bundle/accumulation_scheduler.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <functional>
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
      scene.AddTrack({f});
      scene.model.GetFrame(f)->features.back().x += r;
    }
  }
};

// One call of the loop around scripted adjustments: each pass's result and the variable list it
// leaves, the key frames' errors, the random draws.
struct Script {
  int keys = 12;
  std::vector<double> rmse;  // per key frame (1 px where not given)
  FocalModel focal = FocalModel::kKnown;
  std::vector<double> results = {1.0};
  std::vector<std::vector<int32_t>> rings = {{10, 11}};
  std::vector<int> draws = {32767};
  std::vector<int32_t> variables = {11};
  int32_t counter = 0;
  std::function<void(AccumulationPolicy&)> change_policy;
};

struct Outcome {
  std::string printed;
  double result = 0.0;
  int passes = 0;
  int globals = 0;
  int draws = 0;
  int32_t counter = 0;
  std::vector<int32_t> variables;
  std::vector<int32_t> finished;
};

// The policy of the script's metric scheduler with its adjustments, counter and end replaced.
Outcome RunScript(const Script& script) {
  KeyErrors keys(script.keys, script.rmse);
  Outcome outcome;
  outcome.counter = script.counter;
  outcome.variables = script.variables;
  AccumulationPolicy policy;
  CaptureStdout([&] {
    policy = tirn::MakeMetricAccumulationPolicy(&keys.scene.model, &keys.keys, 20, script.focal);
  });
  policy.global = [&] {
    ++outcome.globals;
    return 0.5;
  };
  policy.hierarchy = [&](std::vector<int32_t>& v) {
    const size_t pass = static_cast<size_t>(outcome.passes++);
    v = script.rings[std::min(pass, script.rings.size() - 1)];
    return script.results[std::min(pass, script.results.size() - 1)];
  };
  policy.counter = &outcome.counter;
  policy.finish = [&](const std::vector<int32_t>& v) { outcome.finished = v; };
  if (script.change_policy) script.change_policy(policy);
  ScriptedRandom draws(script.draws);
  tirn::ScopedProcessRandom scope(draws);
  outcome.printed = CaptureStdout([&] {
    outcome.result =
        tirn::RunAccumulationLoop(keys.scene.model, keys.keys, outcome.variables, policy);
  });
  outcome.draws = draws.draws();
  return outcome;
}

class AccumulationLoop : public ::testing::Test {
 protected:
  void TearDown() override { tirn::ResetBundleTunablesForTest(); }
};

TEST_F(AccumulationLoop, FewKeysPassUntilEveryKeyButTheFirstIsVariable) {
  Script script;
  script.keys = 10;
  script.results = {9.0};
  script.rings = {{8, 9}, {6, 7, 8, 9}, {1, 2, 3, 4, 5, 6, 7, 8, 9}};
  script.draws = {0};
  script.variables = {9};
  const Outcome run = RunScript(script);
  EXPECT_EQ(run.printed, "\nGBA\n");
  EXPECT_EQ(run.passes, 3);
  EXPECT_EQ(run.globals, 1);
  EXPECT_EQ(run.result, 0.5);
  EXPECT_EQ(run.draws, 0);
  EXPECT_EQ(run.counter, 3);  // the first pass only
  EXPECT_EQ(run.finished, (std::vector<int32_t>{1, 2, 3, 4, 5, 6, 7, 8, 9}));
}

TEST_F(AccumulationLoop, LongKeyListStopsAfterAQuietPass) {
  Script script;  // 11 key frames at 1 px, below 0.8 ref
  script.keys = 11;
  script.results = {2.4};
  script.rings = {{9, 10}};
  script.variables = {10};
  const Outcome run = RunScript(script);
  EXPECT_EQ(run.printed, "\n");
  EXPECT_EQ(run.passes, 1);
  EXPECT_EQ(run.counter, 2);
  EXPECT_EQ(run.result, 2.4);
  EXPECT_EQ(run.draws, 1);
  EXPECT_EQ(run.finished, (std::vector<int32_t>{9, 10}));
}

TEST_F(AccumulationLoop, SpentBudgetForcesOnePassAndResets) {
  const struct {
    FocalModel focal;
    int32_t before;
    int passes;
    int32_t after;
    const char* printed;
  } cases[] = {{FocalModel::kKnown, 60, 2, 0, "Accumulation BA!\n"},
               {FocalModel::kConstant, 60, 2, 0, "Accumulation BA!\n"},
               {FocalModel::kVariable, 15, 2, 0, "Accumlated BA!\n"},
               {FocalModel::kVariable, 11, 1, 14, ""},  // 14 is below the limit
               {FocalModel::kKnown, 56, 1, 59, ""}};
  for (const auto& row : cases) {
    Script script;
    script.focal = row.focal;
    script.counter = row.before;
    script.results = {4.0};
    script.rings = {{10, 11}, {9, 10, 11}};
    const Outcome run = RunScript(script);
    EXPECT_EQ(run.printed.rfind(row.printed, 0), 0u) << run.printed;
    EXPECT_EQ(run.passes, row.passes);
    EXPECT_EQ(run.counter, row.after);
  }
}

TEST_F(AccumulationLoop, AlarmListsLargeErrorKeysOncePerScheduler) {
  // ref 4: keys 2, 3 and 5 above it (listed; (8/4)^4 = 16 each), key 4 in the band; key 0 is
  // not examined; key 3 is variable already and not appended again.
  const struct {
    FocalModel focal;
    const char* alarm;
    double band;
  } cases[] = {
      {FocalModel::kKnown, "Alarm: large error occurs:%f!\n", 1.0},
      {FocalModel::kConstant, "Alarm: large error occurs:%f\n", 1.0},
      {FocalModel::kVariable, "Alarm: large error occurs: %f!\n", 0.5},
  };
  for (const auto& row : cases) {
    Script script;
    script.rmse = {50.0, 1.0, 8.0, 8.0, 3.5, 8.0};
    script.focal = row.focal;
    script.rings = {{3, 10, 11}, {2, 3, 5, 9, 10, 11}};
    script.change_policy = [](AccumulationPolicy& p) { p.reference_rmse = 4.0; };
    const Outcome run = RunScript(script);
    const std::string alarm =
        tirn::test::Format(row.alarm, 48.0 + row.band * std::pow(3.5 / 4.0, 6));
    EXPECT_EQ(run.printed.rfind(alarm + "Large error frames: 2 3 5 \n", 0), 0u) << run.printed;
    // The errors stay: the alarm asks for passes until the variable keys stop growing.
    EXPECT_EQ(run.passes, 3);
    EXPECT_EQ(run.globals, 1);
  }
}

TEST_F(AccumulationLoop, LargeErrorKeysOfTheLastPassAreMarkedAtTheEnd) {
  Script script;
  script.rmse = {1.0, 1.0, 1.0, 1.0, 5.0};  // one large-error key, no alarm
  const Outcome run = RunScript(script);
  EXPECT_EQ(run.printed, "Large error frames: 4 \n");
  EXPECT_EQ(run.finished, (std::vector<int32_t>{10, 11, 4}));
  EXPECT_EQ(run.variables, run.finished);
}

TEST_F(AccumulationLoop, ClosingLineWithoutLargeErrorKeysDependsOnTheScheduler) {
  for (FocalModel focal : {FocalModel::kKnown, FocalModel::kConstant, FocalModel::kVariable}) {
    Script script;
    script.focal = focal;
    EXPECT_EQ(RunScript(script).printed, focal == FocalModel::kConstant ? "" : "\n");
  }
}

TEST_F(AccumulationLoop, ScriptedRandomDrawAddsAPass) {
  Script script;
  script.rings = {{10, 11}, {9, 10, 11}};
  script.draws = {491, 492};  // 491 / 32767 < 0.015 <= 492 / 32767
  const Outcome run = RunScript(script);
  EXPECT_EQ(run.printed, "\nRandom BA!\n\n");
  EXPECT_EQ(run.passes, 2);
  EXPECT_EQ(run.draws, 2);
}

TEST_F(AccumulationLoop, PassResultsThatAreNotNumbers) {
  Script script;
  script.results = {kNaN};
  const Outcome run = RunScript(script);
  EXPECT_EQ(run.counter, 0);
  EXPECT_EQ(run.passes, 1);  // not above 5.0: the loop goes on to the alarm and the draw
  EXPECT_EQ(run.draws, 1);
}

TEST_F(AccumulationLoop, KeysWithoutPointsAndReferencesThatAreNotNumbers) {
  // Key 3 has no reconstructed observation: it adds nothing and is not listed; the mean over
  // the keys is then not a number and the mean-based references fall back to the threshold.
  tirn::BundleTunables().HighRMSEThreshold = 4.5;
  KeyErrors keys(12, {1.0, 1.0, 1.0, kNaN, 5.0});
  for (double factor : {2.0, 2.2})
    EXPECT_EQ(tirn::MeanBasedReferenceRmse(keys.scene.model, keys.keys, factor), 4.5);
  KeyErrors finite(4, {1.0, 2.0, 3.0, 2.0});
  EXPECT_NEAR(tirn::MeanBasedReferenceRmse(finite.scene.model, finite.keys, 2.0), 4.0, 1e-12);
  EXPECT_NEAR(tirn::MeanBasedReferenceRmse(finite.scene.model, finite.keys, 2.2), 4.4, 1e-12);
  Script script;
  script.rmse = {1.0, 1.0, 1.0, kNaN, 5.0};
  script.focal = FocalModel::kConstant;
  EXPECT_EQ(RunScript(script).printed, "Large error frames: 4 \n");
  std::string printed = CaptureStdout([&] {
    tirn::MakeMetricAccumulationPolicy(&keys.scene.model, &keys.keys, 20, FocalModel::kVariable);
  });
  EXPECT_EQ(printed, "high_rmse:4.500000\n");
}

TEST_F(AccumulationLoop, NoAlarmWhenTheReferenceIsNotPositive) {
  tirn::BundleTunables().HighRMSEThreshold = 0.0;
  Script script;
  script.rmse = {1.0, 30.0, 30.0, 30.0};
  const Outcome run = RunScript(script);
  EXPECT_EQ(run.printed, "");
  EXPECT_EQ(run.passes, 1);
}

TEST_F(AccumulationLoop, APassThatDoesNotWidenTheVariableKeysEndsWithTheGlobalAdjustment) {
  // Key 5 shares no track with the others: the ring stays {5} and the loop would never end.
  Script script;
  script.keys = 6;
  script.rings = {{5}};
  script.variables = {5};
  const Outcome run = RunScript(script);
  EXPECT_EQ(run.printed, "Variable key frames stopped growing, global adjustment!\n\nGBA\n");
  EXPECT_EQ(run.passes, 1);
  EXPECT_EQ(run.globals, 1);
  EXPECT_EQ(run.finished, (std::vector<int32_t>{5}));
}

TEST_F(AccumulationLoop, PassesAreBoundedByTheKeyCount) {
  // A ring that grows without bound (never covering the key list) stops after |keys| + 10.
  Script script;
  script.keys = 3;
  script.rings.clear();
  for (int32_t n = 1; n <= 20; ++n) {
    std::vector<int32_t> ring;
    for (int32_t k = 0; k < n + 2; ++k) ring.push_back(100 + k);
    script.rings.push_back(ring);
  }
  script.variables = {2};
  const Outcome run = RunScript(script);
  EXPECT_EQ(run.passes, 13);
  EXPECT_EQ(run.globals, 1);
  EXPECT_NE(run.printed.find("Pass limit 13 reached, global adjustment!\n\nGBA\n"),
            std::string::npos);
}

TEST_F(AccumulationLoop, CountersLiveAcrossCalls) {
  // The schedulers' counters belong to the process: two calls add up.
  for (int call = 0; call < 2; ++call) {
    Script script;
    script.focal = FocalModel::kConstant;
    script.results = {2.4};
    script.change_policy = [](AccumulationPolicy& p) {
      p.counter = &tirn::BundleTunables().AccumulatedErrorFocalConstant;
    };
    RunScript(script);
  }
  EXPECT_EQ(tirn::BundleTunables().AccumulatedErrorFocalConstant, 4);
  EXPECT_EQ(tirn::BundleTunables().AccumulatedErrorFocalKnown, 0);
}

TEST_F(AccumulationLoop, GlobalAdjustmentOfEachScheduler) {
  // Known: outliers restored only with a non-zero iteration count; the others always, and the
  // focal-variable one shows the iteration count it was handed.
  const struct {
    FocalModel focal;
    int32_t iterations;
    bool restores;
    const char* shown;
  } cases[] = {{FocalModel::kKnown, 0, false, "BA:focal known!\n"},
               {FocalModel::kKnown, 7, true, "BA:focal known!\n"},
               {FocalModel::kConstant, 0, true, "BA:focal constant!\n"},
               {FocalModel::kVariable, 7, true, "iterCount:7\n"}};
  for (const auto& row : cases) {
    TinyScene scene(3);
    for (int i = 0; i < 8; ++i) scene.AddTrack({0, 1, 2});
    scene.Finish();
    const std::vector<int32_t> keys = {0, 1, 2};
    const std::string printed = CaptureStdout([&] {
      tirn::MakeMetricAccumulationPolicy(&scene.model, &keys, row.iterations, row.focal).global();
    });
    EXPECT_NE(printed.find(row.shown), std::string::npos) << printed;
    EXPECT_EQ(printed.find("Make ") != std::string::npos, row.restores) << printed;
  }
}

// The focal-known scheduler on 10 key frames of a kit scene: hierarchical passes spread from the
// last key until every key but the first is variable, then one global adjustment.
TEST_F(AccumulationLoop, KnownSchedulerEndToEnd) {
  tirn::kit::PerturbedSceneOptions options = tirn::kit::TrueStartOptions();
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
