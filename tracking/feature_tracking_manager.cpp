// FeatureTrackingManager: creation on first use, settings pushed into the trackers, active tracker.
#include "tracking/feature_tracking_manager.h"

#include <new>

#include "model/camera_motion.h"
#include "model/feature_match.h"
#include "model/global_model.h"
#include "tracking/hybrid/hybrid_sift_matcher.h"
#include "tracking/klt/klt_matcher.h"
#include "tracking/sift/sift_matcher.h"
#include "tracking/sift/sift_settings.h"

// Owns the three trackers and passes one set of tuning values to them. Construction seeds the
// detector values from the shared SiftSettings(), and ApplyParameters writes them back there, so
// that global state is both source and target. Edits to the public fields reach the trackers only
// through ApplyParameters, while SetMode changes which tracker the global model uses. Switching
// modes with new settings takes SetMode first, because ApplyParameters branches on the stored
// mode.
FeatureTrackingManager* FeatureTrackingManager::Instance() {
  // Never deleted: every model borrows a tracker from it until the process ends.
  static FeatureTrackingManager* const instance = new (std::nothrow) FeatureTrackingManager();
  return instance;
}

FeatureTrackingManager::FeatureTrackingManager() {
  mode = 1;
  maskMode = 0;
  sift_tracker = new SIFTMatcher();
  klt_tracker = new KLTMatcher();
  hybrid_tracker = new HybridSIFTMatcher();
  quality = 70;
  maxFeatureCount = SiftSettings().maxcount;
  minFeatureDistance = 9;
  presmoothSigma = SiftSettings().presmoothsigma;
  startOctaveSigma = SiftSettings().startsigma;
  useGPU = SiftSettings().usegpu;
  filterEnabled = true;
  // Must come last: it dereferences the trackers and reads the fields set above. Mode 1 enters at
  // the KLT case and falls through to the hybrid one.
  ApplyParameters();
}

FeatureTrackingManager::~FeatureTrackingManager() {
  delete sift_tracker;
  delete klt_tracker;
  delete hybrid_tracker;
}

namespace {

// The detector settings the manager owns: start sigma, pre-smoothing and the GPU switch.
void CopyDetectorSettings(const FeatureTrackingManager& manager) {
  SiftSettings().startsigma = manager.startOctaveSigma;
  SiftSettings().presmoothsigma = manager.presmoothSigma;
  SiftSettings().usegpu = manager.useGPU;
  PrintSiftParameters();
}

}  // namespace

bool FeatureTrackingManager::ApplyParameters() {
  const int32_t filter = filterEnabled ? 1 : 0;
  switch (mode) {
    case 0:
      CopyDetectorSettings(*this);
      sift_tracker->SetParameters(quality, maxFeatureCount, minFeatureDistance, filter);
      [[fallthrough]];
    case 1:
      klt_tracker->SetParameters(quality, maxFeatureCount, minFeatureDistance, filterEnabled);
      [[fallthrough]];
    case 2:
      // Mode 1 enters below the first copy, so the detector settings are written here as well.
      CopyDetectorSettings(*this);
      hybrid_tracker->SetParameters(quality, maxFeatureCount, minFeatureDistance, filter);
      break;
    default:
      break;
  }
  return true;
}

void FeatureTrackingManager::SetMode(int32_t new_mode) {
  mode = new_mode;
  // An out-of-range mode stays stored but leaves the model's tracker as it was, even though
  // GetActiveTracker then answers with the SIFT tracker.
  if (mode < 0 || mode > 2) return;
  if (CameraMotion* model = tirn::GlobalModel()) model->tracker = GetActiveTracker();
}

FeatureMatch* FeatureTrackingManager::GetActiveTracker() const {
  if (mode == 1) return klt_tracker;
  if (mode == 2) return hybrid_tracker;
  return sift_tracker;
}
