// KLT placement from the strongest candidates.
#include "tracking/klt/klt_select_strongest.h"

#include <algorithm>
#include <climits>

#include <immintrin.h>

#include "tracking/vector_lanes.h"

namespace tirn {

namespace {

// The first index from k on, below count, whose value reaches the cut-off; count when none. Eight
// values are compared at once: once the cut-off has risen, nearly every block falls below it.
TIRN_TARGET_AVX2 int NextAtLeastAvx2(const int* values, int k, int count, int cutoff) {
  const __m256i below = _mm256_set1_epi32(cutoff - 1);
  for (; k + 8 <= count; k += 8) {
    const __m256i v = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + k));
    const int mask = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(v, below)));
    if (mask != 0) return k + __builtin_ctz(static_cast<unsigned>(mask));
  }
  for (; k < count; ++k)
    if (values[k] >= cutoff) return k;
  return count;
}

int NextAtLeastPlain(const int* values, int k, int count, int cutoff) {
  const __m128i below = _mm_set1_epi32(cutoff - 1);
  for (; k + 4 <= count; k += 4) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + k));
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(v, below)));
    if (mask != 0) return k + __builtin_ctz(static_cast<unsigned>(mask));
  }
  for (; k < count; ++k)
    if (values[k] >= cutoff) return k;
  return count;
}

}  // namespace

KltStrongestCandidates::KltStrongestCandidates(const unsigned char* taken, int threshold,
                                               size_t keep)
    : taken_(taken), threshold_(threshold), cutoff_(threshold), keep_(std::max<size_t>(keep, 1)) {
  held_.reserve(2 * keep_);
}

void KltStrongestCandidates::Offer(const int* values, int count, int offset, int step) {
  if (gave_up_) return;
  const bool wide = BestVectorBuild() >= VectorBuild::kAvx2;
  for (int k = 0;; ++k) {
    // cutoff_ > INT_MIN: the threshold is at least 1 and only rises.
    k = wide ? NextAtLeastAvx2(values, k, count, cutoff_)
             : NextAtLeastPlain(values, k, count, cutoff_);
    if (k >= count) return;
    const int place = offset + k * step;
    if (taken_[place] != 0) continue;
    held_.push_back({values[k], place});
    if (held_.size() >= 2 * keep_) {
      Prune();
      // So many equal values at the cut-off that pruning frees no room: the sort decides.
      if (held_.size() >= 2 * keep_) {
        gave_up_ = true;
        return;
      }
    }
  }
}

// Raises the cut-off to the keep_-th largest value held and drops the points below it (points
// of that value all stay).
void KltStrongestCandidates::Prune() {
  auto nth = held_.begin() + static_cast<std::ptrdiff_t>(keep_ - 1);
  std::nth_element(held_.begin(), nth, held_.end(),
                   [](const KltPackedCandidate& a, const KltPackedCandidate& b) {
                     return a.value > b.value;
                   });
  cutoff_ = std::max(cutoff_, nth->value);
  const int cutoff = cutoff_;
  held_.erase(std::remove_if(held_.begin(), held_.end(),
                             [cutoff](const KltPackedCandidate& c) { return c.value < cutoff; }),
              held_.end());
}

bool KltStrongestCandidates::Place(std::vector<unsigned char>& taken, int cols, int rows,
                                   int reach, int wanted, std::vector<KltPlacement>* placed) {
  placed->clear();
  if (gave_up_) return false;
  std::sort(held_.begin(), held_.end(),
            [](const KltPackedCandidate& a, const KltPackedCandidate& b) {
              return a.value > b.value;
            });
  const size_t n = held_.size();
  size_t i = 0;
  for (; i < n && static_cast<int>(placed->size()) < wanted;) {
    // The group of equal values from i on; at most one of it may still be untaken.
    size_t end = i + 1;
    while (end < n && held_[end].value == held_[i].value) ++end;
    const KltPackedCandidate* untaken = nullptr;
    for (size_t t = i; t < end; ++t) {
      if (taken[static_cast<size_t>(held_[t].offset)] != 0) continue;
      if (untaken != nullptr) return false;  // equal values compete: the sort decides
      untaken = &held_[t];
    }
    if (untaken != nullptr) {
      const int x = untaken->offset % cols, y = untaken->offset / cols;
      placed->push_back({x, y, untaken->value});
      KltFlagNeighbourhood(taken, cols, rows, x, y, reach);
    }
    i = end;
  }
  // Out of points while some below the cut-off may still be placeable: the sort decides.
  return static_cast<int>(placed->size()) >= wanted || cutoff_ == threshold_;
}

void KltFlagNeighbourhood(std::vector<unsigned char>& map, int cols, int rows, long x, long y,
                          int reach) {
  if (reach < 0) return;
  const long x0 = std::max(0L, x - reach), x1 = std::min<long>(cols - 1, x + reach);
  const long y0 = std::max(0L, y - reach), y1 = std::min<long>(rows - 1, y + reach);
  for (long yy = y0; yy <= y1; ++yy)
    for (long xx = x0; xx <= x1; ++xx) map[static_cast<size_t>(yy) * cols + xx] = 1;
}

long KltTruncatedCoordinate(float v) {
  // Clamp before converting: a live feature far off the image only needs to stay off it.
  const double clamped = std::clamp(static_cast<double>(v), -1e9, 1e9);
  return static_cast<long>(clamped);
}

}  // namespace tirn
