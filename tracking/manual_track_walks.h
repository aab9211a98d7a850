// Carrying manual tracks into neighbouring frames: walks of one track, of all tracks, and a copy
// of a position over a frame range.
#pragma once

#include <cstdint>
#include <vector>

class ManualMatchSet;
class MatchSet;

// Walks the track frame by frame from `from` towards `to` (either direction) with the
// coarse-to-fine window match: observations on the way are moved, missing ones added. Each step
// prints "<previous>-<frame>". The walk needs an observation in `from`; a failed match stops it.
// The observations are sorted by frame at the end, also after a stop.
void TrackManualTrack(ManualMatchSet* track, int32_t from, int32_t to, int32_t search_radius,
                      int32_t window_radius);
// The same walk with one-point KLT tracking; it stops at the first frame where the point is lost.
void TrackManualTrackKLT(ManualMatchSet* track, int32_t from, int32_t to);

// Carries every track seen in frame i and not in frame i + 1 into frame i + 1, for i = from ..
// to - 1 (forwards only; nothing when from >= to). Observations a track already has are kept as
// they are. Each frame is loaded once per step and shared by all tracks. Tracks that received
// observations are sorted by frame at the end.
void TrackAllManualTracks(const std::vector<MatchSet*>& tracks, int32_t from, int32_t to,
                          int32_t search_radius, int32_t window_radius);

// Copies the track's position in `from` into every frame after it up to `to` (or before it down
// to `to`): existing observations are moved there, missing ones added. Nothing without an
// observation in `from`.
void PropagateTrackPosition(ManualMatchSet* track, int32_t from, int32_t to);
