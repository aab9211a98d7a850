// What the manual-track page's editing buttons did, in the words the status bar shows.
#pragma once

#include <string>
#include <vector>

#include "estimation/feature_point.h"

class MatchSet;

namespace tirn {

// "Select a manual track first ..." for a button pressed without a chosen manual track.
std::string NoManualTrackChosen(const char* button);
// What Tracking from `from` towards `to` did to the track, which held `count_before`
// observations: the frame it reached and the track's new range, or why it did not move.
std::string ManualTrackingOutcome(const MatchSet& track, int from, int to, int count_before);
// What Multi-Tracking from `from` towards `to` did to the manual tracks, which held
// `counts_before` observations each: how many tracks grew and by how much, or why none did.
std::string MultiTrackingOutcome(const std::vector<MatchSet*>& tracks,
                                 const std::vector<int>& counts_before, int from, int to);
// What Erase of frames `first`..`last` did: how many observations went and the range left.
std::string ManualEraseOutcome(const MatchSet& track, int first, int last, int count_before);
// What Adjust at `frame` did to the track whose observations were `before`: the refusal among
// the lines it printed, how many observations moved and how far, or that none moved.
std::string ManualAdjustOutcome(const std::vector<std::string>& printed, int frame,
                                const std::vector<TrackObservation>& before, const MatchSet& track);
// "Set 3D: the track's point is (x, y, z)." after the point was typed in.
std::string ManualSetPointOutcome(const MatchSet& track);
// What Estimate 3D found: the point, its re-projection error and the status it gives the track.
std::string ManualEstimatePointOutcome(const MatchSet& track, double rmse_px);
// The question Delete Track asks before it removes manual track `index` (named as the Project
// bar names it), and what it says when the user keeps the track or after it removed it.
std::string DeleteManualTrackQuestion(const MatchSet& track, int index);
std::string KeptManualTrackOutcome(int index);
std::string DeletedManualTrackOutcome(int index, int tracks_left);

}  // namespace tirn
