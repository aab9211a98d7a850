// KLT feature selection: the points of a grey image with the largest minimum eigenvalue of the
// windowed gradient matrix, kept at least `mindist` apart.
#pragma once

#include <climits>
#include <vector>

#include "tracking/klt/klt_context.h"
#include "tracking/klt/klt_track.h"

// Rewrites every entry of the list. The image is 8-bit grey, row-major, cols x rows bytes.
void SelectGoodFeatures(KLTTrackingContext* tc, const unsigned char* img, int cols, int rows,
                        KLTFeatureList* fl);

// Refills only the lost entries (val < 0), keeping live features where they are.
void ReplaceLostFeatures(KLTTrackingContext* tc, const unsigned char* img, int cols, int rows,
                         KLTFeatureList* fl);

namespace tirn {

enum class KltSelectionMode { kSelectAll, kReplace };

// A candidate point: position and trackability (the minimum eigenvalue as an integer).
struct KltCandidate {
  int x;
  int y;
  int value;
};

// The same point as selection sorts it, in fewer bytes: its trackability and its place in the
// image (y x cols + x).
struct KltPackedCandidate {
  int value;
  int offset;
};

// The candidates in the order _sortPointsByValue leaves them, produced on demand: each call to
// Next sorts only as much of the array as it needs to know the next one (null at the end). With
// `stop_below`, Next gives null as soon as every candidate left has a smaller value, without
// sorting them.
template <typename Candidate>
class KltSortedCandidatesOf {
 public:
  KltSortedCandidatesOf(Candidate* points, int n, int stop_below = INT_MIN);
  const Candidate* Next();
  // Next for a caller that skips every candidate whose place is marked in `taken` (indexed by
  // the packed candidates' offsets; marks are only ever added): a part of the array whose
  // candidates are all marked is passed over unsorted, and ends the sequence when one of its
  // values lies below stop_below (the caller would stop there having skipped the rest).
  const Candidate* NextUntaken(const unsigned char* taken);

 private:
  struct Segment {
    int first;
    int count;
    int bound;  // no value of the part is larger
  };
  enum class PartOutcome { kPartition, kSettled, kEnd };
  // For NextUntaken: settles the last pending part without partitioning it when that gives the
  // same sequence, or says that it ends the sequence.
  PartOutcome SettleFewUnmarked(const Segment& segment, const unsigned char* taken);
  int stop_below_;
  Candidate* points_;
  std::vector<Segment> pending_;  // unsorted parts, leftmost last
};

using KltSortedCandidates = KltSortedCandidatesOf<KltCandidate>;

// The points selection weighs in a cols x rows frame: every step-th point inside the border,
// with the window's half sizes. No points (per_row and grid_rows 0) when the border leaves none.
struct KltSelectionGrid {
  int cols = 0, rows = 0;
  int hw = 0, hh = 0;
  int bx = 0, by = 0;
  int step = 1;
  int per_row = 0, grid_rows = 0;
  bool operator==(const KltSelectionGrid&) const = default;
};

// True when CorrectKltWindow would leave the context's window as it is.
bool KltWindowIsCorrect(const KLTTrackingContext& tc);
// The grid of a context whose window CorrectKltWindow has already checked.
KltSelectionGrid KltSelectionGridOf(const KLTTrackingContext& tc, int cols, int rows);

// An integer no smaller than the trackability of each grid point, row after row. They depend on
// the frame's gradients alone, so a frame can have them made on another thread before anything
// is selected on it.
struct KltTrackabilityBounds {
  KltSelectionGrid grid;
  std::vector<int> bounds;
};

// Makes the bounds of `grid` from level 0 of a frame's gradient pyramids. Touches nothing
// shared: any thread may call it.
void KltMakeTrackabilityBounds(const KltSelectionGrid& grid, const KltImagePyramids& frame,
                               KltTrackabilityBounds* out);

// SelectGoodFeatures and ReplaceLostFeatures on a frame whose pyramids are built: level 0 holds
// the smoothed image and its gradients, which selection would otherwise compute from the bytes.
// The same messages; the same results when KltPyramidsShareable holds for the context. `ready`
// holds bounds made ahead; a refill uses them when made for the grid the context selects on.
// Selecting every entry holds so many points that nearly every window would be summed one by
// one, so it makes the whole grid and takes no bounds.
void KltSelectGoodFeaturesOn(KLTTrackingContext* tc, const KltImagePyramids& frame,
                             KLTFeatureList* fl);
void KltReplaceLostFeaturesOn(KLTTrackingContext* tc, const KltImagePyramids& frame,
                              KLTFeatureList* fl, const KltTrackabilityBounds* ready = nullptr);

}  // namespace tirn

void _KLTSelectGoodFeatures(KLTTrackingContext* tc, const unsigned char* img, int cols, int rows,
                            KLTFeatureList* fl, tirn::KltSelectionMode mode);

// Sorts by value, largest first. The partition order is fixed: it decides which of several equal
// values comes first and so which feature wins a contested spot.
void _sortPointsByValue(tirn::KltCandidate* points, int n);

// Smaller eigenvalue of [gxx gxy; gxy gyy].
float _minEigenvalue2x2(float gxx, float gxy, float gyy);
