// Walks that carry manual tracks from frame to frame.
#include "tracking/manual_track_walks.h"

#include <cstdio>
#include <functional>
#include <utility>

#include "model/match_set.h"
#include "tracking/matching/window_matching.h"
#include "tracking/matching/z_image.h"

namespace {

using PointMatcher = std::function<bool(const TrackObservation&, TrackObservation&)>;

// The frame-by-frame walk shared by the window-matching and KLT variants.
void WalkTrack(ManualMatchSet* track, int32_t from, int32_t to, const PointMatcher& match) {
  if (!track) return;
  const TrackObservation* start = track->FindObservation(from);
  if (start) {
    // A copy rather than the pointer, because the loop appends to the track while this position
    // serves as the source of the next match.
    TrackObservation current = *start;
    const int32_t direction = from < to ? 1 : -1;
    // Comparing with `to + direction` makes `to` itself the last frame handled: a walk from 10 to
    // 7 visits 9, 8 and 7. With `from == to` no frame is visited.
    for (int32_t f = from + direction; from != to && f != to + direction; f += direction) {
      if (TrackObservation* existing = track->FindObservation(f)) {
        // The matcher writes the new position through the reference, so the observation moves in
        // place and then becomes the source for the next frame.
        if (!match(current, *existing)) break;
        current = *existing;
      } else {
        // Stays local until the match succeeds, so a failed step leaves no observation at 0, 0 in
        // the track.
        TrackObservation added{f, -1, 0.0f, 0.0f, 0};
        if (!match(current, added)) break;
        current = added;
        track->AddObservation(added);
      }
      std::printf("%d-%d\n", f - direction, f);
    }
  }
  // Needed above all after a backward walk, which appends its frames in descending order.
  track->SortObservations();
}

}  // namespace

void TrackManualTrack(ManualMatchSet* track, int32_t from, int32_t to, int32_t search_radius,
                      int32_t window_radius) {
  WalkTrack(track, from, to, [&](const TrackObservation& source, TrackObservation& target) {
    // The radii are captured by reference, which holds because `WalkTrack` calls the matcher only
    // before it returns.
    return MatchPointBetweenFrames(source, target, search_radius, window_radius);
  });
}

void TrackManualTrackKLT(ManualMatchSet* track, int32_t from, int32_t to) {
  WalkTrack(track, from, to, [](const TrackObservation& source, TrackObservation& target) {
    return TrackPointKLT(source, target);
  });
}

void TrackAllManualTracks(const std::vector<MatchSet*>& tracks, int32_t from, int32_t to,
                          int32_t search_radius, int32_t window_radius) {
  if (from >= to) return;
  std::vector<bool> extended(tracks.size(), false);
  ZImage<float> previous;
  ZImage<float> next;
  tirn::LoadFrameZImage(from, previous);
  for (int32_t i = from; i < to; ++i) {
    tirn::LoadFrameZImage(i + 1, next);
    for (size_t k = 0; k < tracks.size(); ++k) {
      MatchSet* track = tracks[k];
      if (!track) continue;
      const TrackObservation* seen = track->FindObservation(i);
      // An observation added at i + 1 is the one seen in the next step, so a track is carried on
      // until a match fails. With observations in 3 and 6, a run from 3 to 8 adds 4 and 5, keeps
      // 6, and matches 7 from 6.
      if (!seen || track->FindObservation(i + 1)) continue;
      TrackObservation added{i + 1, -1, 0.0f, 0.0f, 0};
      // A frame that could not be read gives no position: the track is not extended there.
      if (!MatchPointInImages(previous, next, *seen, added, search_radius, window_radius)) continue;
      std::printf("%d-%d\n", i, i + 1);
      track->AddObservation(added);
      extended[k] = true;
    }
    // The image of frame i + 1 becomes the source of the next step, and the older buffer is handed
    // to the next load.
    std::swap(previous, next);
  }
  // Added observations went to the end; the other manual-track tools expect frame order.
  for (size_t k = 0; k < tracks.size(); ++k) {
    if (!extended[k]) continue;
    if (auto* manual = dynamic_cast<ManualMatchSet*>(tracks[k])) manual->SortObservations();
  }
}

void PropagateTrackPosition(ManualMatchSet* track, int32_t from, int32_t to) {
  if (!track) return;
  const TrackObservation* start = track->FindObservation(from);
  if (!start) return;
  // Read before the loop, which adds to the track that `start` points into.
  const float x = start->x;
  const float y = start->y;
  const int32_t direction = from < to ? 1 : -1;
  for (int32_t f = from + direction; from != to && f != to + direction; f += direction) {
    if (TrackObservation* existing = track->FindObservation(f)) {
      existing->frame = f;
      existing->x = x;
      existing->y = y;
    } else {
      // No image is consulted, so unlike the matching walks this one cannot stop early and fills
      // the whole range.
      track->AddObservation({f, -1, x, y, 0});
    }
  }
  track->SortObservations();
}
