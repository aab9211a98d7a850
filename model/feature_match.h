// The contract of a feature tracker, through which the model runs whichever tracker is active.
#pragma once

#include <cstdint>
#include <functional>

class StructureMotion;

// Base of the sequence trackers. The tracking subsystem implements it.
class FeatureMatch {
 public:
  virtual ~FeatureMatch() = default;
  // Tracks frames first..last (inclusive, valid indices) into the frames' automatic arrays and
  // the model's tracks. The model does not use the result.
  virtual bool TrackFeatures(StructureMotion* model, int32_t first, int32_t last) = 0;
};

namespace tirn {

// Where a new model takes its active tracker from. The tracking subsystem installs its tracking
// manager here at start-up; without one a model has no tracker. The tracker is borrowed: the
// manager keeps ownership, so several models may share it.
using ActiveTrackerSource = std::function<FeatureMatch*()>;
void SetActiveTrackerSource(ActiveTrackerSource source);
FeatureMatch* ActiveTrackerFromSource();

// Carries the features of frame `first` and their tracks through frames first + 1 .. last with
// a temporary KLT sequence tracker. Track interpolation calls it; the tracking subsystem installs
// it at start-up (KLTMatcher's TrackExistingFeatures). An empty function uninstalls it.
using ExistingFeatureTracker = std::function<void(StructureMotion* model, int32_t first, int32_t last)>;
void SetExistingFeatureTracker(ExistingFeatureTracker tracker);
// False, doing nothing, when none is installed.
bool TrackExistingFeatures(StructureMotion* model, int32_t first, int32_t last);

}  // namespace tirn
