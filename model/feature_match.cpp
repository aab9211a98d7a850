// Where new models take their active feature tracker from.
#include "model/feature_match.h"

#include <mutex>

namespace tirn {

namespace {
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
  std::lock_guard lock(source_mutex);
  return Source() ? Source()() : nullptr;
}

}  // namespace tirn
