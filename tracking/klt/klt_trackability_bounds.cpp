// Trackability bounds from box sums: each window's sums are made from the sums of its rows, a
// fifth of the additions of summing it point by point, and the eigenvalue is then raised by a
// margin that covers the difference in rounding.
#include "tracking/klt/klt_trackability_bounds.h"

#include <climits>
#include <cstddef>
#include <cstring>
#include <immintrin.h>

#include "tracking/vector_lanes.h"

namespace tirn {

namespace {

// The selection sums each window's 49 (or more) products in one order and takes the smaller
// eigenvalue of the sums in single precision; the box sums here add the same products in another
// order. Both stay within a few hundred units in the last place of the window's trace (the sum
// of its squared gradients) of the exact sums, and the smaller eigenvalue moves no more than the
// sums do, so a margin of 1e-4 of the trace (about 1,700 units) holds with room to spare. The
// absolute part covers the truncation to an integer and windows of nearly no gradient.
constexpr float kRelativeMargin = 1e-4f;
constexpr float kAbsoluteMargin = 3.0f;
// The largest float below 2^31: larger bounds are written as INT_MAX.
constexpr float kLargestBound = 2147483520.0f;

struct SqrtAvx512 {
  // The masked form: the plain one starts from an undefined vector, which the compiler warns of.
  TIRN_TARGET_AVX512 static inline Lanes16 Of(Lanes16 v) {
    return (Lanes16)_mm512_maskz_sqrt_ps(0xFFFF, (__m512)v);
  }
};
struct SqrtAvx2 {
  TIRN_TARGET_AVX2 static inline Lanes8 Of(Lanes8 v) { return (Lanes8)_mm256_sqrt_ps((__m256)v); }
};
struct SqrtPlain {
  [[gnu::always_inline]] static inline Lanes8 Of(Lanes8 v) {
    __m128 half[2];
    std::memcpy(half, &v, sizeof(v));
    half[0] = _mm_sqrt_ps(half[0]);
    half[1] = _mm_sqrt_ps(half[1]);
    std::memcpy(&v, half, sizeof(v));
    return v;
  }
};

// The sum of seven vectors as a tree: three additions deep instead of six.
template <typename V>
[[gnu::always_inline]] inline V TreeSum7(V a0, V a1, V a2, V a3, V a4, V a5, V a6) {
  return ((a0 + a1) + (a2 + a3)) + ((a4 + a5) + a6);
}

// out[x] = rows[0][x] + ... + rows[height - 1][x] for x < count; kHeight is the height when it is
// known when compiling (0 when not). The sums down a window's columns, and with rows that are one
// row shifted by 0, 1, ... the sums along it. The last block ends at the last output and repeats
// some of the block before, which gives them the same values.
template <typename V, int kHeight>
[[gnu::always_inline]] inline void SumOfRowsBlock(const float* const* rows, int height, int x,
                                                  float* out) {
  if constexpr (kHeight == 7) {
    StoreLanes(out + x, TreeSum7(LoadLanes<V>(rows[0] + x), LoadLanes<V>(rows[1] + x),
                                 LoadLanes<V>(rows[2] + x), LoadLanes<V>(rows[3] + x),
                                 LoadLanes<V>(rows[4] + x), LoadLanes<V>(rows[5] + x),
                                 LoadLanes<V>(rows[6] + x)));
  } else {
    V s = LoadLanes<V>(rows[0] + x);
    for (int i = 1; i < height; ++i) s += LoadLanes<V>(rows[i] + x);
    StoreLanes(out + x, s);
  }
}

template <typename V, int kHeight>
[[gnu::always_inline]] inline void SumOfRows(const float* const* rows, int height, int count,
                                              float* out) {
  constexpr int kLanes = kLaneCount<V>;
  int x = 0;
  for (; x + kLanes <= count; x += kLanes) SumOfRowsBlock<V, kHeight>(rows, height, x, out);
  if (x == count) return;
  if (count >= kLanes) return SumOfRowsBlock<V, kHeight>(rows, height, count - kLanes, out);
  for (; x < count; ++x) {
    float s = rows[0][x];
    for (int i = 1; i < height; ++i) s += rows[i][x];
    out[x] = s;
  }
}

// The three gradient products of `count` points of one row.
template <typename V>
[[gnu::always_inline]] inline void Products(const float* gx, const float* gy, int count,
                                            float* xx, float* xy, float* yy) {
  constexpr int kLanes = kLaneCount<V>;
  int x = 0;
  for (; x + kLanes <= count; x += kLanes) {
    const V a = LoadLanes<V>(gx + x), b = LoadLanes<V>(gy + x);
    StoreLanes(xx + x, a * a);
    StoreLanes(xy + x, a * b);
    StoreLanes(yy + x, b * b);
  }
  for (; x < count; ++x) {
    xx[x] = gx[x] * gx[x];
    xy[x] = gx[x] * gy[x];
    yy[x] = gy[x] * gy[x];
  }
}

// The bound of one lane: the smaller eigenvalue of [a b; b c] plus the margin, as an integer
// no smaller than it (INT_MAX when it does not fit or is not a number).
[[gnu::always_inline]] inline int LaneBound(float a, float b, float c) {
  const float trace = a + c, d = a - c;
  const float root = __builtin_sqrtf(d * d + 4.0f * b * b);
  const float bound = 0.5f * (trace - root) + kRelativeMargin * trace + kAbsoluteMargin;
  return bound < kLargestBound ? static_cast<int>(bound) + 1 : INT_MAX;
}

template <typename V, typename Sqrt>
[[gnu::always_inline]] inline void BoundRow(const float* a, const float* b, const float* c,
                                            int count, int* out) {
  constexpr int kLanes = kLaneCount<V>;
  using Ints = IntLanes<V>;
  int x = 0;
  for (; x + kLanes <= count; x += kLanes) {
    const V va = LoadLanes<V>(a + x), vb = LoadLanes<V>(b + x), vc = LoadLanes<V>(c + x);
    const V trace = va + vc, d = va - vc;
    const V root = Sqrt::Of(d * d + 4.0f * vb * vb);
    const V bound = 0.5f * (trace - root) + kRelativeMargin * trace + kAbsoluteMargin;
    // Lanes past the largest bound, and lanes that are not numbers, convert a zero instead and
    // take INT_MAX.
    const Ints fits = bound < kLargestBound;
    const V safe = (V)((Ints)bound & fits);
    const Ints value = __builtin_convertvector(safe, Ints) + 1;
    const Ints result = (value & fits) | ((Ints{} + INT_MAX) & ~fits);
    std::memcpy(out + x, &result, sizeof(result));
  }
  for (; x < count; ++x) out[x] = LaneBound(a[x], b[x], c[x]);
}

// Working rows of one thread, kept from frame to frame: every float is written before it is read.
struct BoundRows {
  LineFloats products;      // the three products of one image row
  LineFloats runs;          // the run sums of the last window-height rows, three per row
  LineFloats sums;          // the three window sums of one grid row
  std::vector<const float*> column;  // the rows of one column sum
  std::vector<const float*> shifted;  // one product row shifted by 0 .. width - 1
};

// The run sums of one image row's three products, into its slot of the ring.
template <typename V, int kWidth>
[[gnu::always_inline]] inline void AddRunRow(const KltSelectionGrid& g, const KLTFloatImage* gradx,
                                             const KLTFloatImage* grady, BoundRows& w,
                                             int image_row) {
  const int width = 2 * g.hw + 1, height = 2 * g.hh + 1;
  const int columns = g.per_row + width - 1;
  const size_t stride = static_cast<size_t>(LineStride(columns));
  const size_t sums_stride = static_cast<size_t>(LineStride(g.per_row));
  const size_t at = static_cast<size_t>(image_row) * gradx->cols + (g.bx - g.hw);
  float* products = w.products.data();
  Products<V>(gradx->data + at, grady->data + at, columns, products, products + stride,
              products + 2 * stride);
  float* runs = w.runs.data() + static_cast<size_t>(image_row % height) * 3 * sums_stride;
  for (int k = 0; k < 3; ++k) {
    for (int j = 0; j < width; ++j) w.shifted[static_cast<size_t>(j)] = products + k * stride + j;
    SumOfRows<V, kWidth>(w.shifted.data(), width, g.per_row, runs + k * sums_stride);
  }
}

// kSize: the window's width and height when both are known when compiling (0 when not).
template <typename V, typename Sqrt, int kSize>
[[gnu::always_inline]] inline void BoundsOf(const KltSelectionGrid& g, const KLTFloatImage* gradx,
                                              const KLTFloatImage* grady, BoundRows& w,
                                              int* bounds) {
  const int height = 2 * g.hh + 1;
  const size_t sums_stride = static_cast<size_t>(LineStride(g.per_row));
  for (int r = g.by - g.hh; r < g.by + g.hh; ++r) AddRunRow<V, kSize>(g, gradx, grady, w, r);
  for (int y = g.by; y < g.rows - g.by; ++y) {
    AddRunRow<V, kSize>(g, gradx, grady, w, y + g.hh);
    float* sums = w.sums.data();
    for (int k = 0; k < 3; ++k) {
      for (int i = 0; i < height; ++i) {
        const int slot = (y - g.hh + i) % height;
        w.column[static_cast<size_t>(i)] =
            w.runs.data() + (static_cast<size_t>(slot) * 3 + k) * sums_stride;
      }
      SumOfRows<V, kSize>(w.column.data(), height, g.per_row, sums + k * sums_stride);
    }
    BoundRow<V, Sqrt>(sums, sums + sums_stride, sums + 2 * sums_stride, g.per_row,
                      bounds + static_cast<size_t>(y - g.by) * g.per_row);
  }
}

// The common 7 x 7 window with its sums unrolled; any other with loops.
template <typename V, typename Sqrt>
[[gnu::always_inline]] inline void BoundsBody(const KltSelectionGrid& g, const KLTFloatImage* gradx,
                                              const KLTFloatImage* grady, BoundRows& w,
                                              int* bounds) {
  if (g.hw == 3 && g.hh == 3)
    BoundsOf<V, Sqrt, 7>(g, gradx, grady, w, bounds);
  else
    BoundsOf<V, Sqrt, 0>(g, gradx, grady, w, bounds);
}

TIRN_TARGET_AVX512 TIRN_FLATTEN void BoundsAvx512(const KltSelectionGrid& g,
                                                  const KLTFloatImage* gradx,
                                                  const KLTFloatImage* grady, BoundRows& w,
                                                  int* bounds) {
  BoundsBody<Lanes16, SqrtAvx512>(g, gradx, grady, w, bounds);
}

TIRN_TARGET_AVX2 TIRN_FLATTEN void BoundsAvx2(const KltSelectionGrid& g,
                                              const KLTFloatImage* gradx,
                                              const KLTFloatImage* grady, BoundRows& w,
                                              int* bounds) {
  BoundsBody<Lanes8, SqrtAvx2>(g, gradx, grady, w, bounds);
}

TIRN_FLATTEN void BoundsPlain(const KltSelectionGrid& g, const KLTFloatImage* gradx,
                              const KLTFloatImage* grady, BoundRows& w, int* bounds) {
  BoundsBody<Lanes8, SqrtPlain>(g, gradx, grady, w, bounds);
}

}  // namespace

bool KltBoundTrackabilities(const KltSelectionGrid& grid, const KLTFloatImage* gradx,
                            const KLTFloatImage* grady, std::vector<int>& bounds) {
  if (grid.step != 1) return false;
  bounds.resize(static_cast<size_t>(grid.per_row) * static_cast<size_t>(grid.grid_rows));
  if (grid.per_row == 0 || grid.grid_rows == 0) return true;
  thread_local BoundRows w;
  const int width = 2 * grid.hw + 1, height = 2 * grid.hh + 1;
  const size_t stride = static_cast<size_t>(LineStride(grid.per_row + width - 1));
  const size_t sums_stride = static_cast<size_t>(LineStride(grid.per_row));
  if (w.products.size() < 3 * stride) w.products.resize(3 * stride);
  if (w.runs.size() < 3 * height * sums_stride) w.runs.resize(3 * height * sums_stride);
  if (w.sums.size() < 3 * sums_stride) w.sums.resize(3 * sums_stride);
  w.column.resize(static_cast<size_t>(height));
  w.shifted.resize(static_cast<size_t>(width));
  switch (BestVectorBuild()) {
    case VectorBuild::kAvx512:
      BoundsAvx512(grid, gradx, grady, w, bounds.data());
      break;
    case VectorBuild::kAvx2:
      BoundsAvx2(grid, gradx, grady, w, bounds.data());
      break;
    case VectorBuild::kPlain:
      BoundsPlain(grid, gradx, grady, w, bounds.data());
      break;
  }
  return true;
}

}  // namespace tirn
