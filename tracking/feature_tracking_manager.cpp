// FeatureTrackingManager: creation on first use, settings pushed into the trackers, active tracker.
#include "tracking/feature_tracking_manager.h"

#include <cstdio>
#include <new>

#include "model/camera_motion.h"
#include "model/feature_match.h"
#include "model/global_model.h"
#include "tracking/klt_matcher.h"

FeatureTrackingManager* FeatureTrackingManager::Instance() {
  // Never deleted: every model borrows a tracker from it until the process ends.
  static FeatureTrackingManager* const instance = new (std::nothrow) FeatureTrackingManager();
  return instance;
}

FeatureTrackingManager::FeatureTrackingManager() {
  mode = 1;
  maskMode = 0;
  klt_tracker = new KLTMatcher();
  quality = 70;
  maxFeatureCount = 1000;
  minFeatureDistance = 9;
  filterEnabled = true;
  ApplyParameters();
}

FeatureTrackingManager::~FeatureTrackingManager() {
  delete sift_tracker;
  delete klt_tracker;
  delete hybrid_tracker;
}

bool FeatureTrackingManager::ApplyParameters() {
  switch (mode) {
    case 0:
      // The SIFT detector settings and the SIFT tracker come with the SIFT matcher.
      [[fallthrough]];
    case 1:
      klt_tracker->SetParameters(quality, maxFeatureCount, minFeatureDistance, filterEnabled);
      [[fallthrough]];
    case 2:
      // The hybrid tracker's settings come with the hybrid matcher.
      break;
    default:
      break;
  }
  return true;
}

void FeatureTrackingManager::SetMode(int32_t new_mode) {
  mode = new_mode;
  if (mode < 0 || mode > 2) return;
  FeatureMatch* chosen = GetActiveTracker();
  if (!chosen) {
    std::printf("The %s tracker is not available in this build: feature tracking will be skipped.\n",
                mode == 0 ? "SIFT" : "hybrid");
  }
  if (CameraMotion* model = tirn::GlobalModel()) model->tracker = chosen;
}

FeatureMatch* FeatureTrackingManager::GetActiveTracker() const {
  if (mode == 1) return klt_tracker;
  if (mode == 2) return hybrid_tracker;
  return sift_tracker;
}
