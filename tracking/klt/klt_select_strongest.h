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
  // The cut-off may start above the threshold (at `start`): fewer points are then looked at,
  // and if those at or above it run out before every feature is placed, Place fails with
  // RanOut(), and a gathering from the threshold decides.
  KltStrongestCandidates(const unsigned char* taken, int threshold, size_t keep,
                         std::vector<KltPackedCandidate>& storage, int start = 0);

  // The values of `count` grid points whose places are offset, offset + step, ...
  void Offer(const int* values, int count, int offset, int step);
  // The same points when only `bounds` of their values are known (none smaller than its value):
  // values.One(k) gives the k-th point's value and values.Sixteen(k, out) those of points k to
  // k + 15 (asked only with step 1); they are asked only where an untaken point's bound reaches
  // the cut-off. The points held are those Offer would hold given the values.
  template <typename Values>
  void OfferBounded(const int* bounds, int count, int offset, int step, const Values& values);

  // The first `wanted` features that selection places in the image of `cols` columns, best
  // first, each marking the pixels within `reach` in `taken` (which it changes). Placement takes
  // the untaken candidates by value, largest first; it is decided by the values alone unless two
  // untaken candidates of equal value compete for a place, or the points held run out while
  // points below the cut-off could still be placed. Then it returns false and the full sort
  // must decide.
  bool Place(std::vector<unsigned char>& taken, int cols, int rows, int reach, int wanted,
             std::vector<KltPlacement>* placed);

  // The cut-off reached.
  int Cutoff() const { return cutoff_; }
  // True when Place failed because the points held ran out with the cut-off above the threshold
  // (not because equal values compete).
  bool RanOut() const { return ran_out_; }

 private:
  bool Prune();

  const unsigned char* taken_;
  int threshold_;
  int cutoff_;  // every untaken point at or above it is held
  size_t keep_;
  bool wide_;   // the processor has AVX2
  bool gave_up_ = false;
  bool ran_out_ = false;
  std::vector<KltPackedCandidate>& held_;
};

// Bit t set for each of the sixteen points from `values` whose value reaches `cutoff` and whose
// pixel (from `taken`) is untaken; `wide` where the processor has AVX2.
unsigned KltUntakenAtLeast16(const int* values, const unsigned char* taken, int cutoff, bool wide);

template <typename Values>
void KltStrongestCandidates::OfferBounded(const int* bounds, int count, int offset, int step,
                                          const Values& values) {
  if (gave_up_) return;
  int k = 0;
  // cutoff_ - 1 does not overflow: the threshold is at least 1 and the cut-off only rises.
  if (step == 1) {
    for (; k + 16 <= count; k += 16) {
      unsigned found = KltUntakenAtLeast16(bounds + k, taken_ + offset + k, cutoff_, wide_);
      if (found == 0) continue;
      int block[16];
      values.Sixteen(k, block);
      for (; found != 0; found &= found - 1) {
        const int t = __builtin_ctz(found);
        if (block[t] >= cutoff_) held_.push_back({block[t], offset + k + t});
      }
      if (held_.size() >= 2 * keep_ && !Prune()) return;
    }
  }
  for (; k < count; ++k) {
    const int place = offset + k * step;
    if (bounds[k] < cutoff_ || taken_[place] != 0) continue;
    const int value = values.One(k);
    if (value >= cutoff_) held_.push_back({value, place});
    if (held_.size() >= 2 * keep_ && !Prune()) return;
  }
}

// Marks the pixels within `reach` of (x, y) in x and y where no further feature may go.
void KltFlagNeighbourhood(std::vector<unsigned char>& map, int cols, int rows, long x, long y,
                          int reach);

// A feature coordinate truncated towards zero, clamped far off the image first.
long KltTruncatedCoordinate(float v);

}  // namespace tirn
