// Anchor windows of the KLT sequence tracker: taking a feature's window and fitting it again.
#include "tracking/klt/klt_anchor.h"

#include <Eigen/Dense>
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>

#include "base/parallel_for.h"
#include "tracking/klt/klt_track.h"
#include "tracking/vector_lanes.h"

namespace tirn {

namespace {

// Parameters of an anchor fit: the four warp entries, the two shift components, the offset.
constexpr int kAnchorParameters = 7;

// The solution matrix is kept pixel by pixel, each pixel's seven entries padded to eight, so
// that the fit adds a pixel's contribution to all parameters in one short run.
constexpr int kSolveStride = 8;

// Slots one task of the parallel anchor loops handles.
constexpr int64_t kAnchorSlotsPerTask = 32;

// Smallest mean squared gradient (grey levels per pixel, squared) along the window's weaker
// direction for a window to serve as an anchor: below it the fit's position is poorly held.
constexpr double kMinAnchorTexture = 1.0;

// A fit whose warp scales an axis beyond these factors has lost the window.
constexpr float kLostAxisScaleLow = 0.5f;
constexpr float kLostAxisScaleHigh = 2.0f;

// Bilinear sample without bounds tests: the caller keeps (x, y) at least one pixel from the far
// edges and inside the near ones.
inline float Bilinear(const KLTFloatImage* image, float x, float y) {
  return KltInterpolate(image, KltSampleAt(x, y, image->cols));
}

// True when every sample of a window reaching from (x0, y0) to (x1, y1) has its four neighbours
// in the picture. Written as negations so that a NaN counts as outside.
inline bool SpanInside(const KLTFloatImage* image, float x0, float y0, float x1, float y1) {
  return x0 >= 0 && y0 >= 0 && !KltPastFarEdge(x1, image->cols) && !KltPastFarEdge(y1, image->rows);
}

// The singular values of the 2 x 2 warp [xx xy; yx yy], the factors by which it scales its axes.
void AxisScales(const float warp[4], float* low, float* high) {
  const double a = warp[0], c = warp[1], b = warp[2], d = warp[3];
  const double s = a * a + b * b + c * c + d * d;
  const double det = a * d - b * c;
  const double root = std::sqrt(std::max(0.0, s * s - 4.0 * det * det));
  *high = static_cast<float>(std::sqrt(std::max(0.0, (s + root) / 2.0)));
  *low = static_cast<float>(std::sqrt(std::max(0.0, (s - root) / 2.0)));
}

// Asks for the pixels a fit of `anchor` starting at the feature's position reads first.
void PrefetchFit(const KLTFloatImage* image, const KLTFeature* f,
                 const KltAnchorWindows::Anchor& anchor, int half_window) {
  const float h = static_cast<float>(half_window);
  const float ex = (std::fabs(anchor.warp[0]) + std::fabs(anchor.warp[2])) * h + 1.0f;
  const float ey = (std::fabs(anchor.warp[1]) + std::fabs(anchor.warp[3])) * h + 1.0f;
  KltPrefetchSpan(image, f->x - ex, f->y - ey, f->x + ex, f->y + ey);
}

// Where one iteration of a fit lays the anchor window: its centre, warp and brightness offset.
struct FitPlacement {
  float cx, cy, xx, yx, xy, yy, offset;
};

// Single-precision sums of at most a few hundred terms: the step only needs to point the next
// iteration the right way, and convergence is judged on its size. Pixel by pixel, row by row:
// e = picture - window - offset, absolute += |e|, sums += e times the pixel's solution row.
void SumFitTermsPlain(const KLTFloatImage* image, const KltAnchorWindows::Anchor& anchor, int h,
                      const FitPlacement& at, float sums[kSolveStride], float* absolute) {
  const int side = 2 * h + 1;
  for (int p = 0; p < kSolveStride; ++p) sums[p] = 0.0f;
  float sum_absolute = 0.0f;
  const float* solve = anchor.solve.data();
  const float* values = anchor.values.data();
  for (int r = 0; r < side; ++r) {
    const float v = static_cast<float>(r - h);
    const float row_x = at.cx + at.xy * v, row_y = at.cy + at.yy * v;
    for (int c = 0; c < side; ++c) {
      const float u = static_cast<float>(c - h);
      const float e = Bilinear(image, row_x + at.xx * u, row_y + at.yx * u) - *values++ - at.offset;
      sum_absolute += std::fabs(e);
      for (int p = 0; p < kSolveStride; ++p) sums[p] += solve[p] * e;
      solve += kSolveStride;
    }
  }
  *absolute = sum_absolute;
}

// SumFitTerms with eight samples of a window row interpolated side by side: each lane runs the
// operations of Bilinear, with its four neighbours gathered, and the terms are then added pixel
// after pixel as the plain loop adds them. A row's last block repeats its last sample in the
// lanes past the window, which are not added.
TIRN_TARGET_AVX2 void SumFitTermsAvx2(const KLTFloatImage* image,
                                      const KltAnchorWindows::Anchor& anchor, int h,
                                      const FitPlacement& at, float sums_out[kSolveStride],
                                      float* absolute) {
  typedef int32_t Ints8 __attribute__((vector_size(32)));
  const int side = 2 * h + 1;
  const int cols = image->cols;
  const Ints8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
  const Lanes8 one = BroadcastLanes<Lanes8>(1.0f);
  const Lanes8 xx = BroadcastLanes<Lanes8>(at.xx), yx = BroadcastLanes<Lanes8>(at.yx);
  Lanes8 sums{};
  float sum_absolute = 0.0f;
  const Lanes8 offset_lanes = BroadcastLanes<Lanes8>(at.offset);
  const float* solve = anchor.solve.data();
  const float* values = anchor.values.data();
  for (int r = 0; r < side; ++r) {
    const float v = static_cast<float>(r - h);
    const Lanes8 row_x = BroadcastLanes<Lanes8>(at.cx + at.xy * v);
    const Lanes8 row_y = BroadcastLanes<Lanes8>(at.cy + at.yy * v);
    for (int c0 = 0; c0 < side; c0 += 8) {
      Ints8 c = c0 + lane;
      c = c < side - 1 ? c : Ints8{} + (side - 1);
      const Lanes8 u = __builtin_convertvector(c - h, Lanes8);
      const Lanes8 x = row_x + xx * u, y = row_y + yx * u;
      const Ints8 xt = __builtin_convertvector(x, Ints8), yt = __builtin_convertvector(y, Ints8);
      const Lanes8 ax = x - __builtin_convertvector(xt, Lanes8);
      const Lanes8 ay = y - __builtin_convertvector(yt, Lanes8);
      const Ints8 offset = yt * cols + xt;
      __m256i index;
      std::memcpy(&index, &offset, sizeof(index));
      const __m256i right = _mm256_add_epi32(index, _mm256_set1_epi32(1));
      const __m256i below = _mm256_add_epi32(index, _mm256_set1_epi32(cols));
      const __m256i below_right = _mm256_add_epi32(below, _mm256_set1_epi32(1));
      const __m256 g00 = _mm256_i32gather_ps(image->data, index, 4);
      const __m256 g10 = _mm256_i32gather_ps(image->data, right, 4);
      const __m256 g01 = _mm256_i32gather_ps(image->data, below, 4);
      const __m256 g11 = _mm256_i32gather_ps(image->data, below_right, 4);
      Lanes8 p00, p10, p01, p11;
      std::memcpy(&p00, &g00, sizeof(p00));
      std::memcpy(&p10, &g10, sizeof(p10));
      std::memcpy(&p01, &g01, sizeof(p01));
      std::memcpy(&p11, &g11, sizeof(p11));
      const Lanes8 w00 = (one - ax) * (one - ay), w10 = ax * (one - ay);
      const Lanes8 w01 = (one - ax) * ay, w11 = ax * ay;
      const Lanes8 e = (w00 * p00 + w10 * p10 + w01 * p01 + w11 * p11) -
                       LoadLanes<Lanes8>(values) - offset_lanes;
      __m256 terms, magnitudes;
      std::memcpy(&terms, &e, sizeof(terms));
      magnitudes = _mm256_andnot_ps(_mm256_set1_ps(-0.0f), terms);
      const int count = std::min(8, side - c0);
      for (int k = 0; k < count; ++k) {
        // Lane k taken out in registers: a trip through memory would stall every pixel.
        const __m256i pick = _mm256_set1_epi32(k);
        sum_absolute += _mm256_cvtss_f32(_mm256_permutevar8x32_ps(magnitudes, pick));
        const __m256 term = _mm256_permutevar8x32_ps(terms, pick);
        Lanes8 broadcast;
        std::memcpy(&broadcast, &term, sizeof(broadcast));
        sums += LoadLanes<Lanes8>(solve) * broadcast;
        solve += kSolveStride;
      }
      values += count;
    }
  }
  StoreLanes(sums_out, sums);
  *absolute = sum_absolute;
}

// The lanes' neighbour offsets are 32-bit: pictures whose offsets do not fit take the plain loop.
void SumFitTerms(const KLTFloatImage* image, const KltAnchorWindows::Anchor& anchor, int h,
                 const FitPlacement& at, float sums[kSolveStride], float* absolute) {
  const int64_t last_neighbour =
      static_cast<int64_t>(image->cols) * (static_cast<int64_t>(image->rows) + 1) + 1;
  if (BestVectorBuild() >= VectorBuild::kAvx2 && last_neighbour <= INT32_MAX)
    return SumFitTermsAvx2(image, anchor, h, at, sums, absolute);
  SumFitTermsPlain(image, anchor, h, at, sums, absolute);
}

enum class Verdict : uint8_t { kNone, kHeld, kParted, kRefreshed, kUnfitted, kAnchored };

}  // namespace

bool TakeKltAnchor(const KLTFloatImage* image, float x, float y, int half_window,
                   KltAnchorWindows::Anchor* anchor) {
  anchor->valid = false;
  const int h = half_window;
  const int side = 2 * h + 1;
  const int n = side * side;
  // The window and a one-pixel ring around it for the central differences.
  if (!SpanInside(image, x - static_cast<float>(h + 1), y - static_cast<float>(h + 1),
                  x + static_cast<float>(h + 1), y + static_cast<float>(h + 1)))
    return false;
  const int ring = side + 2;
  std::vector<float> grid(static_cast<size_t>(ring) * ring);
  for (int r = 0; r < ring; ++r)
    for (int c = 0; c < ring; ++c)
      grid[static_cast<size_t>(r) * ring + c] =
          Bilinear(image, x + static_cast<float>(c - h - 1), y + static_cast<float>(r - h - 1));

  // Steepest-descent images of the inverse compositional fit: the window's gradient times the
  // derivative of the warp at the identity, and 1 for the offset.
  Eigen::Matrix<double, kAnchorParameters, Eigen::Dynamic> descent(kAnchorParameters, n);
  // Padded to a whole block of eight past the last pixel, which the vector fit loads and ignores.
  anchor->values.assign(static_cast<size_t>(n) + 8, 0.0f);
  for (int r = 0; r < side; ++r) {
    for (int c = 0; c < side; ++c) {
      const size_t at = static_cast<size_t>(r + 1) * ring + (c + 1);
      const double gx = 0.5 * (grid[at + 1] - grid[at - 1]);
      const double gy = 0.5 * (grid[at + ring] - grid[at - ring]);
      const double u = c - h, v = r - h;
      const int k = r * side + c;
      anchor->values[static_cast<size_t>(k)] = grid[at];
      descent.col(k) << gx * u, gy * u, gx * v, gy * v, gx, gy, 1.0;
    }
  }
  const Eigen::Matrix<double, kAnchorParameters, kAnchorParameters> normal =
      descent * descent.transpose();
  const Eigen::Matrix2d shift = normal.block<2, 2>(4, 4) / n;
  const double weaker = 0.5 * (shift.trace() - std::sqrt(std::pow(shift(0, 0) - shift(1, 1), 2) +
                                                         4.0 * shift(0, 1) * shift(0, 1)));
  if (!(weaker >= kMinAnchorTexture)) return false;
  const Eigen::LDLT<Eigen::Matrix<double, kAnchorParameters, kAnchorParameters>> ldlt(normal);
  if (ldlt.info() != Eigen::Success || !(ldlt.rcond() > 1e-12)) return false;
  const Eigen::Matrix<double, kAnchorParameters, Eigen::Dynamic> solve = ldlt.solve(descent);
  anchor->solve.assign(static_cast<size_t>(kSolveStride) * n, 0.0f);
  for (int k = 0; k < n; ++k)
    for (int p = 0; p < kAnchorParameters; ++p)
      anchor->solve[static_cast<size_t>(k) * kSolveStride + p] = static_cast<float>(solve(p, k));
  anchor->warp[0] = anchor->warp[3] = 1.0f;
  anchor->warp[1] = anchor->warp[2] = 0.0f;
  anchor->offset = 0.0f;
  anchor->valid = true;
  return true;
}

KltAnchorFit FitKltAnchor(const KLTFloatImage* image, float x, float y, int half_window,
                          int max_iterations, float converged_step_px,
                          KltAnchorWindows::Anchor* anchor) {
  KltAnchorFit fit;
  const int h = half_window;
  const int side = 2 * h + 1;
  const int n = side * side;
  float xx = anchor->warp[0], yx = anchor->warp[1], xy = anchor->warp[2], yy = anchor->warp[3];
  float offset = anchor->offset;
  float cx = x, cy = y;
  const float fh = static_cast<float>(h);
  for (int iteration = 0; iteration < max_iterations; ++iteration) {
    // The warped window's corners bound every sample.
    const float ex = std::fabs(xx) * fh + std::fabs(xy) * fh;
    const float ey = std::fabs(yx) * fh + std::fabs(yy) * fh;
    if (!SpanInside(image, cx - ex, cy - ey, cx + ex, cy + ey)) return fit;
    float sums[kSolveStride];
    float absolute;
    SumFitTerms(image, *anchor, h, FitPlacement{cx, cy, xx, yx, xy, yy, offset}, sums, &absolute);
    double step[kAnchorParameters];
    for (int p = 0; p < kAnchorParameters; ++p) step[p] = sums[p];
    fit.residue = absolute / static_cast<float>(n);
    // The window's warp becomes warp * (I + D)^-1 and its centre moves by -that * d: the step
    // found for the anchor window, undone on the picture's side.
    const double m00 = 1.0 + step[0], m10 = step[1], m01 = step[2], m11 = 1.0 + step[3];
    const double det = m00 * m11 - m01 * m10;
    if (!(std::fabs(det) > 1e-6)) return fit;
    const double i00 = m11 / det, i01 = -m01 / det, i10 = -m10 / det, i11 = m00 / det;
    const double nxx = xx * i00 + xy * i10, nxy = xx * i01 + xy * i11;
    const double nyx = yx * i00 + yy * i10, nyy = yx * i01 + yy * i11;
    const double dx = -(nxx * step[4] + nxy * step[5]);
    const double dy = -(nyx * step[4] + nyy * step[5]);
    xx = static_cast<float>(nxx);
    xy = static_cast<float>(nxy);
    yx = static_cast<float>(nyx);
    yy = static_cast<float>(nyy);
    cx += static_cast<float>(dx);
    cy += static_cast<float>(dy);
    offset += static_cast<float>(step[6]);
    if (!std::isfinite(cx) || !std::isfinite(cy)) return fit;
    if (std::fabs(dx) < converged_step_px && std::fabs(dy) < converged_step_px) {
      fit.converged = true;
      break;
    }
  }
  if (!fit.converged) return fit;
  fit.x = cx;
  fit.y = cy;
  fit.warp[0] = xx;
  fit.warp[1] = yx;
  fit.warp[2] = xy;
  fit.warp[3] = yy;
  anchor->warp[0] = xx;
  anchor->warp[1] = yx;
  anchor->warp[2] = xy;
  anchor->warp[3] = yy;
  anchor->offset = offset;
  return fit;
}

KltAnchorWindows::KltAnchorWindows(const KltAnchorSettings& settings) : settings_(settings) {}

void KltAnchorWindows::Check(KLTFeatureList* list, const KLTFloatImage* image) {
  if (!settings_.enabled) return;
  if (anchors_.size() < static_cast<size_t>(list->nFeatures))
    anchors_.resize(static_cast<size_t>(list->nFeatures));
  std::vector<Verdict> verdicts(static_cast<size_t>(list->nFeatures), Verdict::kNone);
  const KltAnchorSettings& s = settings_;
  const int64_t every = std::max(1, s.check_every);
  const int64_t turn = checks_++ % every;
  auto fitted = [&](int64_t i) {
    return list->features[i]->val == kltTracked && anchors_[static_cast<size_t>(i)].valid &&
           i % every == turn;
  };
  ParallelFor(list->nFeatures, kAnchorSlotsPerTask, [&](int64_t begin, int64_t end) {
    int64_t next = begin;
    while (next < end && !fitted(next)) ++next;
    if (next < end)
      PrefetchFit(image, list->features[next], anchors_[static_cast<size_t>(next)], s.half_window);
    for (int64_t i = next; i < end; i = next) {
      // The next fit's window loads while this one runs.
      for (++next; next < end && !fitted(next);) ++next;
      if (next < end)
        PrefetchFit(image, list->features[next], anchors_[static_cast<size_t>(next)],
                    s.half_window);
      KLTFeature* f = list->features[i];
      Anchor& anchor = anchors_[static_cast<size_t>(i)];
      const KltAnchorFit fit = FitKltAnchor(image, f->x, f->y, s.half_window, s.max_iterations,
                                            s.converged_step_px, &anchor);
      float low = 0.0f, high = 0.0f;
      if (fit.converged) AxisScales(fit.warp, &low, &high);
      if (!fit.converged || fit.residue > s.max_residue || low < kLostAxisScaleLow ||
          high > kLostAxisScaleHigh) {
        anchor.valid = false;
        verdicts[static_cast<size_t>(i)] = Verdict::kUnfitted;
        continue;
      }
      if (std::hypot(fit.x - f->x, fit.y - f->y) > s.part_px) {
        f->val = kltLargeResidue;
        anchor.valid = false;
        verdicts[static_cast<size_t>(i)] = Verdict::kParted;
        continue;
      }
      if (s.hold) {
        f->x = fit.x;
        f->y = fit.y;
      }
      verdicts[static_cast<size_t>(i)] = Verdict::kHeld;
      if (low < s.min_axis_scale || high > s.max_axis_scale) {
        TakeKltAnchor(image, fit.x, fit.y, s.half_window, &anchor);
        verdicts[static_cast<size_t>(i)] = Verdict::kRefreshed;
      }
    }
  });
  for (Verdict v : verdicts) {
    counts_.fitted += v == Verdict::kHeld || v == Verdict::kParted || v == Verdict::kRefreshed;
    counts_.parted += v == Verdict::kParted;
    counts_.refreshed += v == Verdict::kRefreshed;
    counts_.unfitted += v == Verdict::kUnfitted;
  }
}

void KltAnchorWindows::AnchorNew(const KLTFeatureList* list, const KLTFloatImage* image) {
  if (!settings_.enabled) return;
  if (anchors_.size() < static_cast<size_t>(list->nFeatures))
    anchors_.resize(static_cast<size_t>(list->nFeatures));
  std::vector<Verdict> verdicts(static_cast<size_t>(list->nFeatures), Verdict::kNone);
  ParallelFor(list->nFeatures, kAnchorSlotsPerTask, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      const KLTFeature* f = list->features[i];
      Anchor& anchor = anchors_[static_cast<size_t>(i)];
      if (f->val < 0 || (f->val == kltTracked && anchor.valid)) continue;
      if (TakeKltAnchor(image, f->x, f->y, settings_.half_window, &anchor))
        verdicts[static_cast<size_t>(i)] = Verdict::kAnchored;
    }
  });
  for (Verdict v : verdicts) counts_.anchored += v == Verdict::kAnchored;
}

}  // namespace tirn
