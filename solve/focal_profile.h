// How far a freely moving camera's key frames move when the one focal length the pictures leave
// open is held at other values they fit as well: whether the focal length is all that is open.
#pragma once

#include <cstdint>
#include <vector>

#include "solve/model_fit.h"

class StructureMotion;

namespace tirn {

struct FocalProfile {
  bool tried = false;
  // The focal lengths held that the tracks fit as well as the solve's own (not clearly worse:
  // ClearlyBetter), the smallest and the largest; the solved one where neither did.
  double lowest_px = 0.0, highest_px = 0.0;
  // The key frames' largest move at those focal lengths, after the similarity that best lays the moved
  // cameras onto the solved ones: centres as a share of the key path's diagonal, turns in degrees.
  double centre_move = 0.0, rotation_move_deg = 0.0;
  double at_px = 0.0;  // the focal length held where the key frames moved furthest
};

// Holds the key frames' one focal length 19% below and above the solved one, adjusted with that
// focal length known, where the fit stays as good as the solve's `solved` within the tracks' noise
// `floor_px`. The model is left as it was.
FocalProfile ProfileOpenFocal(StructureMotion* model, const std::vector<int32_t>& keys,
                              const ModelFit& solved, double floor_px);

// The largest angle in degrees between two key frames' viewing directions.
double LargestKeyTurnDeg(const StructureMotion& model, const std::vector<int32_t>& keys);

// Whether the cameras move with the focal length beyond what a right solve may be off by.
bool CamerasMoveWithFocal(const FocalProfile& profile);

}  // namespace tirn
