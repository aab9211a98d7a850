// The trail of a tracked feature through neighbouring frames.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"

class VideoFrame;

// Positions of feature `feature_index` of frame `frame_index` in neighbouring frames, following
// its previous and next links, each as (scale x, scale (h - 1 - y)) with h that frame's height,
// in frame order; the feature itself is not included. The walk goes back and forth alternately,
// visits frames 1 .. count - 2 only, takes a step only when the linked feature links back, and
// stops after 10 steps beyond the first one in each direction. Empty when the feature has no
// previous link or does not exist.
std::vector<tirn::Vec2> BuildTrackTrail(const std::vector<VideoFrame*>& frames, int32_t frame_index,
                                        int32_t feature_index, double scale);
