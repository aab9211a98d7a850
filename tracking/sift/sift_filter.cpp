// The detector's separable Gaussian, gradient and extremum loops on eight or sixteen floats at a
// time, in a plain, an AVX2 and an AVX-512 build; every build gives the same values bit for bit.
#include "tracking/sift/sift_filter.h"

#include <immintrin.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "tracking/vector_lanes.h"

namespace tirn {
namespace {

// Working rows of the filter, kept per thread: a padded input row and a ring of row-filtered rows.
struct FilterRows {
  LineFloats padded;
  LineFloats ring;
  std::vector<const float*> runs;
};

FilterRows& ThreadFilterRows() {
  thread_local FilterRows rows;
  return rows;
}

// --- atan2 --------------------------------------------------------------------------------------

template <typename V>
[[gnu::always_inline]] inline V AbsLanes(const V& v) {
  return (V)((IntLanes<V>)v & 0x7fffffff);
}

// atan2 by octant: the ratio of the smaller to the larger magnitude in [0, 1], above tan(pi/8)
// moved by pi/4 towards 0, a minimax polynomial of atan there, then the octant's reflections.
template <typename V>
[[gnu::always_inline]] inline V Atan2Lanes(const V& y, const V& x) {
  constexpr float kPi = 3.14159265358979f;
  const V ax = AbsLanes(x), ay = AbsLanes(y);
  const auto steep = ay > ax;
  const V num = steep ? ax : ay;
  const V den = steep ? ay : ax;
  const V zero = V{};
  const V ratio = den == zero ? zero : num / den;
  const auto far = ratio > 0.41421356f;
  const V t = far ? (ratio - 1.0f) / (ratio + 1.0f) : ratio;
  const V z = t * t;
  const V poly =
      (((8.05374449538e-2f * z - 1.38776856032e-1f) * z + 1.99777106478e-1f) * z -
       3.33329491539e-1f) * z * t + t;
  V r = far ? poly + 0.25f * kPi : poly;
  r = steep ? 0.5f * kPi - r : r;
  r = x < zero ? kPi - r : r;
  const IntLanes<V> sign = (IntLanes<V>)y & static_cast<int32_t>(0x80000000u);
  return (V)((IntLanes<V>)r | sign);
}

template <typename V>
[[gnu::always_inline]] inline void Atan2Body(const float* y, const float* x, float* out, int n) {
  constexpr int kLanes = kLaneCount<V>;
  int i = 0;
  for (; i + kLanes <= n; i += kLanes)
    StoreLanes(out + i, Atan2Lanes(LoadLanes<V>(y + i), LoadLanes<V>(x + i)));
  if (i == n) return;
  float ty[kLanes] = {}, tx[kLanes] = {}, to[kLanes];
  std::memcpy(ty, y + i, sizeof(float) * (n - i));
  std::memcpy(tx, x + i, sizeof(float) * (n - i));
  StoreLanes(to, Atan2Lanes(LoadLanes<V>(ty), LoadLanes<V>(tx)));
  std::memcpy(out + i, to, sizeof(float) * (n - i));
}

// --- Gradient magnitude and direction ----------------------------------------------------------

// Squared magnitude and direction of one block of samples; `r` points at the block in its row,
// `a` and `b` at the samples above and below. The square roots follow, row by row, in each build.
template <typename V>
[[gnu::always_inline]] inline void PolarBlock(const float* r, const float* a, const float* b,
                                              float* m, float* o) {
  const V gx = LoadLanes<V>(r + 1) - LoadLanes<V>(r - 1);
  const V gy = LoadLanes<V>(b) - LoadLanes<V>(a);
  StoreLanes(m, gx * gx + gy * gy);
  StoreLanes(o, Atan2Lanes(gy, gx));
}

// Interior samples [1, w - 1) of one row; the tail runs through a zero-padded block.
template <typename V>
[[gnu::always_inline]] inline void PolarRowBody(const float* above, const float* row,
                                                const float* below, float* magnitude,
                                                float* orientation, int w) {
  constexpr int kLanes = kLaneCount<V>;
  int x = 1;
  for (; x + kLanes <= w - 1; x += kLanes)
    PolarBlock<V>(row + x, above + x, below + x, magnitude + x, orientation + x);
  const int left = w - 1 - x;
  if (left <= 0) return;
  float r[kLanes + 2] = {}, a[kLanes] = {}, b[kLanes] = {}, m[kLanes], o[kLanes];
  std::memcpy(r, row + x - 1, sizeof(float) * (left + 2));
  std::memcpy(a, above + x, sizeof(float) * left);
  std::memcpy(b, below + x, sizeof(float) * left);
  PolarBlock<V>(r + 1, a, b, m, o);
  std::memcpy(magnitude + x, m, sizeof(float) * left);
  std::memcpy(orientation + x, o, sizeof(float) * left);
}

using PolarRowFn = void (*)(const float*, const float*, const float*, float*, float*, int);

// Square roots of [first, end) in place, correctly rounded as std::sqrt gives them.
void SqrtTail(float* v, int first, int end) {
  for (int i = first; i < end; ++i) v[i] = std::sqrt(v[i]);
}

TIRN_TARGET_AVX512 void PolarRowAvx512(const float* a, const float* r, const float* b, float* m,
                                       float* o, int w) {
  PolarRowBody<Lanes16>(a, r, b, m, o, w);
  int x = 1;
  for (; x + 16 <= w - 1; x += 16) _mm512_storeu_ps(m + x, _mm512_maskz_sqrt_ps(0xFFFF, _mm512_loadu_ps(m + x)));
  SqrtTail(m, x, w - 1);
}

TIRN_TARGET_AVX2 void PolarRowAvx2(const float* a, const float* r, const float* b, float* m,
                                   float* o, int w) {
  PolarRowBody<Lanes8>(a, r, b, m, o, w);
  int x = 1;
  for (; x + 8 <= w - 1; x += 8) _mm256_storeu_ps(m + x, _mm256_sqrt_ps(_mm256_loadu_ps(m + x)));
  SqrtTail(m, x, w - 1);
}

void PolarRowPlain(const float* a, const float* r, const float* b, float* m, float* o, int w) {
  PolarRowBody<Lanes8>(a, r, b, m, o, w);
  int x = 1;
  for (; x + 4 <= w - 1; x += 4) _mm_storeu_ps(m + x, _mm_sqrt_ps(_mm_loadu_ps(m + x)));
  SqrtTail(m, x, w - 1);
}

// --- Extrema of the differences of Gaussians ---------------------------------------------------

template <typename V>
[[gnu::always_inline]] inline V MaxLanes(const V& a, const V& b) {
  return a > b ? a : b;
}

template <typename V>
[[gnu::always_inline]] inline V MinLanes(const V& a, const V& b) {
  return a < b ? a : b;
}

// Whether the sample at x of the middle row is an extremum, one sample at a time: the tail of a
// row after its whole blocks.
bool IsExtremum(const float* const rows[9], int x, float threshold) {
  const float v = rows[1][x];
  if (!(std::fabs(v) > threshold)) return false;
  bool above = true, at_most = true;
  for (int r = 0; r < 9; ++r)
    for (int dx = -1; dx <= 1; ++dx) {
      if (r == 1 && dx == 0) continue;
      const float n = rows[r][x + dx];
      above = above && n < v;
      at_most = at_most && n >= v;
    }
  return above || at_most;
}

// Blocks of samples whose neighbours all lie within the row, then the rest one by one. A sample
// lies strictly above its 26 neighbours when it is above their maximum, and at most at each of
// them when it is at most their minimum.
template <typename V, typename Bits>
[[gnu::always_inline]] inline void RowExtremaBody(const float* const rows[9], int width,
                                                  float threshold, std::vector<int32_t>& columns) {
  constexpr int kLanes = kLaneCount<V>;
  int x = 1;
  for (; x + kLanes < width; x += kLanes) {
    const V v = LoadLanes<V>(rows[1] + x);
    const IntLanes<V> strong = AbsLanes(v) > threshold;
    if (Bits::Of(strong) == 0) continue;
    V high = MaxLanes(LoadLanes<V>(rows[1] + x - 1), LoadLanes<V>(rows[1] + x + 1));
    V low = MinLanes(LoadLanes<V>(rows[1] + x - 1), LoadLanes<V>(rows[1] + x + 1));
    for (int r = 0; r < 9; ++r) {
      if (r == 1) continue;
      for (int dx = -1; dx <= 1; ++dx) {
        const V n = LoadLanes<V>(rows[r] + x + dx);
        high = MaxLanes(high, n);
        low = MinLanes(low, n);
      }
    }
    for (unsigned found = Bits::Of(strong & ((high < v) | (low >= v))); found != 0;
         found &= found - 1)
      columns.push_back(x + __builtin_ctz(found));
  }
  for (; x < width - 1; ++x)
    if (IsExtremum(rows, x, threshold)) columns.push_back(x);
}

TIRN_TARGET_AVX512 TIRN_FLATTEN void RowExtremaAvx512(const float* const rows[9], int width, float threshold,
                                         std::vector<int32_t>& columns) {
  RowExtremaBody<Lanes16, LaneBitsAvx512>(rows, width, threshold, columns);
}

TIRN_TARGET_AVX2 TIRN_FLATTEN void RowExtremaAvx2(const float* const rows[9], int width, float threshold,
                                     std::vector<int32_t>& columns) {
  RowExtremaBody<Lanes8, LaneBitsAvx2>(rows, width, threshold, columns);
}

void RowExtremaPlain(const float* const rows[9], int width, float threshold,
                     std::vector<int32_t>& columns) {
  RowExtremaBody<Lanes8, LaneBitsPlain>(rows, width, threshold, columns);
}

TIRN_TARGET_AVX512 void Atan2Avx512(const float* y, const float* x, float* out, int n) {
  Atan2Body<Lanes16>(y, x, out, n);
}

TIRN_TARGET_AVX2 void Atan2Avx2(const float* y, const float* x, float* out, int n) {
  Atan2Body<Lanes8>(y, x, out, n);
}

void Atan2Plain(const float* y, const float* x, float* out, int n) { Atan2Body<Lanes8>(y, x, out, n); }

// out = b - a over n samples, while both rows are still in the nearest cache.
void SubtractRow(const float* a, const float* b, float* out, int n) {
  int x = 0;
  for (; x + 8 <= n; x += 8)
    StoreLanes(out + x, LoadLanes<Lanes8>(b + x) - LoadLanes<Lanes8>(a + x));
  for (; x < n; ++x) out[x] = b[x] - a[x];
}

}  // namespace

bool FilterSeparableReplicated(const CSimpleImage<float>& src, CSimpleImage<float>& dst,
                               const std::vector<float>& taps, CSimpleImage<float>* difference) {
  if (src.channels != 1 || src.pixels.empty() || taps.empty()) return false;
  // In place, each source row is gone once filtered: no difference can be taken.
  if (difference == &src || difference == &dst || &dst == &src) difference = nullptr;
  const int w = src.width, h = src.height, n = static_cast<int>(taps.size()), half = n / 2;
  if (&dst != &src) dst.Create(w, h, 1);
  if (difference != nullptr) difference->Create(w, h, 1);
  FilterRows& rows = ThreadFilterRows();
  const int ring_stride = LineStride(w);
  rows.padded.resize(static_cast<size_t>(w + n));
  rows.ring.resize(static_cast<size_t>(ring_stride) * n);
  rows.runs.resize(static_cast<size_t>(n));
  float* padded = rows.padded.data();
  auto ring_row = [&](int r) { return rows.ring.data() + static_cast<size_t>(r % n) * ring_stride; };

  // Row r filtered along x into its ring slot; the ring holds the last n rows filtered, enough
  // for one output row, so the output may overwrite the input row by row.
  auto filter_row = [&](int r) {
    const float* in = src.rowTable[r];
    for (int i = 0; i < half; ++i) padded[i] = in[0];
    std::memcpy(padded + half, in, sizeof(float) * w);
    for (int i = half + w; i < w + n; ++i) padded[i] = in[w - 1];
    for (int m = 0; m < n; ++m) rows.runs[m] = padded + m;
    SumWeightedRuns(rows.runs.data(), taps.data(), n, ring_row(r), w);
  };
  int filtered = 0;  // rows [0, filtered) done
  for (int y = 0; y < h; ++y) {
    const int need = std::min(h, y + half + 1);
    for (; filtered < need; ++filtered) filter_row(filtered);
    for (int m = 0; m < n; ++m) rows.runs[m] = ring_row(std::clamp(y + m - half, 0, h - 1));
    SumWeightedRuns(rows.runs.data(), taps.data(), n, dst.rowTable[y], w);
    if (difference != nullptr)
      SubtractRow(src.rowTable[y], dst.rowTable[y], difference->rowTable[y], w);
  }
  return true;
}

void Atan2Many(const float* y, const float* x, float* out, int32_t n) {
  switch (BestVectorBuild()) {
    case VectorBuild::kAvx512:
      return Atan2Avx512(y, x, out, n);
    case VectorBuild::kAvx2:
      return Atan2Avx2(y, x, out, n);
    case VectorBuild::kPlain:
      return Atan2Plain(y, x, out, n);
  }
}

void ComputeGradientPolar(const CSimpleImage<float>& base, CSimpleImage<float>& magnitude,
                          CSimpleImage<float>& orientation, int32_t first_row, int32_t end_row) {
  if (base.channels != 1 || base.pixels.empty()) return;
  const int w = base.width, h = base.height;
  PolarRowFn polar = PolarRowPlain;
  switch (BestVectorBuild()) {
    case VectorBuild::kAvx512: polar = PolarRowAvx512; break;
    case VectorBuild::kAvx2: polar = PolarRowAvx2; break;
    case VectorBuild::kPlain: break;
  }
  for (int32_t y = first_row; y < end_row; ++y) {
    float* m = magnitude.rowTable[y];
    float* o = orientation.rowTable[y];
    if (y == 0 || y == h - 1 || w < 3) {
      std::fill(m, m + w, 0.0f);
      std::fill(o, o + w, 0.0f);
      continue;
    }
    m[0] = o[0] = m[w - 1] = o[w - 1] = 0.0f;
    polar(base.rowTable[y - 1], base.rowTable[y], base.rowTable[y + 1], m, o, w);
  }
}

void FindRowExtrema(const float* const rows[9], int32_t width, float threshold,
                    std::vector<int32_t>& columns) {
  switch (BestVectorBuild()) {
    case VectorBuild::kAvx512:
      return RowExtremaAvx512(rows, width, threshold, columns);
    case VectorBuild::kAvx2:
      return RowExtremaAvx2(rows, width, threshold, columns);
    case VectorBuild::kPlain:
      return RowExtremaPlain(rows, width, threshold, columns);
  }
}

}  // namespace tirn
