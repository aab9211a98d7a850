// The automatic track set and the factory through which a model gets its linker.
#include "model/track_linker.h"

#include <cstdio>
#include <mutex>

#include "model/match_set.h"
#include "model/structure_motion.h"

namespace tirn {

TrackLinker::~TrackLinker() { DeleteAllTracks(); }

bool TrackLinker::LinkTracks(bool) {
  std::printf("No track linker is installed: tracks not linked.\n");
  return false;
}

bool TrackLinker::SelectTracks(int32_t) {
  std::printf("No track linker is installed: tracks not selected.\n");
  return false;
}

bool TrackLinker::SelectKeyFrames(std::vector<int32_t>&) {
  std::printf("No track linker is installed: key frames not selected.\n");
  return false;
}

// Selected entries point at the same objects as the full list, so they are dropped without a
// second delete; a track listed twice in all_tracks would be freed twice.
void TrackLinker::DeleteAllTracks() {
  for (MatchSet* t : all_tracks) delete t;
  all_tracks.clear();
  selected_tracks.clear();
}

// Selected tracks are reached through all_tracks; without an owner, only the automatic tracks are
// reset.
void TrackLinker::ResetTrackStatuses() {
  for (MatchSet* t : all_tracks) t->ResetStatus();
  if (owner)
    for (MatchSet* t : owner->manual_tracks) t->ResetStatus();
}

void TrackLinker::ScaleTrackPoints(double factor) {
  for (MatchSet* t : all_tracks) {
    t->X *= factor;
    t->Y *= factor;
    t->Z *= factor;
  }
}

namespace {
std::mutex factory_mutex;
// The function-local static is built on first use, so static initializers elsewhere can install a
// factory in any order. Callers hold factory_mutex.
TrackLinkerFactory& Factory() {
  static TrackLinkerFactory factory;
  return factory;
}
}  // namespace

void SetTrackLinkerFactory(TrackLinkerFactory factory) {
  std::lock_guard lock(factory_mutex);
  Factory() = std::move(factory);
}

std::unique_ptr<TrackLinker> MakeTrackLinker() {
  std::unique_ptr<TrackLinker> linker;
  {
    // The lock is held while the factory runs, so a factory must not call back into these two
    // functions: the mutex is not recursive.
    std::lock_guard lock(factory_mutex);
    // Calling an empty std::function would throw, hence the test; a factory returning null also
    // ends in the plain linker.
    if (Factory()) linker = Factory()();
  }
  // Every model has a linker: the tracks of a loaded project live in it.
  return linker ? std::move(linker) : std::make_unique<TrackLinker>();
}

}  // namespace tirn
