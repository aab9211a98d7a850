// Where new models take their active feature tracker from.
#include "model/feature_match.h"

#include <mutex>

namespace tirn {

namespace {
// Holds two replaceable hooks, one yielding the active tracker and one carrying existing features
// onward, each behind its own mutex.
std::mutex source_mutex;
ActiveTrackerSource& Source() {
  static ActiveTrackerSource source;
  return source;
}
}  // namespace

void SetActiveTrackerSource(ActiveTrackerSource source) {
  std::lock_guard lock(source_mutex);
  Source() = std::move(source);
}

FeatureMatch* ActiveTrackerFromSource() {
  // The lock is held while the source runs, so a source must not call back into either of these
  // two functions.
  std::lock_guard lock(source_mutex);
  return Source() ? Source()() : nullptr;
}

namespace {
std::mutex existing_mutex;
ExistingFeatureTracker& Existing() {
  static ExistingFeatureTracker tracker;
  return tracker;
}
}  // namespace

void SetExistingFeatureTracker(ExistingFeatureTracker tracker) {
  std::lock_guard lock(existing_mutex);
  Existing() = std::move(tracker);
}

bool TrackExistingFeatures(StructureMotion* model, int32_t first, int32_t last) {
  ExistingFeatureTracker tracker;
  {
    std::lock_guard lock(existing_mutex);
    // Running a copy outside the lock keeps a long tracking run from blocking installation.
    tracker = Existing();
  }
  if (!tracker) return false;
  tracker(model, first, last);
  return true;
}

}  // namespace tirn
