// Manual tracks of known 3D points for in-memory models: chosen scene points, with their true
// positions as points the solve may rely on, observed in the frames that see them.
#pragma once

#include <cstdint>
#include <vector>

#include "support/scene_kit.h"

class CameraMotion;

namespace tirn::kit {

struct KnownPointOptions {
  int count = 12;
  double noise_px = 0.0;     // Gaussian deviation added to x and y of every observation
  bool every_frame = true;   // choose only points that every frame sees
  uint64_t seed = 1;
};

// Appends `count` manual tracks to the model, one per chosen scene point, spread evenly over the
// candidates in scene order: each holds the true point with status 2 and its keep flag set, and
// is observed in every frame where the point is visible (in front, inside the picture, not
// hidden). The frames' manual feature arrays and normalised coordinates are rebuilt. Returns the
// scene point of each new track, in track order; fewer than `count` when fewer points qualify.
std::vector<int> AddKnownPointTracks(const SyntheticSequence& sequence,
                                     const KnownPointOptions& options, CameraMotion* model);

}  // namespace tirn::kit
