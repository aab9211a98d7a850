// Start-up hook of the tracking subsystem.
#include "tracking/tracking_services.h"

#include "model/feature_match.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/klt/klt_matcher.h"
#include "tracking/match_linker.h"

namespace tirn {

void InstallTrackingServices() {
  InstallMatchLinkerFactory();
  SetActiveTrackerSource([]() -> FeatureMatch* {
    FeatureTrackingManager* manager = FeatureTrackingManager::Instance();
    return manager ? manager->GetActiveTracker() : nullptr;
  });
  // Track interpolation carries existing tracks through inserted frames with a tracker of its own.
  SetExistingFeatureTracker([](StructureMotion* model, int32_t first, int32_t last) {
    KLTMatcher matcher;
    matcher.TrackExistingFeatures(model, first, last);
  });
}

}  // namespace tirn
