// KLT feature selection.
#include "tracking/klt/klt_select.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <type_traits>
#include <utility>
#include <vector>

#include <immintrin.h>

#include "base/parallel_for.h"
#include "tracking/klt/klt_error.h"
#include "tracking/klt/klt_pnm.h"
#include "tracking/klt/klt_scratch.h"
#include "tracking/klt/klt_select_strongest.h"
#include "tracking/klt/klt_track.h"
#include "tracking/klt/klt_trackability_bounds.h"
#include "tracking/vector_lanes.h"

using tirn::KltCandidate;
using tirn::KltSelectionMode;

float _minEigenvalue2x2(float gxx, float gxy, float gyy) {
  const double trace = static_cast<double>(gxx) + static_cast<double>(gyy);
  const float radicand = (gxx - gyy) * (gxx - gyy) + 4.0f * gxy * gxy;
  const float root = static_cast<float>(std::sqrt(static_cast<double>(radicand)));
  return static_cast<float>((trace - root) / 2.0);
}

namespace {

// The places among `count` consecutive candidates, read from `first` upwards (or downwards from
// `first` when Down), whose value lies on the wrong side of the pivot for that walk: at most the
// pivot for the walk up from the left, at least the pivot for the walk down from the right. They
// are written to out in the order read; returns how many.
template <bool Down, typename Candidate>
[[gnu::always_inline]] inline int FindMisplaced(const Candidate* points, int first, int count,
                                                int pivot, int* out) {
  int found = 0;
  for (int t = 0; t < count; ++t) {
    const int at = Down ? first - t : first + t;
    out[found] = at;
    found += Down ? points[at].value >= pivot : points[at].value <= pivot;
  }
  return found;
}

// FindMisplaced for packed candidates, sixteen at a time: the values are gathered from the
// pairs, compared at once, and the places found packed together in a register before they are
// stored (out has room for sixteen past the count).
template <bool Down>
TIRN_TARGET_AVX512 int FindMisplacedPacked16(
    const tirn::KltPackedCandidate* points, int first, int pivot, int* out) {
  // Lane t reads the candidate at first + t (or first - t): sixteen candidates from `low` up.
  const int low = Down ? first - 15 : first;
  const __m512i a = _mm512_loadu_si512(points + low);
  const __m512i b = _mm512_loadu_si512(points + low + 8);
  const __m512i up_values = _mm512_setr_epi32(0, 2, 4, 6, 8, 10, 12, 14, 16, 18, 20, 22, 24, 26,
                                              28, 30);
  const __m512i down_values = _mm512_setr_epi32(30, 28, 26, 24, 22, 20, 18, 16, 14, 12, 10, 8, 6,
                                                4, 2, 0);
  const __m512i lane = _mm512_setr_epi32(0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15);
  const __m512i values = _mm512_permutex2var_epi32(a, Down ? down_values : up_values, b);
  const __m512i p = _mm512_set1_epi32(pivot);
  const __mmask16 misplaced = Down ? _mm512_cmpge_epi32_mask(values, p)
                                   : _mm512_cmple_epi32_mask(values, p);
  const __m512i places = Down ? _mm512_sub_epi32(_mm512_set1_epi32(first), lane)
                              : _mm512_add_epi32(_mm512_set1_epi32(first), lane);
  _mm512_storeu_si512(out, _mm512_maskz_compress_epi32(misplaced, places));
  return __builtin_popcount(static_cast<unsigned>(misplaced));
}

// Swaps, in Hoare's pairs, the places a block at a time finds between the last pair swapped,
// (i, j), and stops where fewer than kBlock places are left unread; (i, j) become the last pair
// it swapped. With Wide, packed candidates are read sixteen at a time (kBlock a multiple of 16).
template <bool Wide, int kBlock, typename Candidate>
[[gnu::always_inline]] inline void SwapPairsByBlocksBody(Candidate* points, int pivot, int& i,
                                                         int& j) {
  int left[kBlock + 16], right[kBlock + 16];
  int left_count = 0, left_first = 0, right_count = 0, right_first = 0;
  int left_next = i + 1;   // first place not yet read from the left
  int right_next = j - 1;  // first place not yet read from the right
  for (;;) {
    if (left_count == 0) {
      if (right_next - left_next + 1 < kBlock) return;
      left_first = 0;
      if constexpr (Wide) {
        for (int s = 0; s < kBlock; s += 16)
          left_count +=
              FindMisplacedPacked16<false>(points, left_next + s, pivot, left + left_count);
      } else {
        left_count = FindMisplaced<false>(points, left_next, kBlock, pivot, left);
      }
      left_next += kBlock;
    }
    if (right_count == 0) {
      if (right_next - left_next + 1 < kBlock) return;
      right_first = 0;
      if constexpr (Wide) {
        for (int s = 0; s < kBlock; s += 16)
          right_count +=
              FindMisplacedPacked16<true>(points, right_next - s, pivot, right + right_count);
      } else {
        right_count = FindMisplaced<true>(points, right_next, kBlock, pivot, right);
      }
      right_next -= kBlock;
    }
    const int pairs = std::min(left_count, right_count);
    for (int t = 0; t < pairs; ++t) {
      i = left[left_first + t];
      j = right[right_first + t];
      std::swap(points[i], points[j]);
    }
    left_first += pairs;
    left_count -= pairs;
    right_first += pairs;
    right_count -= pairs;
  }
}

template <int kBlock>
TIRN_TARGET_AVX512 void SwapPackedPairsAvx512(tirn::KltPackedCandidate* points, int pivot, int& i,
                                              int& j) {
  SwapPairsByBlocksBody<true, kBlock>(points, pivot, i, j);
}

template <int kBlock, typename Candidate>
void SwapPairsByBlocks(Candidate* points, int pivot, int& i, int& j) {
  if constexpr (std::is_same_v<Candidate, tirn::KltPackedCandidate>) {
    if (tirn::BestVectorBuild() == tirn::VectorBuild::kAvx512)
      return SwapPackedPairsAvx512<kBlock>(points, pivot, i, j);
  }
  SwapPairsByBlocksBody<false, kBlock>(points, pivot, i, j);
}

// One partition step of the candidate sort on points[0..n): returns j, the pivot's final place;
// points[0..j) hold values >= the pivot, points[j+1..n) values <= it.
//
// The step is Hoare's: j walks down to the next value >= the pivot, i up to the next value <=
// it, and the two swap until they meet. Its k-th swap therefore exchanges the k-th such place
// from the left with the k-th from the right. Long parts find those places a block at a time
// without a branch per element and swap them in the same pairs; a swap only touches places
// already found, so the rest is read as Hoare's walk would read it. The last stretch, where the
// walks meet, is left to the walk itself, started from the last pair swapped.
template <typename Candidate>
int PartitionByValue(Candidate* points, int n) {
  std::swap(points[0], points[n / 2]);
  const int pivot = points[0].value;
  int i = 0;
  int j = n;
  if (n >= 512) SwapPairsByBlocks<64>(points, pivot, i, j);
  if (j - i >= 32) SwapPairsByBlocks<16>(points, pivot, i, j);
  for (;;) {
    do --j; while (points[j].value < pivot);
    do ++i; while (i < j && points[i].value > pivot);
    if (i >= j) break;
    std::swap(points[i], points[j]);
  }
  std::swap(points[j], points[0]);
  return j;
}

}  // namespace

void _sortPointsByValue(KltCandidate* points, int n) {
  while (n > 1) {
    const int j = PartitionByValue(points, n);
    const int left = j;
    const int right = n - j - 1;
    // Recurse into the smaller part, loop on the larger: the stack stays logarithmic.
    if (left < right) {
      _sortPointsByValue(points, left);
      points += j + 1;
      n = right;
    } else {
      _sortPointsByValue(points + j + 1, right);
      n = left;
    }
  }
}

namespace tirn {

template <typename Candidate>
KltSortedCandidatesOf<Candidate>::KltSortedCandidatesOf(Candidate* points, int n, int stop_below)
    : stop_below_(stop_below), points_(points) {
  if (n > 0) pending_.push_back({0, n, INT_MAX});
}

// Each part of the array is partitioned exactly as the full sort would do it, only later: the
// parts are disjoint, so the order of work does not change the result. Parts to the right wait
// until the consumer reaches them, which selection often never does. Every value of a part is at
// least every value of the parts to its right, and a part right of a pivot holds no value above
// it: once the leftmost part lies below stop_below, so does everything left.
template <typename Candidate>
const Candidate* KltSortedCandidatesOf<Candidate>::Next() {
  return NextUntaken(nullptr);
}

template <typename Candidate>
const Candidate* KltSortedCandidatesOf<Candidate>::NextUntaken(const unsigned char* taken) {
  while (!pending_.empty()) {
    Segment segment = pending_.back();
    if (segment.bound < stop_below_) {
      pending_.clear();
      return nullptr;
    }
    if constexpr (std::is_same_v<Candidate, KltPackedCandidate>) {
      if (taken != nullptr && segment.count > 1) {
        const PartOutcome outcome = SettleFewUnmarked(segment, taken);
        if (outcome == PartOutcome::kEnd) {
          pending_.clear();
          return nullptr;
        }
        if (outcome == PartOutcome::kSettled) continue;
      }
    }
    if (segment.count <= 1) {
      pending_.pop_back();
      if (segment.count == 1) {
        if (points_[segment.first].value < stop_below_) {
          pending_.clear();
          return nullptr;
        }
        return points_ + segment.first;
      }
      continue;
    }
    const int j = PartitionByValue(points_ + segment.first, segment.count);
    const int pivot = points_[segment.first + j].value;
    pending_.back() = {segment.first + j + 1, segment.count - j - 1, std::min(segment.bound, pivot)};
    pending_.push_back({segment.first + j, 1, pivot});
    pending_.push_back({segment.first, j, segment.bound});
  }
  return nullptr;
}

// A part with only a few unmarked candidates whose values all differ: whatever order the
// partitions would give the part, those candidates come out by value, largest first, and the
// marked ones are skipped by the caller wherever they land. So the unmarked ones are sorted here
// and the part's partitions are never made. Equal values among them would come out in the order
// the partitions decide, so such a part is partitioned as before.
template <typename Candidate>
typename KltSortedCandidatesOf<Candidate>::PartOutcome
KltSortedCandidatesOf<Candidate>::SettleFewUnmarked(const Segment& segment,
                                                    const unsigned char* taken) {
  if constexpr (!std::is_same_v<Candidate, KltPackedCandidate>) {
    return PartOutcome::kPartition;  // only packed candidates carry their place
  } else {
    constexpr int kFewUnmarked = 32;
    Candidate* part = points_ + segment.first;
    Candidate unmarked[kFewUnmarked];
    int count = 0;
    bool all_above = true;
    for (int t = 0; t < segment.count; ++t) {
      if (taken[part[t].offset] == 0) {
        if (count == kFewUnmarked) return PartOutcome::kPartition;
        unmarked[count++] = part[t];
      }
      all_above &= part[t].value >= stop_below_;
    }
    if (count == 0) {
      // Every candidate is marked: the part is passed over, unless one of its values ends the
      // sequence (the caller would stop there having skipped the rest).
      if (!all_above) return PartOutcome::kEnd;
      pending_.pop_back();
      return PartOutcome::kSettled;
    }
    std::sort(unmarked, unmarked + count,
              [](const Candidate& a, const Candidate& b) { return a.value > b.value; });
    for (int t = 1; t < count; ++t)
      if (unmarked[t].value == unmarked[t - 1].value) return PartOutcome::kPartition;
    // The unmarked candidates move to the front of the part, each becoming a part of its own.
    std::copy(unmarked, unmarked + count, part);
    pending_.pop_back();
    for (int t = count - 1; t >= 0; --t)
      pending_.push_back({segment.first + t, 1, unmarked[t].value});
    return PartOutcome::kSettled;
  }
}

template class KltSortedCandidatesOf<KltCandidate>;
template class KltSortedCandidatesOf<KltPackedCandidate>;

}  // namespace tirn

namespace {

// Window sums of the products for outputs k..k+Blocks*lanes-1 of R consecutive output rows.
// Each sum runs over its window's rows (outer) and columns (inner) in single precision, one
// product after the other, exactly as the plain loop adds them. The rows are walked once for all
// R outputs, so every product loaded serves each output whose window holds it, in that output's
// order. rows[r] points at product row r (the first output's top window row is row 0) at the
// first output's leftmost window column.
template <typename V, int Blocks, int R>
[[gnu::always_inline]] inline void WindowSumBlock(const float* const* xx_rows,
                                                  const float* const* xy_rows,
                                                  const float* const* yy_rows, int height,
                                                  int width, int k, float* const* gxx,
                                                  float* const* gxy, float* const* gyy) {
  constexpr int kLanes = tirn::kLaneCount<V>;
  V sxx[R][Blocks], sxy[R][Blocks], syy[R][Blocks];
#pragma GCC unroll 4
  for (int q = 0; q < R; ++q)
#pragma GCC unroll 8
    for (int b = 0; b < Blocks; ++b) sxx[q][b] = sxy[q][b] = syy[q][b] = V{};
  for (int r = 0; r < height + R - 1; ++r) {
    const float* pxx = xx_rows[r] + k;
    const float* pxy = xy_rows[r] + k;
    const float* pyy = yy_rows[r] + k;
    for (int j = 0; j < width; ++j) {
#pragma GCC unroll 8
      for (int b = 0; b < Blocks; ++b) {
        const V a = tirn::LoadLanes<V>(pxx + j + kLanes * b);
        const V c = tirn::LoadLanes<V>(pxy + j + kLanes * b);
        const V d = tirn::LoadLanes<V>(pyy + j + kLanes * b);
#pragma GCC unroll 4
        for (int q = 0; q < R; ++q) {
          if (r < q || r >= q + height) continue;
          sxx[q][b] += a;
          sxy[q][b] += c;
          syy[q][b] += d;
        }
      }
    }
  }
#pragma GCC unroll 4
  for (int q = 0; q < R; ++q) {
#pragma GCC unroll 8
    for (int b = 0; b < Blocks; ++b) {
      tirn::StoreLanes(gxx[q] + k + kLanes * b, sxx[q][b]);
      tirn::StoreLanes(gxy[q] + k + kLanes * b, sxy[q][b]);
      tirn::StoreLanes(gyy[q] + k + kLanes * b, syy[q][b]);
    }
  }
}

template <typename V, int WideBlocks, int R>
[[gnu::always_inline]] inline void WindowSumsBody(const float* const* xx_rows,
                                                  const float* const* xy_rows,
                                                  const float* const* yy_rows, int height,
                                                  int width, int count, float* const* gxx,
                                                  float* const* gxy, float* const* gyy) {
  constexpr int kLanes = tirn::kLaneCount<V>;
  int k = 0;
  for (; k + kLanes * WideBlocks <= count; k += kLanes * WideBlocks)
    WindowSumBlock<V, WideBlocks, R>(xx_rows, xy_rows, yy_rows, height, width, k, gxx, gxy, gyy);
  for (; k + kLanes <= count; k += kLanes)
    WindowSumBlock<V, 1, R>(xx_rows, xy_rows, yy_rows, height, width, k, gxx, gxy, gyy);
  for (; k + 8 <= count; k += 8)
    WindowSumBlock<tirn::Lanes8, 1, R>(xx_rows, xy_rows, yy_rows, height, width, k, gxx, gxy,
                                       gyy);
  // The last few outputs by one block ending at the last: the outputs it shares with the block
  // before come out the same, as each output's sum is made alone in its lane.
  if (k < count && count >= 8) {
    WindowSumBlock<tirn::Lanes8, 1, R>(xx_rows, xy_rows, yy_rows, height, width, count - 8, gxx,
                                       gxy, gyy);
    k = count;
  }
  for (; k < count; ++k) {
    for (int q = 0; q < R; ++q) {
      float sxx = 0.0f, sxy = 0.0f, syy = 0.0f;
      for (int i = 0; i < height; ++i) {
        for (int j = 0; j < width; ++j) {
          sxx += xx_rows[q + i][k + j];
          sxy += xy_rows[q + i][k + j];
          syy += yy_rows[q + i][k + j];
        }
      }
      gxx[q][k] = sxx;
      gxy[q][k] = sxy;
      gyy[q][k] = syy;
    }
  }
}

// The output rows one call of WindowSums handles at most.
constexpr int kWindowSumRows = 4;

TIRN_TARGET_AVX512 void WindowSumsAvx512(const float* const* xx_rows, const float* const* xy_rows,
                                         const float* const* yy_rows, int height, int width,
                                         int count, int rows, float* const* gxx,
                                         float* const* gxy, float* const* gyy) {
  if (rows == kWindowSumRows)
    return WindowSumsBody<tirn::Lanes16, 2, kWindowSumRows>(xx_rows, xy_rows, yy_rows, height,
                                                            width, count, gxx, gxy, gyy);
  for (int q = 0; q < rows; ++q)
    WindowSumsBody<tirn::Lanes16, 4, 1>(xx_rows + q, xy_rows + q, yy_rows + q, height, width,
                                        count, gxx + q, gxy + q, gyy + q);
}

TIRN_TARGET_AVX2 void WindowSumsAvx2(const float* const* xx_rows, const float* const* xy_rows,
                                     const float* const* yy_rows, int height, int width,
                                     int count, int rows, float* const* gxx, float* const* gxy,
                                     float* const* gyy) {
  if (rows == kWindowSumRows)
    return WindowSumsBody<tirn::Lanes8, 1, kWindowSumRows>(xx_rows, xy_rows, yy_rows, height,
                                                           width, count, gxx, gxy, gyy);
  for (int q = 0; q < rows; ++q)
    WindowSumsBody<tirn::Lanes8, 4, 1>(xx_rows + q, xy_rows + q, yy_rows + q, height, width,
                                       count, gxx + q, gxy + q, gyy + q);
}

void WindowSumsPlain(const float* const* xx_rows, const float* const* xy_rows,
                     const float* const* yy_rows, int height, int width, int count, int rows,
                     float* const* gxx, float* const* gxy, float* const* gyy) {
  for (int q = 0; q < rows; ++q)
    WindowSumsBody<tirn::Lanes8, 1, 1>(xx_rows + q, xy_rows + q, yy_rows + q, height, width,
                                       count, gxx + q, gxy + q, gyy + q);
}

// The sums of `rows` (at most kWindowSumRows) consecutive output rows; product row r serves the
// windows of output rows r - height + 1 .. r.
void WindowSums(const float* const* xx_rows, const float* const* xy_rows,
                const float* const* yy_rows, int height, int width, int count, int rows,
                float* const* gxx, float* const* gxy, float* const* gyy) {
  switch (tirn::BestVectorBuild()) {
    case tirn::VectorBuild::kAvx512:
      return WindowSumsAvx512(xx_rows, xy_rows, yy_rows, height, width, count, rows, gxx, gxy,
                              gyy);
    case tirn::VectorBuild::kAvx2:
      return WindowSumsAvx2(xx_rows, xy_rows, yy_rows, height, width, count, rows, gxx, gxy, gyy);
    case tirn::VectorBuild::kPlain:
      return WindowSumsPlain(xx_rows, xy_rows, yy_rows, height, width, count, rows, gxx, gxy,
                             gyy);
  }
}

// The gradient products of one image row, as the window sums add them: gx * gx, gx * gy and
// gy * gy, each rounded to single precision.
template <typename V>
[[gnu::always_inline]] inline void GradientProductRowBody(const float* gx, const float* gy,
                                                          int cols, float* xx, float* xy,
                                                          float* yy) {
  constexpr int kLanes = tirn::kLaneCount<V>;
  int x = 0;
  for (; x + kLanes <= cols; x += kLanes) {
    const V a = tirn::LoadLanes<V>(gx + x), b = tirn::LoadLanes<V>(gy + x);
    tirn::StoreLanes(xx + x, a * a);
    tirn::StoreLanes(xy + x, a * b);
    tirn::StoreLanes(yy + x, b * b);
  }
  for (; x < cols; ++x) {
    xx[x] = gx[x] * gx[x];
    xy[x] = gx[x] * gy[x];
    yy[x] = gy[x] * gy[x];
  }
}

TIRN_TARGET_AVX512 void GradientProductRowAvx512(const float* gx, const float* gy, int cols,
                                                 float* xx, float* xy, float* yy) {
  GradientProductRowBody<tirn::Lanes16>(gx, gy, cols, xx, xy, yy);
}

TIRN_TARGET_AVX2 void GradientProductRowAvx2(const float* gx, const float* gy, int cols, float* xx,
                                             float* xy, float* yy) {
  GradientProductRowBody<tirn::Lanes8>(gx, gy, cols, xx, xy, yy);
}

void GradientProductRow(const KLTFloatImage* gradx, const KLTFloatImage* grady, int y, float* xx,
                        float* xy, float* yy) {
  const int cols = gradx->cols;
  const float* gx = gradx->data + static_cast<size_t>(y) * cols;
  const float* gy = grady->data + static_cast<size_t>(y) * cols;
  switch (tirn::BestVectorBuild()) {
    case tirn::VectorBuild::kAvx512:
      return GradientProductRowAvx512(gx, gy, cols, xx, xy, yy);
    case tirn::VectorBuild::kAvx2:
      return GradientProductRowAvx2(gx, gy, cols, xx, xy, yy);
    case tirn::VectorBuild::kPlain:
      return GradientProductRowBody<tirn::Lanes8>(gx, gy, cols, xx, xy, yy);
  }
}

// The gradient-matrix sums of the window around (x, y), its rows top to bottom and each row left
// to right: the order every sum of the selection keeps.
void WindowSumsAt(const KLTFloatImage* gradx, const KLTFloatImage* grady, int x, int y, int hw,
                  int hh, float* gxx, float* gxy, float* gyy) {
  const int cols = gradx->cols;
  float sxx = 0.0f, sxy = 0.0f, syy = 0.0f;
  for (int i = -hh; i <= hh; ++i) {
    const float* px = gradx->data + static_cast<size_t>(y + i) * cols + x;
    const float* py = grady->data + static_cast<size_t>(y + i) * cols + x;
    for (int j = -hw; j <= hw; ++j) {
      sxx += px[j] * px[j];
      sxy += px[j] * py[j];
      syy += py[j] * py[j];
    }
  }
  *gxx = sxx;
  *gxy = sxy;
  *gyy = syy;
}

// Gradient-matrix sums of the grid points of grid rows first_row..end_row - 1 (image rows by +
// r x step) and columns bx, bx + step, ... below cols - bx, handed to `emit` row by row (grid row,
// count, the three sums). Each point's sums are made alone, so any split into row ranges gives
// the same values.
template <typename Emit>
void GridTrackabilities(const tirn::KltSelectionGrid& grid, const KLTFloatImage* gradx,
                        const KLTFloatImage* grady, int first_row, int end_row, Emit&& emit) {
  const int cols = gradx->cols;
  const int hw = grid.hw, hh = grid.hh, bx = grid.bx, by = grid.by, step = grid.step;
  const int per_row = grid.per_row;
  const int height = 2 * hh + 1;
  const int width = 2 * hw + 1;
  if (step != 1) {
    std::vector<float> gxx(static_cast<size_t>(per_row)), gxy(gxx.size()), gyy(gxx.size());
    // A thinned grid: each point's window read straight from the gradients.
    for (int r = first_row; r < end_row; ++r) {
      const int y = by + r * step;
      for (int k = 0; k < per_row; ++k)
        WindowSumsAt(gradx, grady, bx + k * step, y, hw, hh, &gxx[k], &gxy[k], &gyy[k]);
      emit(r, per_row, gxx.data(), gxy.data(), gyy.data());
    }
    return;
  }
  // Every point: the products of the window rows are kept in a ring, and the sums of a few
  // output rows are made in one walk over their rows.
  const int slots = height + kWindowSumRows - 1;
  const int stride = tirn::LineStride(cols);
  const int sums_stride = tirn::LineStride(per_row);
  // Kept from call to call and never cleared: every product and sum is written before it is
  // read, and fresh blocks of this size would cost a clearing and page faults on every frame.
  thread_local tirn::LineFloats ring, sums;
  const size_t ring_floats = static_cast<size_t>(3) * slots * stride;
  const size_t sums_floats = static_cast<size_t>(3) * kWindowSumRows * sums_stride;
  if (ring.size() < ring_floats) ring.resize(ring_floats);
  if (sums.size() < sums_floats) sums.resize(sums_floats);
  auto slot = [&](int image_row, int which) {
    return ring.data() + (static_cast<size_t>(image_row % slots) * 3 + which) * stride;
  };
  std::vector<const float*> row_xx(slots), row_xy(slots), row_yy(slots);
  float* out_xx[kWindowSumRows];
  float* out_xy[kWindowSumRows];
  float* out_yy[kWindowSumRows];
  for (int q = 0; q < kWindowSumRows; ++q) {
    out_xx[q] = sums.data() + static_cast<size_t>(3 * q) * sums_stride;
    out_xy[q] = out_xx[q] + sums_stride;
    out_yy[q] = out_xy[q] + sums_stride;
  }
  const int end_y = by + end_row;
  int made = by + first_row - hh;  // product rows made so far end before this one
  for (int y = by + first_row; y < end_y; y += kWindowSumRows) {
    const int count_rows = std::min(kWindowSumRows, end_y - y);
    for (; made <= y + count_rows - 1 + hh; ++made)
      GradientProductRow(gradx, grady, made, slot(made, 0), slot(made, 1), slot(made, 2));
    for (int r = 0; r < height + count_rows - 1; ++r) {
      const int image_row = y - hh + r;
      row_xx[r] = slot(image_row, 0) + (bx - hw);
      row_xy[r] = slot(image_row, 1) + (bx - hw);
      row_yy[r] = slot(image_row, 2) + (bx - hw);
    }
    WindowSums(row_xx.data(), row_xy.data(), row_yy.data(), height, width, per_row, count_rows,
               out_xx, out_xy, out_yy);
    for (int q = 0; q < count_rows; ++q)
      emit(y + q - by, per_row, out_xx[q], out_xy[q], out_yy[q]);
  }
}

int TrackabilityValue(float eigenvalue) {
  if (static_cast<double>(eigenvalue) > 2147483647.0) {
    KLTWarningMessage(
        "(_KLTSelectGoodFeatures) minimum eigenvalue %f is greater than the capacity of an int; "
        "setting to maximum value",
        static_cast<double>(eigenvalue));
    return INT_MAX;
  }
  return static_cast<int>(eigenvalue);
}

// Trackability values of `count` points from their window sums: _minEigenvalue2x2 truncated to
// an integer, as TrackabilityValue makes it. Lanes run the same single- and double-precision
// operations as the scalar formula (its double square root of a float equals the float square
// root); a block with an eigenvalue that is not a number or does not fit an int goes through
// the scalar path, which warns in order.
TIRN_TARGET_AVX2 void RowValuesAvx2(const float* gxx, const float* gxy, const float* gyy,
                                    int count, int* out) {
  int k = 0;
  const __m256 four = _mm256_set1_ps(4.0f);
  const __m256d half = _mm256_set1_pd(0.5);
  const __m256 upper = _mm256_set1_ps(2147483648.0f), lower = _mm256_set1_ps(-2147483648.0f);
  for (; k + 8 <= count; k += 8) {
    const __m256 a = _mm256_loadu_ps(gxx + k);
    const __m256 b = _mm256_loadu_ps(gxy + k);
    const __m256 c = _mm256_loadu_ps(gyy + k);
    const __m256 d = _mm256_sub_ps(a, c);
    const __m256 radicand =
        _mm256_add_ps(_mm256_mul_ps(d, d), _mm256_mul_ps(_mm256_mul_ps(four, b), b));
    const __m256 root = _mm256_sqrt_ps(radicand);
    __m128 e[2];
    for (int h = 0; h < 2; ++h) {
      const __m128 ah = h ? _mm256_extractf128_ps(a, 1) : _mm256_castps256_ps128(a);
      const __m128 ch = h ? _mm256_extractf128_ps(c, 1) : _mm256_castps256_ps128(c);
      const __m128 rh = h ? _mm256_extractf128_ps(root, 1) : _mm256_castps256_ps128(root);
      const __m256d trace = _mm256_add_pd(_mm256_cvtps_pd(ah), _mm256_cvtps_pd(ch));
      e[h] = _mm256_cvtpd_ps(_mm256_mul_pd(_mm256_sub_pd(trace, _mm256_cvtps_pd(rh)), half));
    }
    const __m256 eigen = _mm256_set_m128(e[1], e[0]);
    const __m256 unusual =
        _mm256_or_ps(_mm256_or_ps(_mm256_cmp_ps(eigen, upper, _CMP_GE_OQ),
                                  _mm256_cmp_ps(eigen, lower, _CMP_LT_OQ)),
                     _mm256_cmp_ps(eigen, eigen, _CMP_UNORD_Q));
    if (_mm256_movemask_ps(unusual) != 0) {
      for (int t = k; t < k + 8; ++t)
        out[t] = TrackabilityValue(_minEigenvalue2x2(gxx[t], gxy[t], gyy[t]));
      continue;
    }
    _mm256_storeu_si256(reinterpret_cast<__m256i*>(out + k), _mm256_cvttps_epi32(eigen));
  }
  for (; k < count; ++k) out[k] = TrackabilityValue(_minEigenvalue2x2(gxx[k], gxy[k], gyy[k]));
}

void RowValuesPlain(const float* gxx, const float* gxy, const float* gyy, int count, int* out) {
  int k = 0;
  const __m128 four = _mm_set1_ps(4.0f);
  const __m128d half = _mm_set1_pd(0.5);
  const __m128 upper = _mm_set1_ps(2147483648.0f), lower = _mm_set1_ps(-2147483648.0f);
  for (; k + 4 <= count; k += 4) {
    const __m128 a = _mm_loadu_ps(gxx + k);
    const __m128 b = _mm_loadu_ps(gxy + k);
    const __m128 c = _mm_loadu_ps(gyy + k);
    const __m128 d = _mm_sub_ps(a, c);
    const __m128 radicand = _mm_add_ps(_mm_mul_ps(d, d), _mm_mul_ps(_mm_mul_ps(four, b), b));
    const __m128 root = _mm_sqrt_ps(radicand);
    __m128 e[2];
    for (int h = 0; h < 2; ++h) {
      // Lanes 2h and 2h + 1 in double precision.
      const __m128 ah = h ? _mm_movehl_ps(a, a) : a;
      const __m128 ch = h ? _mm_movehl_ps(c, c) : c;
      const __m128 rh = h ? _mm_movehl_ps(root, root) : root;
      const __m128d trace = _mm_add_pd(_mm_cvtps_pd(ah), _mm_cvtps_pd(ch));
      e[h] = _mm_cvtpd_ps(_mm_mul_pd(_mm_sub_pd(trace, _mm_cvtps_pd(rh)), half));
    }
    const __m128 eigen = _mm_movelh_ps(e[0], e[1]);
    const __m128 unusual = _mm_or_ps(
        _mm_or_ps(_mm_cmpge_ps(eigen, upper), _mm_cmplt_ps(eigen, lower)), _mm_cmpunord_ps(eigen, eigen));
    if (_mm_movemask_ps(unusual) != 0) {
      for (int t = k; t < k + 4; ++t)
        out[t] = TrackabilityValue(_minEigenvalue2x2(gxx[t], gxy[t], gyy[t]));
      continue;
    }
    _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm_cvttps_epi32(eigen));
  }
  for (; k < count; ++k) out[k] = TrackabilityValue(_minEigenvalue2x2(gxx[k], gxy[k], gyy[k]));
}

// RowValues sixteen at a time: the lanes run the operations of _minEigenvalue2x2.
TIRN_TARGET_AVX512 void RowValuesAvx512(const float* gxx, const float* gxy, const float* gyy,
                                        int count, int* out) {
  typedef double Doubles8 __attribute__((vector_size(64)));
  typedef int Ints16 __attribute__((vector_size(64)));
  using tirn::Lanes16;
  using tirn::Lanes8;
  int k = 0;
  // The last few values by one block ending at the last (when there are sixteen): the values it
  // shares with the block before come out the same, and only the new ones may warn.
  while (k < count && count >= 16) {
    const int first_new = k;  // the values before it are made
    if (k + 16 > count) k = count - 16;
    const Lanes16 a = tirn::LoadLanes<Lanes16>(gxx + k);
    const Lanes16 b = tirn::LoadLanes<Lanes16>(gxy + k);
    const Lanes16 c = tirn::LoadLanes<Lanes16>(gyy + k);
    const Lanes16 d = a - c;
    const Lanes16 radicand = d * d + (4.0f * b) * b;
    // The float square root equals the double square root of a float rounded back.
    const Lanes16 root = (Lanes16)_mm512_maskz_sqrt_ps(0xFFFF, (__m512)radicand);
    auto eigen8 = [](Lanes8 ah, Lanes8 ch, Lanes8 rh) {
      const Doubles8 trace =
          __builtin_convertvector(ah, Doubles8) + __builtin_convertvector(ch, Doubles8);
      return __builtin_convertvector((trace - __builtin_convertvector(rh, Doubles8)) * 0.5,
                                     Lanes8);
    };
    const Lanes8 low = eigen8(__builtin_shufflevector(a, a, 0, 1, 2, 3, 4, 5, 6, 7),
                              __builtin_shufflevector(c, c, 0, 1, 2, 3, 4, 5, 6, 7),
                              __builtin_shufflevector(root, root, 0, 1, 2, 3, 4, 5, 6, 7));
    const Lanes8 high = eigen8(__builtin_shufflevector(a, a, 8, 9, 10, 11, 12, 13, 14, 15),
                               __builtin_shufflevector(c, c, 8, 9, 10, 11, 12, 13, 14, 15),
                               __builtin_shufflevector(root, root, 8, 9, 10, 11, 12, 13, 14, 15));
    const Lanes16 eigen = __builtin_shufflevector(low, high, 0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                                  12, 13, 14, 15);
    // Tested in mask registers: reading a vector's lanes back through memory stalls each block.
    const __m512 e = (__m512)eigen;
    const __mmask16 unusual = _mm512_cmp_ps_mask(e, _mm512_set1_ps(2147483648.0f), _CMP_GE_OQ) |
                              _mm512_cmp_ps_mask(e, _mm512_set1_ps(-2147483648.0f), _CMP_LT_OQ) |
                              _mm512_cmp_ps_mask(e, e, _CMP_UNORD_Q);
    if (unusual != 0) {
      for (int t = first_new; t < k + 16; ++t)
        out[t] = TrackabilityValue(_minEigenvalue2x2(gxx[t], gxy[t], gyy[t]));
    } else {
      const Ints16 values = __builtin_convertvector(eigen, Ints16);
      std::memcpy(out + k, &values, sizeof(values));
    }
    k += 16;
  }
  for (; k < count; ++k) out[k] = TrackabilityValue(_minEigenvalue2x2(gxx[k], gxy[k], gyy[k]));
}

void RowValues(const float* gxx, const float* gxy, const float* gyy, int count, int* out) {
  switch (tirn::BestVectorBuild()) {
    case tirn::VectorBuild::kAvx512:
      return RowValuesAvx512(gxx, gxy, gyy, count, out);
    case tirn::VectorBuild::kAvx2:
      return RowValuesAvx2(gxx, gxy, gyy, count, out);
    case tirn::VectorBuild::kPlain:
      return RowValuesPlain(gxx, gxy, gyy, count, out);
  }
}

// A fresh map of the pixels no feature may take: in replacement, those within `reach` of every
// live feature.
std::vector<unsigned char>& TakenMap(const KLTFeatureList* fl, int cols, int rows, int reach,
                                     KltSelectionMode mode) {
  auto& map = tirn::KltScratchVector<std::vector<unsigned char>, 0>();
  map.resize(static_cast<size_t>(cols) * rows, 0);
  if (mode == KltSelectionMode::kReplace) {
    for (int i = 0; i < fl->nFeatures; ++i) {
      const KLTFeature* f = fl->features[i];
      if (f->val >= 0)
        tirn::KltFlagNeighbourhood(map, cols, rows, tirn::KltTruncatedCoordinate(f->x),
                                   tirn::KltTruncatedCoordinate(f->y), reach);
    }
  }
  return map;
}

// The list entries a selection fills: every one, or in replacement the lost ones.
int FreeEntries(const KLTFeatureList* fl, KltSelectionMode mode) {
  const bool replacing = mode == KltSelectionMode::kReplace;
  int free = 0;
  for (int i = 0; i < fl->nFeatures; ++i) free += !replacing || fl->features[i]->val < 0;
  return free;
}

// Writes placed features into the list: each into the next entry (the next lost one in
// replacement), and the entries left over reset as not found.
void WritePlacements(const std::vector<tirn::KltPlacement>& placed, KLTFeatureList* fl,
                     KltSelectionMode mode) {
  const bool replacing = mode == KltSelectionMode::kReplace;
  int k = 0;
  for (const tirn::KltPlacement& p : placed) {
    if (replacing)
      while (k < fl->nFeatures && fl->features[k]->val >= 0) ++k;
    if (k >= fl->nFeatures) return;
    KLTFeature* f = fl->features[k];
    tirn::ResetKltFeature(f, p.value);
    f->x = static_cast<float>(p.x);
    f->y = static_cast<float>(p.y);
    ++k;
  }
  for (; k < fl->nFeatures; ++k) {
    KLTFeature* f = fl->features[k];
    if (!replacing || f->val < 0) tirn::ResetKltFeature(f, kltNotFound);
  }
}

// Takes the candidates best first, in the order of _sortPointsByValue.
void PlaceFeaturesWithSpacing(std::vector<tirn::KltPackedCandidate>& candidates, int cols, int rows,
                              KLTFeatureList* fl, int min_eigenvalue, int mindist,
                              KltSelectionMode mode) {
  const int threshold = std::max(min_eigenvalue, 1);
  const int reach = mindist - 1;
  std::vector<unsigned char>& map = TakenMap(fl, cols, rows, reach, mode);
  const size_t wanted = static_cast<size_t>(FreeEntries(fl, mode));
  thread_local std::vector<tirn::KltPlacement> placed;
  placed.clear();
  // The first candidate below the threshold ends the placement whichever it is, so the sort
  // need not order those.
  tirn::KltSortedCandidatesOf<tirn::KltPackedCandidate> sorted(
      candidates.data(), static_cast<int>(candidates.size()), threshold);
  while (placed.size() < wanted) {
    const tirn::KltPackedCandidate* next = sorted.NextUntaken(map.data());
    if (next == nullptr) break;
    const tirn::KltPackedCandidate& c = *next;
    // Sorted largest first: once one value is below the threshold, all the rest are.
    if (c.value < threshold) break;
    if (map[static_cast<size_t>(c.offset)]) continue;
    const int x = c.offset % cols, y = c.offset / cols;
    placed.push_back({x, y, c.value});
    tirn::KltFlagNeighbourhood(map, cols, rows, x, y, reach);
  }
  WritePlacements(placed, fl, mode);
}

// The candidates of `count` grid points of one row: each value beside its place (offset + k x
// step for the k-th point), sixteen at a time where the processor has AVX-512.
TIRN_TARGET_AVX512 void PackCandidatesAvx512(const int* values, int count, int offset, int step,
                                             tirn::KltPackedCandidate* out) {
  typedef int Ints16 __attribute__((vector_size(64)));
  const Ints16 lane = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
  int k = 0;
  for (; k + 16 <= count; k += 16) {
    Ints16 v;
    std::memcpy(&v, values + k, sizeof(v));
    const Ints16 places = offset + (k + lane) * step;
    const Ints16 first = __builtin_shufflevector(v, places, 0, 16, 1, 17, 2, 18, 3, 19, 4, 20, 5,
                                                 21, 6, 22, 7, 23);
    const Ints16 last = __builtin_shufflevector(v, places, 8, 24, 9, 25, 10, 26, 11, 27, 12, 28,
                                                13, 29, 14, 30, 15, 31);
    std::memcpy(out + k, &first, sizeof(first));
    std::memcpy(out + k + 8, &last, sizeof(last));
  }
  for (; k < count; ++k) out[k] = {values[k], offset + k * step};
}

void PackCandidates(const int* values, int count, int offset, int step,
                    tirn::KltPackedCandidate* out) {
  if (tirn::BestVectorBuild() == tirn::VectorBuild::kAvx512)
    return PackCandidatesAvx512(values, count, offset, step, out);
  for (int k = 0; k < count; ++k) out[k] = {values[k], offset + k * step};
}


}  // namespace

namespace {

// Grid rows one task of the parallel trackability loop makes: each band also makes the products
// of the window rows above and below it, a small part of its work at this height.
constexpr int64_t kTrackabilityRowsPerTask = 32;

// The trackability of every point of `grid`, row after row, from the frame's gradients, made in
// bands of rows on the shared pool (the same values whatever the split).
void MakeTrackabilities(const tirn::KltSelectionGrid& grid, const KLTFloatImage* gradx,
                        const KLTFloatImage* grady, std::vector<int>& values) {
  values.resize(static_cast<size_t>(grid.per_row) * static_cast<size_t>(grid.grid_rows));
  if (grid.per_row == 0 || grid.grid_rows == 0) return;
  int* out = values.data();
  tirn::ParallelFor(grid.grid_rows, kTrackabilityRowsPerTask, [&](int64_t begin, int64_t end) {
    GridTrackabilities(grid, gradx, grady, static_cast<int>(begin), static_cast<int>(end),
                       [&](int r, int count, const float* gxx, const float* gxy, const float* gyy) {
                         RowValues(gxx, gxy, gyy, count,
                                   out + static_cast<size_t>(r) * grid.per_row);
                       });
  });
}

// The trackability of one point, its window summed as the grid's sums are.
int PointTrackability(const KLTFloatImage* gradx, const KLTFloatImage* grady, int x, int y,
                      int hw, int hh) {
  float gxx, gxy, gyy;
  WindowSumsAt(gradx, grady, x, y, hw, hh, &gxx, &gxy, &gyy);
  return TrackabilityValue(_minEigenvalue2x2(gxx, gxy, gyy));
}

// WindowSumsAt of the sixteen points (x, y) .. (x + 15, y), one point per lane.
template <typename V>
[[gnu::always_inline]] inline void WindowSums16Body(const KLTFloatImage* gradx,
                                                    const KLTFloatImage* grady, int x, int y,
                                                    int hw, int hh, float* gxx, float* gxy,
                                                    float* gyy) {
  constexpr int kLanes = tirn::kLaneCount<V>;
  constexpr int kBlocks = 16 / kLanes;
  const int cols = gradx->cols;
  V sxx[kBlocks], sxy[kBlocks], syy[kBlocks];
  for (int b = 0; b < kBlocks; ++b) sxx[b] = sxy[b] = syy[b] = V{};
  for (int i = -hh; i <= hh; ++i) {
    const float* px = gradx->data + static_cast<size_t>(y + i) * cols + x;
    const float* py = grady->data + static_cast<size_t>(y + i) * cols + x;
    for (int j = -hw; j <= hw; ++j) {
      for (int b = 0; b < kBlocks; ++b) {
        const V a = tirn::LoadLanes<V>(px + j + kLanes * b);
        const V c = tirn::LoadLanes<V>(py + j + kLanes * b);
        sxx[b] += a * a;
        sxy[b] += a * c;
        syy[b] += c * c;
      }
    }
  }
  for (int b = 0; b < kBlocks; ++b) {
    tirn::StoreLanes(gxx + kLanes * b, sxx[b]);
    tirn::StoreLanes(gxy + kLanes * b, sxy[b]);
    tirn::StoreLanes(gyy + kLanes * b, syy[b]);
  }
}

TIRN_TARGET_AVX512 TIRN_FLATTEN void WindowSums16Avx512(const KLTFloatImage* gradx,
                                                        const KLTFloatImage* grady, int x, int y,
                                                        int hw, int hh, float* gxx, float* gxy,
                                                        float* gyy) {
  WindowSums16Body<tirn::Lanes16>(gradx, grady, x, y, hw, hh, gxx, gxy, gyy);
}

TIRN_TARGET_AVX2 TIRN_FLATTEN void WindowSums16Avx2(const KLTFloatImage* gradx,
                                                    const KLTFloatImage* grady, int x, int y,
                                                    int hw, int hh, float* gxx, float* gxy,
                                                    float* gyy) {
  WindowSums16Body<tirn::Lanes8>(gradx, grady, x, y, hw, hh, gxx, gxy, gyy);
}

TIRN_FLATTEN void WindowSums16Plain(const KLTFloatImage* gradx, const KLTFloatImage* grady,
                                    int x, int y, int hw, int hh, float* gxx, float* gxy,
                                    float* gyy) {
  WindowSums16Body<tirn::Lanes8>(gradx, grady, x, y, hw, hh, gxx, gxy, gyy);
}

// WindowSums16 in the widest build the processor runs.
void WindowSums16(const KLTFloatImage* gradx, const KLTFloatImage* grady, int x, int y, int hw,
                  int hh, float* gxx, float* gxy, float* gyy) {
  switch (tirn::BestVectorBuild()) {
    case tirn::VectorBuild::kAvx512:
      return WindowSums16Avx512(gradx, grady, x, y, hw, hh, gxx, gxy, gyy);
    case tirn::VectorBuild::kAvx2:
      return WindowSums16Avx2(gradx, grady, x, y, hw, hh, gxx, gxy, gyy);
    case tirn::VectorBuild::kPlain:
      return WindowSums16Plain(gradx, grady, x, y, hw, hh, gxx, gxy, gyy);
  }
}

// The trackabilities of the points of one grid row with bounds, made as a refill asks for them:
// the bounds pass over nearly every point unsummed.
struct RowTrackabilities {
  const KLTFloatImage* gradx;
  const KLTFloatImage* grady;
  const tirn::KltSelectionGrid& grid;
  int y;

  int One(int k) const {
    return PointTrackability(gradx, grady, grid.bx + k * grid.step, y, grid.hw, grid.hh);
  }

  // Points k..k + 15 of a grid of every point.
  void Sixteen(int k, int* out) const {
    float gxx[16], gxy[16], gyy[16];
    WindowSums16(gradx, grady, grid.bx + k, y, grid.hw, grid.hh, gxx, gxy, gyy);
    RowValues(gxx, gxy, gyy, 16, out);
  }
};

// Selection on the smoothed image and its gradients (the image matters only to the dumps). A
// refill with bounds made ahead for this grid (`ready`) sums the windows only of the points that
// may be held; otherwise every trackability is made first.
void SelectOnImages(KLTTrackingContext* tc, const KLTFloatImage* floatimg,
                    const KLTFloatImage* gradx, const KLTFloatImage* grady, int cols, int rows,
                    KLTFeatureList* fl, KltSelectionMode mode,
                    const tirn::KltTrackabilityBounds* ready = nullptr) {
  if (tc->writeInternalImages) {
    _writeFloatImageAsPGM(floatimg, "kltimg_sgfrlf.pgm");
    _writeFloatImageAsPGM(gradx, "kltimg_sgfrlf_gx.pgm");
    _writeFloatImageAsPGM(grady, "kltimg_sgfrlf_gy.pgm");
  }
  if (static_cast<size_t>(cols) * static_cast<size_t>(rows) > static_cast<size_t>(INT_MAX))
    KLTFatalError("(_KLTSelectGoodFeatures) An image of %d by %d is too large", cols, rows);
  const tirn::KltSelectionGrid grid = tirn::KltSelectionGridOf(*tc, cols, rows);
  // The placement threshold and spacing (a negative distance is corrected, with its warning,
  // once the values are made).
  const int threshold = std::max(tc->min_eigenvalue, 1);
  const int reach = std::max(tc->mindist, 0) - 1;
  const int wanted = FreeEntries(fl, mode);
  std::vector<unsigned char>& taken = TakenMap(fl, cols, rows, reach, mode);
  const bool bounded = ready != nullptr && ready->grid == grid;
  // Kept from call to call and never cleared: every value is written before it is read.
  thread_local std::vector<int> values;
  if (!bounded) MakeTrackabilities(grid, gradx, grady, values);
  // Most placements need only the strongest untaken points; a spot taken by each feature
  // shadows many strong neighbours, hence the margin.
  const size_t keep = 256 + 32 * static_cast<size_t>(wanted);
  // With bounds, each point held costs its window's sums, mostly read from memory: a refill
  // starts a little below the cut-off the last one on this thread reached (neighbouring frames
  // of a shot reach similar ones), which holds a fraction of the points a start from the
  // threshold holds on the way up. Where that start proves too high, the refill starts again
  // from the threshold. Either way the features placed are the same.
  thread_local int last_refill_cutoff = 0;
  int start =
      bounded ? std::max(threshold, last_refill_cutoff - last_refill_cutoff / 8) : threshold;
  thread_local std::vector<tirn::KltPackedCandidate> held;
  thread_local std::vector<tirn::KltPlacement> placed;
  for (;;) {
    tirn::KltStrongestCandidates strongest(taken.data(), threshold, keep, held, start);
    for (int r = 0; r < grid.grid_rows; ++r) {
      const int y = grid.by + r * grid.step;
      const size_t first = static_cast<size_t>(r) * grid.per_row;
      const int offset = y * cols + grid.bx;
      if (bounded) {
        strongest.OfferBounded(ready->bounds.data() + first, grid.per_row, offset, grid.step,
                               RowTrackabilities{gradx, grady, grid, y});
      } else {
        strongest.Offer(values.data() + first, grid.per_row, offset, grid.step);
      }
    }
    if (tc->mindist < 0) {
      KLTWarningMessage(
          "(_KLTSelectGoodFeatures) Tracking context field tc->mindist is negative (%d); "
          "setting to zero",
          tc->mindist);
      tc->mindist = 0;
    }
    if (strongest.Place(taken, cols, rows, reach, wanted, &placed)) {
      if (bounded) last_refill_cutoff = strongest.Cutoff();
      WritePlacements(placed, fl, mode);
      return;
    }
    if (!strongest.RanOut() || strongest.Cutoff() != start) break;
    // Placement marked its features in the map: a fresh one for the second gathering.
    start = threshold;
    TakenMap(fl, cols, rows, reach, mode);
  }
  // Equal values compete for a place: the full sort orders every candidate.
  if (bounded) MakeTrackabilities(grid, gradx, grady, values);
  thread_local std::vector<tirn::KltPackedCandidate> candidates;
  candidates.resize(values.size());
  for (size_t r = 0, i = 0; r < static_cast<size_t>(grid.grid_rows); ++r) {
    const int offset = (grid.by + static_cast<int>(r) * grid.step) * cols + grid.bx;
    PackCandidates(values.data() + i, grid.per_row, offset, grid.step, candidates.data() + i);
    i += grid.per_row;
  }
  PlaceFeaturesWithSpacing(candidates, cols, rows, fl, tc->min_eigenvalue, tc->mindist, mode);
}

}  // namespace

void _KLTSelectGoodFeatures(KLTTrackingContext* tc, const unsigned char* img, int cols, int rows,
                            KLTFeatureList* fl, KltSelectionMode mode) {
  tirn::CorrectKltWindow(tc, tirn::kTrackingContextWindowMessages);
  if (mode == KltSelectionMode::kReplace && tc->sequentialMode && tc->pyramid_last != nullptr) {
    // The tracker kept the last image smoothed, with its gradients: select on those.
    const KLTFloatImage* floatimg = tc->pyramid_last->images[0];
    if (floatimg->cols != cols || floatimg->rows != rows)
      KLTFatalError(
          "(_KLTSelectGoodFeatures) Size of incoming image (%d by %d) is different from size of "
          "previous image (%d by %d)\n",
          cols, rows, floatimg->cols, floatimg->rows);
    SelectOnImages(tc, floatimg, tc->pyramid_last_gradx->images[0],
                   tc->pyramid_last_grady->images[0], cols, rows, fl, mode);
    return;
  }
  tirn::KltScratchImage image(cols, rows), gradx(cols, rows), grady(cols, rows);
  if (tc->smoothBeforeSelecting) {
    tirn::KltScratchImage raw(cols, rows);
    CopyBytesToFloatImage(img, cols, rows, raw.get());
    _smoothImage(raw.get(), _smoothingSigma(tc), image.get());
  } else {
    CopyBytesToFloatImage(img, cols, rows, image.get());
  }
  _gradientImages(image.get(), tc->grad_sigma, gradx.get(), grady.get());
  SelectOnImages(tc, image.get(), gradx.get(), grady.get(), cols, rows, fl, mode);
}

namespace {

// Selection of every entry, between its messages; `select` runs the selection itself.
template <typename Select>
void SelectAllWithMessages(KLTFeatureList* fl, int cols, int rows, const KLTTrackingContext* tc,
                           Select&& select) {
  if (kltVerbosity >= 1) {
    std::fprintf(stderr, "(KLT) Selecting the %d best features from a %d by %d image...  ",
                 fl->nFeatures, cols, rows);
    std::fflush(stderr);
  }
  select();
  if (kltVerbosity >= 1) {
    std::fprintf(stderr, "\n\t%d features found.\n", CountLiveKLTFeatures(fl));
    if (tc->writeInternalImages) std::fprintf(stderr, "\tWrote images to 'kltimg_sgfrlf*.pgm'.\n");
    std::fflush(stderr);
  }
}

// Refilling of the lost entries, between its messages; nothing is selected when none is lost.
template <typename Select>
void ReplaceWithMessages(KLTFeatureList* fl, int cols, int rows, const KLTTrackingContext* tc,
                         Select&& select) {
  const int live_before = CountLiveKLTFeatures(fl);
  const int lost = fl->nFeatures - live_before;
  if (kltVerbosity >= 1) {
    std::fprintf(stderr, "(KLT) Attempting to replace %d features in a %d by %d image...  ", lost,
                 cols, rows);
    std::fflush(stderr);
  }
  if (lost > 0) select();
  if (kltVerbosity >= 1) {
    std::fprintf(stderr, "\n\t%d features replaced.\n", CountLiveKLTFeatures(fl) - live_before);
    if (tc->writeInternalImages) std::fprintf(stderr, "\tWrote images to 'kltimg_sgfrlf*.pgm'.\n");
    std::fflush(stderr);
  }
}

// Selection on a frame's level 0, after the window check that selection from bytes makes.
void SelectOnLevelZero(KLTTrackingContext* tc, const tirn::KltImagePyramids& frame,
                       KLTFeatureList* fl, KltSelectionMode mode,
                       const tirn::KltTrackabilityBounds* ready) {
  tirn::CorrectKltWindow(tc, tirn::kTrackingContextWindowMessages);
  const KLTFloatImage* image = frame.image->images[0];
  SelectOnImages(tc, image, frame.gradx->images[0], frame.grady->images[0], image->cols,
                 image->rows, fl, mode, ready);
}

}  // namespace

void SelectGoodFeatures(KLTTrackingContext* tc, const unsigned char* img, int cols, int rows,
                        KLTFeatureList* fl) {
  SelectAllWithMessages(fl, cols, rows, tc, [&] {
    _KLTSelectGoodFeatures(tc, img, cols, rows, fl, KltSelectionMode::kSelectAll);
  });
}

void ReplaceLostFeatures(KLTTrackingContext* tc, const unsigned char* img, int cols, int rows,
                         KLTFeatureList* fl) {
  ReplaceWithMessages(fl, cols, rows, tc, [&] {
    _KLTSelectGoodFeatures(tc, img, cols, rows, fl, KltSelectionMode::kReplace);
  });
}

namespace tirn {

bool KltWindowIsCorrect(const KLTTrackingContext& tc) {
  return tc.window_width % 2 == 1 && tc.window_height % 2 == 1 && tc.window_width >= 3 &&
         tc.window_height >= 3;
}

KltSelectionGrid KltSelectionGridOf(const KLTTrackingContext& tc, int cols, int rows) {
  KltSelectionGrid grid;
  grid.cols = cols;
  grid.rows = rows;
  grid.hw = tc.window_width / 2;
  grid.hh = tc.window_height / 2;
  grid.bx = std::max(tc.borderx, grid.hw);
  grid.by = std::max(tc.bordery, grid.hh);
  // A negative skip would never advance the grid: evaluate every pixel instead.
  grid.step = tc.nSkippedPixels < 0
                  ? 1
                  : static_cast<int>(std::min<long>(tc.nSkippedPixels + 1L, cols + rows + 1L));
  if (cols - grid.bx > grid.bx && rows - grid.by > grid.by) {
    grid.per_row = (cols - grid.bx - grid.bx + grid.step - 1) / grid.step;
    grid.grid_rows = (rows - grid.by - grid.by + grid.step - 1) / grid.step;
  }
  return grid;
}

void KltMakeTrackabilityBounds(const KltSelectionGrid& grid, const KltImagePyramids& frame,
                               KltTrackabilityBounds* out) {
  const KLTFloatImage* gradx = frame.gradx->images[0];
  const KLTFloatImage* grady = frame.grady->images[0];
  // A grid of another frame size, or of a frame selection would refuse, is left unmade.
  if (gradx->cols != grid.cols || gradx->rows != grid.rows ||
      static_cast<size_t>(grid.cols) * static_cast<size_t>(grid.rows) >
          static_cast<size_t>(INT_MAX)) {
    out->grid = KltSelectionGrid{};
    out->bounds.clear();
    return;
  }
  out->grid = grid;
  if (KltBoundTrackabilities(grid, gradx, grady, out->bounds)) return;
  // A thinned grid has few points: their values themselves serve as bounds.
  out->bounds.resize(static_cast<size_t>(grid.per_row) * static_cast<size_t>(grid.grid_rows));
  GridTrackabilities(grid, gradx, grady, 0, grid.grid_rows,
                     [&](int r, int count, const float* gxx, const float* gxy, const float* gyy) {
                       RowValues(gxx, gxy, gyy, count,
                                 out->bounds.data() + static_cast<size_t>(r) * grid.per_row);
                     });
}

void KltSelectGoodFeaturesOn(KLTTrackingContext* tc, const KltImagePyramids& frame,
                             KLTFeatureList* fl) {
  const KLTFloatImage* image = frame.image->images[0];
  SelectAllWithMessages(fl, image->cols, image->rows, tc, [&] {
    SelectOnLevelZero(tc, frame, fl, KltSelectionMode::kSelectAll, nullptr);
  });
}

void KltReplaceLostFeaturesOn(KLTTrackingContext* tc, const KltImagePyramids& frame,
                              KLTFeatureList* fl, const KltTrackabilityBounds* ready) {
  const KLTFloatImage* image = frame.image->images[0];
  ReplaceWithMessages(fl, image->cols, image->rows, tc, [&] {
    SelectOnLevelZero(tc, frame, fl, KltSelectionMode::kReplace, ready);
  });
}

}  // namespace tirn
