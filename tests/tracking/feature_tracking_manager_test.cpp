// The tracking manager: one instance, KLT active by default, settings pushed by mode, the model's
// tracker switched by mode; and the start-up hook that gives new models their tracker and linker.
#include <gtest/gtest.h>

#include <cstdio>

#include "model/camera_motion.h"
#include "model/feature_match.h"
#include "model/global_model.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/klt_matcher.h"
#include "tracking/match_linker.h"
#include "tracking/tracking_services.h"

namespace {

template <typename Body>
std::string CaptureStdout(Body body) {
  std::fflush(stdout);
  testing::internal::CaptureStdout();
  body();
  std::fflush(stdout);
  return testing::internal::GetCapturedStdout();
}

// Makes `model` the global model for one test.
struct GlobalModelScope {
  explicit GlobalModelScope(CameraMotion* model) : saved(tirn::GlobalModel()) { tirn::SetGlobalModel(model); }
  ~GlobalModelScope() { tirn::SetGlobalModel(saved); }
  CameraMotion* saved;
};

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
  for (const Case& c : {Case{0, true}, Case{1, true}, Case{2, false}, Case{5, false}, Case{-1, false}}) {
    FeatureTrackingManager manager;
    manager.mode = c.mode;
    manager.quality = 20;
    manager.maxFeatureCount = 300;
    manager.minFeatureDistance = 4;
    EXPECT_TRUE(manager.ApplyParameters());
    EXPECT_EQ(manager.klt_tracker->min_eigenvalue, c.reaches_klt ? 210 : 110) << c.mode;
    EXPECT_EQ(manager.klt_tracker->max_feature_count, c.reaches_klt ? 300 : 1000) << c.mode;
  }
}

TEST(FeatureTrackingManager, SetModeSwitchesTheGlobalModelsTracker) {
  FeatureTrackingManager manager;
  CameraMotion model;
  GlobalModelScope scope(&model);
  model.tracker = nullptr;
  manager.SetMode(1);
  EXPECT_EQ(model.tracker, manager.klt_tracker);

  // An empty slot is reported, and the model is left without a tracker rather than a stand-in.
  for (int32_t mode : {0, 2}) {
    model.tracker = manager.klt_tracker;
    const std::string printed = CaptureStdout([&] { manager.SetMode(mode); });
    EXPECT_NE(printed.find("not available"), std::string::npos);
    EXPECT_EQ(manager.mode, mode);
    EXPECT_EQ(model.tracker, nullptr);
  }
  // Any other mode is stored and leaves the model alone.
  model.tracker = manager.klt_tracker;
  manager.SetMode(5);
  EXPECT_EQ(manager.mode, 5);
  EXPECT_EQ(model.tracker, manager.klt_tracker);
  EXPECT_EQ(manager.GetActiveTracker(), manager.sift_tracker);
}

TEST(FeatureTrackingManager, SetModeWithoutAGlobalModelOnlyStoresTheMode) {
  FeatureTrackingManager manager;
  GlobalModelScope scope(nullptr);
  manager.SetMode(1);
  EXPECT_EQ(manager.mode, 1);
}

TEST(TrackingServices, NewModelsBorrowTheKltTrackerAndOwnAMatchLinker) {
  tirn::InstallTrackingServices();
  auto model = std::make_unique<CameraMotion>();
  tirn::SetTrackLinkerFactory(nullptr);
  tirn::SetActiveTrackerSource(nullptr);
  EXPECT_EQ(model->tracker, FeatureTrackingManager::Instance()->klt_tracker);
  ASSERT_NE(dynamic_cast<CMatchLinker*>(model->linker.get()), nullptr);
  EXPECT_EQ(model->linker->owner, model.get());
  EXPECT_NE(model->text_parser, nullptr);
  model.reset();
  // The tracker outlives the model that borrowed it.
  KLTMatcher* klt = FeatureTrackingManager::Instance()->klt_tracker;
  klt->SetParameters(70, 1000, 9, true);
  EXPECT_EQ(klt->min_eigenvalue, 110);
}

}  // namespace
