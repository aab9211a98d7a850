// The status texts of the manual-track page's editing buttons.
#include "app/manual_track_outcome.h"

#include <algorithm>
#include <cmath>

#include "app/project_pages.h"
#include "base/text_numbers.h"
#include "model/match_set.h"
#include "views/command_tree_wnd.h"

namespace tirn {

namespace {

// "1 observation", "3 observations".
std::string Count(int n, const char* noun) {
  // The plural is formed by adding an "s", also for 0, so only nouns with a regular plural can be
  // passed.
  return std::to_string(n) + " " + noun + (n == 1 ? "" : "s");
}

// "frames 3-40 (38 observations)", or "no observations" for an emptied track.
std::string Extent(const MatchSet& track) {
  const int count = track.GetObservationCount();
  if (count == 0) return "no observations";
  // The range starts from observation 0, which exists because the empty track has left above. All
  // observations are then compared, since their order is not relied on: frames 7, 3, 5 give
  // "frames 3-7 (3 observations)". Gaps show only in the count being smaller than the range.
  int first = track.GetObservation(0)->frame;
  int last = first;
  for (int k = 1; k < count; ++k) {
    first = std::min(first, track.GetObservation(k)->frame);
    last = std::max(last, track.GetObservation(k)->frame);
  }
  return "frames " + std::to_string(first) + "-" + std::to_string(last) + " (" +
         Count(count, "observation") + ")";
}

bool Observes(const MatchSet& track, int frame) {
  for (int k = 0; k < track.GetObservationCount(); ++k) {
    if (track.GetObservation(k)->frame == frame) return true;
  }
  return false;
}

// "(62.445251, -3.100000, 120.000000)", as the page's boxes show the coordinates.
std::string Point(const MatchSet& track) {
  // The values are narrowed to float first, so the printed decimals are those of a float.
  return FormatC("(%f, %f, %f)", static_cast<float>(track.X), static_cast<float>(track.Y),
                 static_cast<float>(track.Z));
}

}  // namespace

// The button's label opens the sentence, so it is passed as the user sees it.
std::string NoManualTrackChosen(const char* button) {
  return std::string(button) +
         " did nothing: select a manual track first (double-click it in the Project bar or the view).";
}

// Called after the tracking has run: the track holds the new observations, while count_before is
// its size from before. The outcome is read off the track alone, so no result of the walk itself
// is needed.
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
  // Tracking from 10 to 15 with observations up to frame 12 leaves this at 12, and the text says
  // it stopped before frame 13. A backward walk works the same way with a step of -1.
  int reached = from;
  while (reached != to && Observes(track, reached + step)) reached += step;
  // Frames that were already observed belong to the run but not to this number, so it can be
  // smaller than the run is long.
  const int added = track.GetObservationCount() - count_before;
  std::string text = "Tracking: frames " + std::to_string(from) + " to " + std::to_string(reached);
  if (reached != to) text += " (stopped before frame " + std::to_string(reached + step) + ")";
  return text + ", " + Count(added, "observation") + " added; the track covers " + Extent(track) +
         ".";
}

// counts_before must hold one entry for each track, in the same order, taken before the tracking
// ran.
std::string MultiTrackingOutcome(const std::vector<MatchSet*>& tracks,
                                 const std::vector<int>& counts_before, int from, int to) {
  if (tracks.empty()) return "Multi-Tracking did nothing: the project has no manual tracks.";
  if (to == from) {
    return "Multi-Tracking did nothing: give the number of frames to track in the box beside "
           "Tracking.";
  }
  // The walk over all tracks goes forward only.
  if (to < from) {
    return "Multi-Tracking did nothing: it tracks forward only; give a positive number of frames.";
  }
  int grown = 0;
  int added = 0;
  bool any_starts = false;
  for (size_t k = 0; k < tracks.size(); ++k) {
    const int more = tracks[k]->GetObservationCount() - counts_before[k];
    // The comparison adds 1 for each track that gained something. Counts going from 4, 5, 2 to 7,
    // 5, 3 give 2 tracks grown and 4 observations added.
    grown += more > 0;
    added += more;
    any_starts = any_starts || Observes(*tracks[k], from);
  }
  const std::string frames = "frames " + std::to_string(from) + " to " + std::to_string(to);
  // No start observation is told apart from no match, which the next test handles; both add
  // nothing, but the user has to act differently.
  if (!any_starts) {
    return "Multi-Tracking did nothing: no manual track has an observation in frame " +
           std::to_string(from) + ".";
  }
  if (added == 0) {
    return "Multi-Tracking, " + frames + ": no observation added; no track seen in frame " +
           std::to_string(from) + " matched a later frame it lacks.";
  }
  return "Multi-Tracking, " + frames + ": " + Count(added, "observation") + " added to " +
         std::to_string(grown) + " of " + Count(static_cast<int>(tracks.size()), "manual track") +
         ".";
}

std::string ManualEraseOutcome(const MatchSet& track, int first, int last, int count_before) {
  // The difference of the two sizes is the number erased, so the count must have been taken before
  // the erasing.
  const int erased = count_before - track.GetObservationCount();
  const std::string range = std::to_string(first) + "-" + std::to_string(last);
  if (erased == 0) {
    return "Erase did nothing: the track has no observation in frames " + range + ".";
  }
  return "Erased " + Count(erased, "observation") + " in frames " + range + "; the track covers " +
         Extent(track) + ".";
}

std::string ManualAdjustOutcome(const std::vector<std::string>& printed, int frame,
                                const std::vector<TrackObservation>& before, const MatchSet& track) {
  static const std::string kRefusal = "Manual track not refined";
  // Searched from the newest line back, so the latest refusal wins. The text must stand at the
  // start of a line, and that whole line, with its reason, becomes the status.
  for (auto line = printed.rbegin(); line != printed.rend(); ++line) {
    if (line->rfind(kRefusal, 0) == 0) return *line;
  }
  // The refinement moves positions only: observation k is the same frame before and after.
  int moved = 0;
  double farthest = 0.0;
  // The smaller of the two sizes keeps the index within both lists.
  const int count = std::min<int>(track.GetObservationCount(), static_cast<int>(before.size()));
  for (int k = 0; k < count; ++k) {
    const TrackObservation& now = *track.GetObservation(k);
    // The straight distance in the picture: a move of 3 px across and 4 px down counts as 5 px.
    const double shift = std::hypot(now.x - before[k].x, now.y - before[k].y);
    // An exact comparison: even a tiny move counts, although the farthest one may then print as
    // 0.00 px.
    if (shift == 0.0) continue;
    ++moved;
    farthest = std::max(farthest, shift);
  }
  const std::string around = " around frame " + std::to_string(frame);
  if (moved == 0) {
    return "Adjust" + around + " moved nothing: the observations already fit the pictures best.";
  }
  return FormatC("Adjusted the manual track%s: %s moved, the farthest by %.2f px.", around.c_str(),
                 Count(moved, "observation").c_str(), farthest);
}

std::string ManualSetPointOutcome(const MatchSet& track) {
  return "Set 3D: the track's point is " + Point(track) + ".";
}

std::string ManualEstimatePointOutcome(const MatchSet& track, double rmse_px) {
  const std::string status = CTrackPage::StatusText(track.status);
  // Without a status text the sentence ends with a period; otherwise the status follows in
  // brackets before it.
  return "Estimate 3D: the track's point is " + Point(track) +
         FormatC(", re-projecting with an RMS error of %.2f px", rmse_px) +
         (status.empty() ? std::string(".") : " (" + status + ").");
}

std::string DeleteManualTrackQuestion(const MatchSet& track, int index) {
  // The name is made by the tree's own function, so the question uses the name the user sees
  // there.
  return "Delete the manual track " + CCommandTreeWnd::ManualTrackName(index) + "? It covers " +
         Extent(track) + "; this cannot be undone.";
}

std::string KeptManualTrackOutcome(int index) {
  return "Delete Track: the manual track " + CCommandTreeWnd::ManualTrackName(index) + " stays.";
}

// The index is the place the track had before it was deleted, while tracks_left is the number
// after.
std::string DeletedManualTrackOutcome(int index, int tracks_left) {
  return "Deleted the manual track " + CCommandTreeWnd::ManualTrackName(index) + "; " +
         Count(tracks_left, "manual track") + " left.";
}

}  // namespace tirn
