// KLT placement from the strongest candidates.
#include "tracking/klt/klt_select_strongest.h"

#include <algorithm>
#include <climits>
#include <cstring>

#include <immintrin.h>

#include "tracking/vector_lanes.h"

namespace tirn {

namespace {

// The points among sixteen consecutive ones whose value reaches the cut-off and whose pixel is
// untaken, as a bit mask (bit t for the t-th). Once the cut-off has risen, nearly every block
// gives none.
TIRN_TARGET_AVX2 unsigned UntakenAtLeast16Avx2(const int* values, const unsigned char* taken,
                                               int cutoff) {
  const __m256i below = _mm256_set1_epi32(cutoff - 1);
  const __m256i low = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values));
  const __m256i high = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(values + 8));
  const int low_mask = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(low, below)));
  const int high_mask = _mm256_movemask_ps(_mm256_castsi256_ps(_mm256_cmpgt_epi32(high, below)));
  const unsigned reaching = static_cast<unsigned>(low_mask) | static_cast<unsigned>(high_mask) << 8;
  if (reaching == 0) return 0;
  const __m128i marks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taken));
  return reaching &
         static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(marks, _mm_setzero_si128())));
}

unsigned UntakenAtLeast16Plain(const int* values, const unsigned char* taken, int cutoff) {
  const __m128i below = _mm_set1_epi32(cutoff - 1);
  unsigned reaching = 0;
  for (int q = 0; q < 4; ++q) {
    const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(values + 4 * q));
    const int mask = _mm_movemask_ps(_mm_castsi128_ps(_mm_cmpgt_epi32(v, below)));
    reaching |= static_cast<unsigned>(mask) << (4 * q);
  }
  if (reaching == 0) return 0;
  const __m128i marks = _mm_loadu_si128(reinterpret_cast<const __m128i*>(taken));
  return reaching &
         static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(marks, _mm_setzero_si128())));
}

}  // namespace

KltStrongestCandidates::KltStrongestCandidates(const unsigned char* taken, int threshold,
                                               size_t keep,
                                               std::vector<KltPackedCandidate>& storage,
                                               int start)
    : taken_(taken),
      threshold_(threshold),
      cutoff_(std::max(threshold, start)),
      keep_(std::max<size_t>(keep, 1)),
      wide_(BestVectorBuild() >= VectorBuild::kAvx2),
      held_(storage) {
  held_.clear();
}

unsigned KltUntakenAtLeast16(const int* values, const unsigned char* taken, int cutoff,
                             bool wide) {
  return wide ? UntakenAtLeast16Avx2(values, taken, cutoff)
              : UntakenAtLeast16Plain(values, taken, cutoff);
}

namespace {

// The values themselves, for Offer.
struct KnownValues {
  const int* values;
  int One(int k) const { return values[k]; }
  void Sixteen(int k, int* out) const { std::memcpy(out, values + k, 16 * sizeof(int)); }
};

}  // namespace

void KltStrongestCandidates::Offer(const int* values, int count, int offset, int step) {
  OfferBounded(values, count, offset, step, KnownValues{values});
}

// Raises the cut-off to the keep_-th largest value held and drops the points below it (points
// of that value all stay). False, giving up, when so many equal values sit at the cut-off that
// pruning frees no room: then the sort decides.
bool KltStrongestCandidates::Prune() {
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
  gave_up_ = held_.size() >= 2 * keep_;
  return !gave_up_;
}

bool KltStrongestCandidates::Place(std::vector<unsigned char>& taken, int cols, int rows,
                                   int reach, int wanted, std::vector<KltPlacement>* placed) {
  placed->clear();
  if (gave_up_) return false;
  // Taken largest first from a heap: a placement that ends early, or meets competing equal
  // values early, orders only the points it looks at.
  auto smaller = [](const KltPackedCandidate& a, const KltPackedCandidate& b) {
    return a.value < b.value;
  };
  auto end = held_.end();
  std::make_heap(held_.begin(), end, smaller);
  while (end != held_.begin() && static_cast<int>(placed->size()) < wanted) {
    // The group of points of the largest value left; at most one of it may still be untaken.
    const int value = held_.front().value;
    const KltPackedCandidate* untaken = nullptr;
    KltPackedCandidate chosen{};
    while (end != held_.begin() && held_.front().value == value) {
      std::pop_heap(held_.begin(), end, smaller);
      --end;
      if (taken[static_cast<size_t>(end->offset)] != 0) continue;
      if (untaken != nullptr) return false;  // equal values compete: the sort decides
      chosen = *end;
      untaken = &chosen;
    }
    if (untaken != nullptr) {
      const int x = chosen.offset % cols, y = chosen.offset / cols;
      placed->push_back({x, y, chosen.value});
      KltFlagNeighbourhood(taken, cols, rows, x, y, reach);
    }
  }
  // Out of points while some below the cut-off may still be placeable: the sort decides.
  if (static_cast<int>(placed->size()) >= wanted || cutoff_ == threshold_) return true;
  ran_out_ = true;
  return false;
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
