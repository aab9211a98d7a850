// A model holding copies of a few frames of another and of the tracks they see, on which a
// reconstruction of those frames can be tried without touching the other model.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "model/structure_motion.h"

namespace tirn {

// Every frame of the source is present with its camera (intrinsics, focal scale, poses), so
// frame numbers keep their meaning; only the listed frames carry their features. Each track seen
// by a feature of a listed frame is copied with its point, status and bookkeeping, and with its
// observations of the listed frames only; selection order and the manual tracks are kept. The
// settings and shared intrinsics are copied; the helpers other than the track lists (tracker,
// solver, progress) are not. Several trials may be built from one source at the same time as
// long as nothing writes the source meanwhile.
class TrialModel final : public StructureMotion {
 public:
  TrialModel(const StructureMotion& source, const std::vector<int32_t>& frames);
  ~TrialModel() override = default;

  bool Initialize() override { return true; }

  // Writes what a reconstruction of the listed frames changes back into the source: the shared
  // intrinsics, every frame's intrinsics and poses (its normalised feature coordinates
  // refreshed) and the point and status of every copied track. The source must be the model the
  // trial was built from, with its frames and tracks unchanged since.
  void WriteSolutionTo(StructureMotion* source) const;

 private:
  std::vector<std::pair<MatchSet*, const MatchSet*>> copies_;  // source track, its copy
};

}  // namespace tirn
