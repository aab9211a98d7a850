// Reading the feature-track text file that the feature-track writer produces.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "model/project_data.h"

namespace tirn {

enum class TrackFileResult {
  kTracks,     // the file's tracks (possibly none: a count of 0 or below)
  kNoCount,    // no track count at the start: not a feature-track file
  kDamaged,    // a count, index or number is wrong, or the file ends early
};

// Parses the whole text: a track count, then per track the observation count, a point flag,
// X, Y, Z and the observations (frame index, x, y). Line breaks carry no meaning. A track shorter
// than min_track_length gets state -1, else 0; the point flag 1 gives status 1, else -1. Every
// frame index must lie below frame_count. On kDamaged, problem says why and tracks is empty.
TrackFileResult ParseFeatureTrackText(std::string_view text, int64_t frame_count,
                                      int32_t min_track_length, std::vector<TrackRecord>& tracks,
                                      std::string& problem);

}  // namespace tirn
