// What the manual-track page's editing buttons did, in the words the status bar shows.
#pragma once

#include <string>
#include <vector>

class MatchSet;

namespace tirn {

// "Select a manual track first ..." for a button pressed without a chosen manual track.
std::string NoManualTrackChosen(const char* button);
// What Tracking from `from` towards `to` did to the track, which held `count_before`
// observations: the frame it reached and the track's new range, or why it did not move.
std::string ManualTrackingOutcome(const MatchSet& track, int from, int to, int count_before);
// What Erase of frames `first`..`last` did: how many observations went and the range left.
std::string ManualEraseOutcome(const MatchSet& track, int first, int last, int count_before);
// What Adjust at `frame` did: the refusal among the lines it printed, or that it refined.
std::string ManualAdjustOutcome(const std::vector<std::string>& printed, int frame);

}  // namespace tirn
