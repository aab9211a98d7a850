// Start-up hook of the tracking subsystem.
#include "tracking/tracking_services.h"

#include "model/feature_match.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/match_linker.h"

namespace tirn {

void InstallTrackingServices() {
  InstallMatchLinkerFactory();
  SetActiveTrackerSource([]() -> FeatureMatch* {
    FeatureTrackingManager* manager = FeatureTrackingManager::Instance();
    return manager ? manager->GetActiveTracker() : nullptr;
  });
}

}  // namespace tirn
