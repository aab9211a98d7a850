// KLT feature placement from the strongest candidates alone, when their values decide it: the
// full candidate sort is needed only where equal values compete for a place.
#pragma once

#include <cstddef>
#include <vector>

#include "tracking/klt/klt_select.h"

namespace tirn {

// One placed feature: its pixel and trackability.
struct KltPlacement {
  int x;
  int y;
  int value;
};

// The untaken grid points whose value reaches a cut-off, gathered row by row as the values are
// made. The cut-off starts at the placement threshold and rises so that about `keep` points are
// held; every untaken point at or above the final cut-off is held.
class KltStrongestCandidates {
 public:
  // `taken` marks the pixels (y x cols + x) no feature may take; it must outlive the gathering.
  // The points are held in `storage` (emptied first), which the caller keeps from call to call.
  KltStrongestCandidates(const unsigned char* taken, int threshold, size_t keep,
                         std::vector<KltPackedCandidate>& storage);

  // The values of `count` grid points whose places are offset, offset + step, ...
  void Offer(const int* values, int count, int offset, int step);

  // The first `wanted` features that selection places in the image of `cols` columns, best
  // first, each marking the pixels within `reach` in `taken` (which it changes). Placement takes
  // the untaken candidates by value, largest first; it is decided by the values alone unless two
  // untaken candidates of equal value compete for a place, or the points held run out while
  // points below the cut-off could still be placed. Then it returns false and the full sort
  // must decide.
  bool Place(std::vector<unsigned char>& taken, int cols, int rows, int reach, int wanted,
             std::vector<KltPlacement>* placed);

 private:
  bool Prune();

  const unsigned char* taken_;
  int threshold_;
  int cutoff_;  // every untaken point at or above it is held
  size_t keep_;
  bool gave_up_ = false;
  std::vector<KltPackedCandidate>& held_;
};

// Marks the pixels within `reach` of (x, y) in x and y where no further feature may go.
void KltFlagNeighbourhood(std::vector<unsigned char>& map, int cols, int rows, long x, long y,
                          int reach);

// A feature coordinate truncated towards zero, clamped far off the image first.
long KltTruncatedCoordinate(float v);

}  // namespace tirn
