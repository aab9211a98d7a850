// The status texts of the manual-track page's editing buttons.
#include "app/manual_track_outcome.h"

#include <algorithm>

#include "model/match_set.h"

namespace tirn {

namespace {

// "frames 3-40 (38 observations)", or "no observations" for an emptied track.
std::string Extent(const MatchSet& track) {
  const int count = track.GetObservationCount();
  if (count == 0) return "no observations";
  int first = track.GetObservation(0)->frame;
  int last = first;
  for (int k = 1; k < count; ++k) {
    first = std::min(first, track.GetObservation(k)->frame);
    last = std::max(last, track.GetObservation(k)->frame);
  }
  return "frames " + std::to_string(first) + "-" + std::to_string(last) + " (" +
         std::to_string(count) + (count == 1 ? " observation)" : " observations)");
}

bool Observes(const MatchSet& track, int frame) {
  for (int k = 0; k < track.GetObservationCount(); ++k) {
    if (track.GetObservation(k)->frame == frame) return true;
  }
  return false;
}

}  // namespace

std::string NoManualTrackChosen(const char* button) {
  return std::string(button) +
         " did nothing: select a manual track first (double-click it in the Project bar or the view).";
}

std::string ManualTrackingOutcome(const MatchSet& track, int from, int to, int count_before) {
  if (!Observes(track, from)) {
    return "Tracking did nothing: the track has no observation in frame " + std::to_string(from) +
           ".";
  }
  if (from == to) {
    return "Tracking did nothing: give the number of frames to track in the box beside it.";
  }
  // The walk stops at the first frame it cannot match: it reached the last frame of the
  // unbroken run from the start frame towards the target.
  const int step = to > from ? 1 : -1;
  int reached = from;
  while (reached != to && Observes(track, reached + step)) reached += step;
  const int added = track.GetObservationCount() - count_before;
  std::string text = "Tracking: frames " + std::to_string(from) + " to " + std::to_string(reached);
  if (reached != to) text += " (stopped before frame " + std::to_string(reached + step) + ")";
  return text + ", " + std::to_string(added) + " observations added; the track covers " +
         Extent(track) + ".";
}

std::string ManualEraseOutcome(const MatchSet& track, int first, int last, int count_before) {
  const int erased = count_before - track.GetObservationCount();
  const std::string range = std::to_string(first) + "-" + std::to_string(last);
  if (erased == 0) {
    return "Erase did nothing: the track has no observation in frames " + range + ".";
  }
  return "Erased " + std::to_string(erased) + " observations in frames " + range +
         "; the track covers " + Extent(track) + ".";
}

std::string ManualAdjustOutcome(const std::vector<std::string>& printed, int frame) {
  static const std::string kRefusal = "Manual track not refined";
  for (auto line = printed.rbegin(); line != printed.rend(); ++line) {
    if (line->rfind(kRefusal, 0) == 0) return *line;
  }
  return "Adjusted the manual track around frame " + std::to_string(frame) + ".";
}

}  // namespace tirn
