// The tracking manager: one instance, KLT active by default, settings pushed by mode, the model's
// tracker switched by mode; and the start-up hook that gives new models their tracker and linker.
#include <gtest/gtest.h>

#include <cstdio>

#include "model/camera_motion.h"
#include "model/feature_match.h"
#include "model/global_model.h"
#include "support/capture_output.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/hybrid/hybrid_sift_matcher.h"
#include "tracking/klt/klt_matcher.h"
#include "tracking/match_linker.h"
#include "tracking/sift/sift_matcher.h"
#include "tracking/sift/sift_settings.h"
#include "tracking/tracking_services.h"

namespace {

using tirn::test::CaptureStdout;

// Makes `model` the global model for one test.
struct GlobalModelScope {
  // The initialiser reads the old global model before the body replaces it.
  explicit GlobalModelScope(CameraMotion* model) : saved(tirn::GlobalModel()) { tirn::SetGlobalModel(model); }
  // Declare the scope after its model: it is then destroyed first, and the global pointer never
  // refers to a dead model.
  ~GlobalModelScope() { tirn::SetGlobalModel(saved); }
  CameraMotion* saved;
};

// Reads the shared instance, so other tests in the same process must leave it at its starting
// settings.
TEST(FeatureTrackingManager, OneInstanceWithTheKltTrackerActiveAndConfigured) {
  FeatureTrackingManager* manager = FeatureTrackingManager::Instance();
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(FeatureTrackingManager::Instance(), manager);
  EXPECT_EQ(manager->mode, 1);
  ASSERT_NE(manager->klt_tracker, nullptr);
  EXPECT_EQ(manager->GetActiveTracker(), manager->klt_tracker);
  EXPECT_EQ(manager->klt_tracker->min_eigenvalue, 110);
  EXPECT_EQ(manager->klt_tracker->max_feature_count, 1000);
  EXPECT_EQ(manager->klt_tracker->min_distance, 9);
  EXPECT_EQ(manager->maskMode, 0);
  EXPECT_EQ(manager->quality, 70);
  EXPECT_FLOAT_EQ(manager->presmoothSigma, 1.5f);
  EXPECT_FLOAT_EQ(manager->startOctaveSigma, 1.3f);
  EXPECT_FALSE(manager->useGPU);
  EXPECT_TRUE(manager->filterEnabled);
}

TEST(FeatureTrackingManager, ApplyParametersReachesTheKltTrackerOnlyFromModesZeroAndOne) {
  struct Case {
    int32_t mode;
    bool reaches_klt;
  };
  // The SIFT settings are global state, so they are put back at the end for the tests that follow.
  const CSiftFeaturePoint saved = SiftSettings();
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{5, false}, Case{-1, false}}) {
    // A new manager takes its feature budget from the shared SIFT settings, which the previous
    // round changed.
    SiftSettings() = CSiftFeaturePoint();
    FeatureTrackingManager manager;
    manager.mode = c.mode;
    manager.quality = 20;
    manager.maxFeatureCount = 300;
    manager.minFeatureDistance = 4;
    // Succeeds for modes it does not know as well; only the values below show whether anything was
    // pushed.
    EXPECT_TRUE(manager.ApplyParameters());
    // Quality 20 turns into a minimum eigenvalue of 210. The 110 and 1000 of the other modes are
    // what the constructor set, which shows that the tracker was left alone.
    EXPECT_EQ(manager.klt_tracker->min_eigenvalue, c.reaches_klt ? 210 : 110) << c.mode;
    EXPECT_EQ(manager.klt_tracker->max_feature_count, c.reaches_klt ? 300 : 1000) << c.mode;
  }
  SiftSettings() = saved;
}

// Counts the SIFT parameter dumps in a printout.
int Dumps(const std::string& printed) {
  int n = 0;
  // Each search starts one past the last hit, and the loop ends when find returns npos.
  for (size_t at = printed.find("Parameters of CSiftFeaturePoint"); at != std::string::npos;
       at = printed.find("Parameters of CSiftFeaturePoint", at + 1)) {
    ++n;
  }
  return n;
}

TEST(FeatureTrackingManager, ApplyParametersFillsTheSiftDetectorFromEveryModeButOthers) {
  const CSiftFeaturePoint saved = SiftSettings();
  struct Case {
    int32_t mode;
    int dumps;
  };
  // Mode 0 prints the parameters twice, modes 1 and 2 once, and mode 5 not at all, so the number
  // of dumps tells the modes apart even where the final settings agree.
  for (const Case& c : {Case{0, 2}, Case{1, 1}, Case{2, 1}, Case{5, 0}}) {
    SCOPED_TRACE(c.mode);
    SiftSettings() = CSiftFeaturePoint();
    FeatureTrackingManager* manager = nullptr;
    // The constructor's printout is captured apart, so that its dumps do not enter the count of
    // ApplyParameters. The manager is built on the heap because it must outlive the lambda.
    CaptureStdout([&] { manager = new FeatureTrackingManager(); });
    // The trackers exist in every mode, created SIFT, KLT, hybrid.
    ASSERT_NE(manager->sift_tracker, nullptr);
    ASSERT_NE(manager->hybrid_tracker, nullptr);
    manager->mode = c.mode;
    // These values all differ from the constructor's, so each check below can tell a pushed
    // setting from an untouched one.
    manager->quality = 100;
    manager->maxFeatureCount = 400;
    manager->minFeatureDistance = 5;
    manager->filterEnabled = false;
    manager->presmoothSigma = 0.8f;
    manager->startOctaveSigma = 1.6f;
    const std::string printed = CaptureStdout([&] { EXPECT_TRUE(manager->ApplyParameters()); });
    EXPECT_EQ(Dumps(printed), c.dumps);
    const bool reached = c.dumps > 0;
    // Unreached, the detector keeps what the constructor pushed: quality 70, 1000, 9, filter on.
    EXPECT_NEAR(SiftSettings().dogThreshold, reached ? 0.001 : 0.0052, 1e-9);
    EXPECT_EQ(SiftSettings().maxcount, reached ? 400 : 1000);
    EXPECT_EQ(SiftSettings().mindistance, reached ? 5 : 9);
    EXPECT_EQ(SiftSettings().presmoothsigma, reached ? 0.8f : 1.5f);
    EXPECT_EQ(SiftSettings().startsigma, reached ? 1.6f : 1.3f);
    EXPECT_EQ(SiftSettings().enableadvanced, reached ? false : true);
    delete manager;
  }
  SiftSettings() = saved;
}

TEST(FeatureTrackingManager, SetModeSwitchesTheGlobalModelsTracker) {
  FeatureTrackingManager manager;
  CameraMotion model;
  GlobalModelScope scope(&model);
  // Cleared so that the next check passes only if SetMode itself puts the tracker in.
  model.tracker = nullptr;
  manager.SetMode(1);
  EXPECT_EQ(model.tracker, manager.klt_tracker);

  manager.SetMode(0);
  EXPECT_EQ(model.tracker, manager.sift_tracker);
  manager.SetMode(2);
  EXPECT_EQ(model.tracker, manager.hybrid_tracker);
  // Any other mode is stored and leaves the model alone.
  model.tracker = manager.klt_tracker;
  // The two answers now differ: the model keeps the KLT tracker set just above, while
  // GetActiveTracker falls back to the SIFT tracker for an unknown mode.
  manager.SetMode(5);
  EXPECT_EQ(manager.mode, 5);
  EXPECT_EQ(model.tracker, manager.klt_tracker);
  EXPECT_EQ(manager.GetActiveTracker(), manager.sift_tracker);
}

TEST(FeatureTrackingManager, SetModeWithoutAGlobalModelOnlyStoresTheMode) {
  FeatureTrackingManager manager;
  GlobalModelScope scope(nullptr);
  // With no global model there is no tracker to switch, and the call must cope with the null
  // pointer.
  manager.SetMode(1);
  EXPECT_EQ(manager.mode, 1);
}

TEST(TrackingServices, NewModelsBorrowTheKltTrackerAndOwnAMatchLinker) {
  tirn::InstallTrackingServices();
  auto model = std::make_unique<CameraMotion>();
  // The hooks are removed as soon as the model exists, so later tests get plain models. The checks
  // below thus concern what the model received at construction.
  tirn::SetTrackLinkerFactory(nullptr);
  tirn::SetActiveTrackerSource(nullptr);
  EXPECT_EQ(model->tracker, FeatureTrackingManager::Instance()->klt_tracker);
  // An assertion, because the next line dereferences the linker.
  ASSERT_NE(dynamic_cast<CMatchLinker*>(model->linker.get()), nullptr);
  EXPECT_EQ(model->linker->owner, model.get());
  EXPECT_NE(model->text_parser, nullptr);
  model.reset();
  // The tracker outlives the model that borrowed it.
  KLTMatcher* klt = FeatureTrackingManager::Instance()->klt_tracker;
  // Uses the tracker after the model is gone. Quality 70 gives 110 again, so the shared instance
  // keeps the eigenvalue that the first test expects.
  klt->SetParameters(70, 1000, 9, true);
  EXPECT_EQ(klt->min_eigenvalue, 110);
}

}  // namespace
