// The SIFT descriptor's trilinear histogram in a plain, an AVX2 and an AVX-512 build. The lanes
// compute each sample's cells, bins and eight weights with the same single-precision operations a
// scalar loop would; the sums are then added sample by sample, so every build agrees bit for bit.
#include "tracking/sift/sift_descriptor_histogram.h"

#include <algorithm>
#include <cassert>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <immintrin.h>
#include <utility>
#include <vector>

#include "base/numeric_helpers.h"
#include "tracking/vector_lanes.h"

namespace tirn {
namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;

// The histogram is kept with a border cell before and after the four cells of each axis: the
// lower or upper neighbour of a sample near the square's edge lands in the border, which is
// dropped at the end, so no sample tests its cells one by one.
constexpr int kPaddedCells = 6;
constexpr int kPaddedSize = kPaddedCells * kPaddedCells * 4;
constexpr int kNextCellV = 4;                 // one cell further along v
constexpr int kNextCellU = 4 * kPaddedCells;  // one cell further along u

// One key's window: its centre, turn and cell size, and the image column of each offset j.
struct KeyWindow {
  float x = 0.0f, y = 0.0f, angle = 0.0f, spacing = 0.0f, s = 0.0f, c = 0.0f;
  int radius = 0;
  int j_first = 0, j_last = 0;  // the offsets whose columns lie inside the one-pixel border
  bool consecutive = true;      // each offset's column is the previous one's plus one
  const int32_t* columns = nullptr;  // the column of offset j at columns[j + radius]
};

// Working storage kept per thread: the column table and, when a window's columns are not
// consecutive, one row's samples gathered in offset order.
struct HistogramScratch {
  std::vector<int32_t> columns;
  LineFloats magnitudes, directions;
};

HistogramScratch& ThreadScratch() {
  thread_local HistogramScratch scratch;
  return scratch;
}

// The bounds on the offsets j of one sample row that can pass the descriptor's window test
// |j c - i s| < 2.5 spacing and |j s + i c| < 2.5 spacing, for a key's turn. They are widened by
// a whole sample, far beyond any rounding of their own or of the test, which still decides every
// sample kept.
class RotatedSquareRows {
 public:
  RotatedSquareRows(float s, float c, float spacing)
      : half_(2.5 * static_cast<double>(spacing)),
        use_c_(std::fabs(c) >= 1e-3),
        use_s_(std::fabs(s) >= 1e-3),
        inverse_c_(use_c_ ? 1.0 / c : 0.0),
        inverse_s_(use_s_ ? 1.0 / s : 0.0) {}

  // Narrows [first, last] for the row with i s = i_s and i c = i_c.
  void Narrow(float i_s, float i_c, int32_t& first, int32_t& last) const {
    if (use_c_) Narrow(inverse_c_, -static_cast<double>(i_s), first, last);
    if (use_s_) Narrow(inverse_s_, static_cast<double>(i_c), first, last);
  }

 private:
  // |j slope + offset| < half, with the slope's inverse.
  void Narrow(double inverse, double offset, int32_t& first, int32_t& last) const {
    double lo = (-half_ - offset) * inverse, hi = (half_ - offset) * inverse;
    if (lo > hi) std::swap(lo, hi);
    first = std::max(first, static_cast<int32_t>(std::floor(lo)) - 1);
    last = std::min(last, static_cast<int32_t>(std::ceil(hi)) + 1);
  }

  double half_;
  bool use_c_, use_s_;
  double inverse_c_, inverse_s_;
};

template <typename V>
[[gnu::always_inline]] inline V Truncated(const V& v) {
  return __builtin_convertvector(__builtin_convertvector(v, IntLanes<V>), V);
}

// The two cells a cell coordinate t in (-1, 4) lies between: `corner` the padded index of the
// lower one (the border cell 0 below cell 0) and the linear weights of the lower and upper one.
// The upper cell is the lower one plus one, not the truncation of t + 1, which rounds up to the
// cell after next when t lies within a rounding error below a whole number.
template <typename V>
[[gnu::always_inline]] inline void SplitCells(const V& t, IntLanes<V>& corner, V& lower_weight,
                                              V& upper_weight) {
  const V lower = Truncated(t);  // t >= 0 wherever the lower cell is kept
  const IntLanes<V> kept = t >= 0.0f;
  corner = kept ? __builtin_convertvector(lower, IntLanes<V>) + 1 : IntLanes<V>{};
  const V upper = kept ? lower + 1.0f : V{};
  lower_weight = 1.0f - (t - lower);
  upper_weight = 1.0f + (t - upper);
}

// Samples j0 .. j0 + count - 1 of row offset i (fi_s = i sin, fi_c = i cos), their magnitudes
// and directions at m[0..] and d[0..] (a whole block readable).
template <typename V, typename Bits>
[[gnu::always_inline]] inline void AccumulateBlock(const KeyWindow& k, float fi_s, float fi_c,
                                                   int j0, int count, const float* m,
                                                   const float* d, const float* exp_table,
                                                   float* hist) {
  using I = IntLanes<V>;
  constexpr int kLanes = kLaneCount<V>;
  I lane;
  for (int q = 0; q < kLanes; ++q) lane[q] = q;
  const V fj = __builtin_convertvector(lane + j0, V);
  const V u = (fj * k.c - fi_s) / k.spacing;
  const V v = (fj * k.s + fi_c) / k.spacing;
  const I inside = (u > -2.5f) & (u < 2.5f) & (v > -2.5f) & (v < 2.5f) & (lane < count);

  // exp(-(u^2 + v^2) / 8) from the table; inside the square the index stays far within it.
  const V scaled = ((u * u + v * v) * 0.125f) * kExpLookupScale;
  const I entry = inside ? __builtin_convertvector(scaled, I) : I{};
  V window;
  for (int q = 0; q < kLanes; ++q) window[q] = exp_table[entry[q]];
  const V weighted = LoadLanes<V>(m) * window;

  I corner_u, corner_v;
  V u_lower, u_upper, v_lower, v_upper;
  SplitCells(u + 1.5f, corner_u, u_lower, u_upper);
  SplitCells(v + 1.5f, corner_v, v_lower, v_upper);

  // The direction relative to the key's, in (-pi, pi], then in bins of a quarter turn.
  V t = LoadLanes<V>(d) - k.angle;
  t = t <= -kPi ? t + kTwoPi : t;
  t = t > kPi ? t - kTwoPi : t;
  V o = t * 4.0f / kTwoPi;
  o = o < 0.0f ? o + 4.0f : o;
  const V o_floor = Truncated(o);
  const I bin = __builtin_convertvector(o_floor, I) & 3;
  const V bin_upper = o - o_floor;
  const V bin_lower = 1.0f - (o - o_floor);

  const V r0 = weighted * u_lower, r1 = weighted * u_upper;
  const V r00 = r0 * v_lower, r01 = r0 * v_upper, r10 = r1 * v_lower, r11 = r1 * v_upper;
  const I corner = (corner_u * kPaddedCells + corner_v) * 4;

  // Each of the four cells gets its two bins in one addition of four sums: the product with the
  // bin weights placed at their bins, and +0 at the other two, which leaves those sums as they
  // are. So each sum adds exactly the products it would get one by one.
  const __m128i bin_index = _mm_setr_epi32(0, 1, 2, 3);
  for (unsigned lanes = Bits::Of(inside); lanes != 0; lanes &= lanes - 1) {
    const int q = __builtin_ctz(lanes);
    const int b0 = bin[q];
    const __m128 at_lower = _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_set1_epi32(b0), bin_index));
    const __m128 at_upper =
        _mm_castsi128_ps(_mm_cmpeq_epi32(_mm_set1_epi32((b0 + 1) & 3), bin_index));
    const __m128 bins = _mm_or_ps(_mm_and_ps(at_lower, _mm_set1_ps(bin_lower[q])),
                                  _mm_and_ps(at_upper, _mm_set1_ps(bin_upper[q])));
    float* h = hist + corner[q];
    auto add = [&](float* cell, float weight) {
      _mm_store_ps(cell, _mm_add_ps(_mm_load_ps(cell), _mm_mul_ps(_mm_set1_ps(weight), bins)));
    };
    add(h, r00[q]);
    add(h + kNextCellV, r01[q]);
    add(h + kNextCellU, r10[q]);
    add(h + kNextCellU + kNextCellV, r11[q]);
  }
}

// Every row of the window, each narrowed to the samples that can fall in the turned square.
template <typename V, typename Bits>
[[gnu::always_inline]] inline void AccumulateWindow(const KeyWindow& k,
                                                    const CSimpleImage<float>& orientation,
                                                    const CSimpleImage<float>& magnitude,
                                                    const float* exp_table,
                                                    HistogramScratch& scratch, float* hist) {
  constexpr int kLanes = kLaneCount<V>;
  const int height = orientation.height, width = orientation.width;
  const RotatedSquareRows square(k.s, k.c, k.spacing);
  for (int i = -k.radius; i <= k.radius; ++i) {
    const float fi = static_cast<float>(i);
    const float fi_s = fi * k.s, fi_c = fi * k.c;
    const int32_t row = static_cast<int32_t>((k.y + fi) + 0.5);
    if (row < 1 || row >= height - 1) continue;
    int32_t j_first = k.j_first, j_last = k.j_last;
    square.Narrow(fi_s, fi_c, j_first, j_last);
    if (j_first > j_last) continue;
    const int n = j_last - j_first + 1;
    const float* m;
    const float* d;
    int readable;  // samples that can be loaded from m and d
    if (k.consecutive) {
      const int32_t column = k.columns[j_first + k.radius];
      m = magnitude.rowTable[row] + column;
      d = orientation.rowTable[row] + column;
      readable = width - column;
    } else {
      const float* mrow = magnitude.rowTable[row];
      const float* drow = orientation.rowTable[row];
      for (int q = 0; q < n; ++q) {
        const int32_t column = k.columns[j_first + q + k.radius];
        scratch.magnitudes[q] = mrow[column];
        scratch.directions[q] = drow[column];
      }
      m = scratch.magnitudes.data();
      d = scratch.directions.data();
      readable = static_cast<int>(scratch.magnitudes.size());
    }
    for (int offset = 0; offset < n; offset += kLanes) {
      const int count = std::min(kLanes, n - offset);
      if (offset + kLanes <= readable) {
        AccumulateBlock<V, Bits>(k, fi_s, fi_c, j_first + offset, count, m + offset, d + offset,
                           exp_table, hist);
      } else {
        float tail_m[kLanes] = {}, tail_d[kLanes] = {};
        std::memcpy(tail_m, m + offset, sizeof(float) * count);
        std::memcpy(tail_d, d + offset, sizeof(float) * count);
        AccumulateBlock<V, Bits>(k, fi_s, fi_c, j_first + offset, count, tail_m, tail_d, exp_table,
                           hist);
      }
    }
  }
}

using WindowFn = void (*)(const KeyWindow&, const CSimpleImage<float>&, const CSimpleImage<float>&,
                          const float*, HistogramScratch&, float*);

TIRN_TARGET_AVX512 TIRN_FLATTEN void WindowAvx512(const KeyWindow& k, const CSimpleImage<float>& o,
                                     const CSimpleImage<float>& m, const float* e,
                                     HistogramScratch& s, float* h) {
  AccumulateWindow<Lanes16, LaneBitsAvx512>(k, o, m, e, s, h);
}

TIRN_TARGET_AVX2 TIRN_FLATTEN void WindowAvx2(const KeyWindow& k, const CSimpleImage<float>& o,
                                 const CSimpleImage<float>& m, const float* e,
                                 HistogramScratch& s, float* h) {
  AccumulateWindow<Lanes8, LaneBitsAvx2>(k, o, m, e, s, h);
}

void WindowPlain(const KeyWindow& k, const CSimpleImage<float>& o, const CSimpleImage<float>& m,
                 const float* e, HistogramScratch& s, float* h) {
  AccumulateWindow<Lanes8, LaneBitsPlain>(k, o, m, e, s, h);
}

}  // namespace

void AccumulateDescriptorHistogram(float x, float y, float angle, float spacing,
                                   const CSimpleImage<float>& orientation,
                                   const CSimpleImage<float>& magnitude, float* values) {
  const float* exp_table = ExpLookupTable();
  assert(exp_table != nullptr && "BuildExpLookupTable runs at start-up");
  if (exp_table == nullptr || orientation.IsEmpty() || magnitude.IsEmpty()) return;
  KeyWindow k;
  k.x = x;
  k.y = y;
  k.angle = angle;
  k.spacing = spacing;
  k.s = std::sin(-angle);
  k.c = std::cos(-angle);
  k.radius = static_cast<int32_t>(std::sqrt(2.0) * 2.5 * spacing + 0.5);
  if (k.radius < 0) return;

  // The column of each offset, as the sample's position rounds it. Rounding is monotonic, so the
  // offsets whose columns lie inside the border form one run.
  HistogramScratch& scratch = ThreadScratch();
  const int span = 2 * k.radius + 1;
  scratch.columns.resize(static_cast<size_t>(span));
  k.j_first = k.radius + 1;
  k.j_last = -k.radius - 1;
  for (int j = -k.radius; j <= k.radius; ++j) {
    const int32_t column = static_cast<int32_t>((x + static_cast<float>(j)) + 0.5);
    scratch.columns[j + k.radius] = column;
    if (column < 1 || column >= orientation.width - 1) continue;
    k.j_first = std::min(k.j_first, j);
    k.j_last = std::max(k.j_last, j);
  }
  if (k.j_first > k.j_last) return;
  k.columns = scratch.columns.data();
  for (int j = k.j_first; j < k.j_last && k.consecutive; ++j)
    k.consecutive = k.columns[j + 1 + k.radius] == k.columns[j + k.radius] + 1;
  if (!k.consecutive) {
    const size_t padded = static_cast<size_t>(LineStride(span));
    scratch.magnitudes.assign(padded, 0.0f);
    scratch.directions.assign(padded, 0.0f);
  }

  alignas(16) float hist[kPaddedSize] = {};
  switch (BestVectorBuild()) {
    case VectorBuild::kAvx512:
      WindowAvx512(k, orientation, magnitude, exp_table, scratch, hist);
      break;
    case VectorBuild::kAvx2:
      WindowAvx2(k, orientation, magnitude, exp_table, scratch, hist);
      break;
    case VectorBuild::kPlain:
      WindowPlain(k, orientation, magnitude, exp_table, scratch, hist);
      break;
  }
  for (int cu = 0; cu < 4; ++cu)
    for (int cv = 0; cv < 4; ++cv)
      for (int b = 0; b < 4; ++b)
        values[16 * cu + 4 * cv + b] += hist[((cu + 1) * kPaddedCells + cv + 1) * 4 + b];
}

}  // namespace tirn
