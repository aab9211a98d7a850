// KLT feature selection.
#include "tracking/klt_select.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "tracking/klt_error.h"
#include "tracking/klt_pnm.h"
#include "tracking/klt_scratch.h"

using tirn::KltCandidate;
using tirn::KltSelectionMode;

float _minEigenvalue2x2(float gxx, float gxy, float gyy) {
  const double trace = static_cast<double>(gxx) + static_cast<double>(gyy);
  const float radicand = (gxx - gyy) * (gxx - gyy) + 4.0f * gxy * gxy;
  const float root = static_cast<float>(std::sqrt(static_cast<double>(radicand)));
  return static_cast<float>((trace - root) / 2.0);
}

namespace {

// One partition step of the candidate sort on points[0..n): returns j, the pivot's final place;
// points[0..j) hold values >= the pivot, points[j+1..n) values <= it.
int PartitionByValue(KltCandidate* points, int n) {
  std::swap(points[0], points[n / 2]);
  const int pivot = points[0].value;
  int i = 0;
  int j = n;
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

KltSortedCandidates::KltSortedCandidates(KltCandidate* points, int n) : points_(points) {
  if (n > 0) pending_.push_back({0, n});
}

// Each part of the array is partitioned exactly as the full sort would do it, only later: the
// parts are disjoint, so the order of work does not change the result. Parts to the right wait
// until the consumer reaches them, which selection often never does.
const KltCandidate* KltSortedCandidates::Next() {
  while (!pending_.empty()) {
    Segment segment = pending_.back();
    if (segment.count <= 1) {
      pending_.pop_back();
      if (segment.count == 1) return points_ + segment.first;
      continue;
    }
    const int j = PartitionByValue(points_ + segment.first, segment.count);
    pending_.back() = {segment.first + j + 1, segment.count - j - 1};
    pending_.push_back({segment.first + j, 1});
    pending_.push_back({segment.first, j});
  }
  return nullptr;
}

}  // namespace tirn

namespace {

// Trackability of every grid point of one row: the gradient matrix summed over the window
// (rows outer, columns inner, single precision). With a step of 1, four neighbouring points are
// summed side by side in registers, each in the same order as alone.
void RowTrackabilities(const KLTFloatImage* gradx, const KLTFloatImage* grady, int y, int hw,
                       int hh, int first_x, int step, int count, std::vector<float>& gxx,
                       std::vector<float>& gxy, std::vector<float>& gyy) {
  gxx.resize(count);
  gxy.resize(count);
  gyy.resize(count);
  const int cols = gradx->cols;
  const float* base_x = gradx->data + static_cast<size_t>(y) * cols + first_x;
  const float* base_y = grady->data + static_cast<size_t>(y) * cols + first_x;
  typedef float Lanes __attribute__((vector_size(16)));
  int k = 0;
  if (step == 1) {
    for (; k + 4 <= count; k += 4) {
      Lanes xx = {0, 0, 0, 0}, xy = {0, 0, 0, 0}, yy = {0, 0, 0, 0};
      for (int i = -hh; i <= hh; ++i) {
        const float* px = base_x + static_cast<ptrdiff_t>(i) * cols + k;
        const float* py = base_y + static_cast<ptrdiff_t>(i) * cols + k;
        for (int j = -hw; j <= hw; ++j) {
          Lanes a, b;
          std::memcpy(&a, px + j, sizeof(a));
          std::memcpy(&b, py + j, sizeof(b));
          xx += a * a;
          xy += a * b;
          yy += b * b;
        }
      }
      std::memcpy(&gxx[k], &xx, sizeof(xx));
      std::memcpy(&gxy[k], &xy, sizeof(xy));
      std::memcpy(&gyy[k], &yy, sizeof(yy));
    }
  }
  for (; k < count; ++k) {
    float xx = 0.0f, xy = 0.0f, yy = 0.0f;
    for (int i = -hh; i <= hh; ++i) {
      const float* px = base_x + static_cast<ptrdiff_t>(i) * cols + static_cast<ptrdiff_t>(k) * step;
      const float* py = base_y + static_cast<ptrdiff_t>(i) * cols + static_cast<ptrdiff_t>(k) * step;
      for (int j = -hw; j <= hw; ++j) {
        xx += px[j] * px[j];
        xy += px[j] * py[j];
        yy += py[j] * py[j];
      }
    }
    gxx[k] = xx;
    gxy[k] = xy;
    gyy[k] = yy;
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

// Marks the pixels within `reach` of (x, y) in x and y where no further feature may go.
void FlagNeighbourhood(std::vector<unsigned char>& map, int cols, int rows, long x, long y,
                       int reach) {
  if (reach < 0) return;
  const long x0 = std::max(0L, x - reach), x1 = std::min<long>(cols - 1, x + reach);
  const long y0 = std::max(0L, y - reach), y1 = std::min<long>(rows - 1, y + reach);
  for (long yy = y0; yy <= y1; ++yy)
    for (long xx = x0; xx <= x1; ++xx) map[static_cast<size_t>(yy) * cols + xx] = 1;
}

long TruncatedCoordinate(float v) {
  // Clamp before converting: a live feature far off the image only needs to stay off it.
  const double clamped = std::clamp(static_cast<double>(v), -1e9, 1e9);
  return static_cast<long>(clamped);
}

// Takes the candidates best first, in the order of _sortPointsByValue.
void PlaceFeaturesWithSpacing(std::vector<KltCandidate>& candidates, int cols, int rows,
                              KLTFeatureList* fl, int min_eigenvalue, int mindist,
                              KltSelectionMode mode) {
  const int threshold = std::max(min_eigenvalue, 1);
  const int reach = mindist - 1;
  auto& map = tirn::KltScratchVector<std::vector<unsigned char>, 0>();
  map.resize(static_cast<size_t>(cols) * rows, 0);
  const bool replacing = mode == KltSelectionMode::kReplace;
  if (replacing) {
    for (int i = 0; i < fl->nFeatures; ++i) {
      const KLTFeature* f = fl->features[i];
      if (f->val >= 0)
        FlagNeighbourhood(map, cols, rows, TruncatedCoordinate(f->x), TruncatedCoordinate(f->y),
                          reach);
    }
  }

  int k = 0;
  tirn::KltSortedCandidates sorted(candidates.data(), static_cast<int>(candidates.size()));
  while (const KltCandidate* next = sorted.Next()) {
    const KltCandidate& c = *next;
    if (replacing)
      while (k < fl->nFeatures && fl->features[k]->val >= 0) ++k;
    if (k >= fl->nFeatures) return;  // the list is full
    // Sorted largest first: once one value is below the threshold, all the rest are.
    if (c.value < threshold) break;
    if (map[static_cast<size_t>(c.y) * cols + c.x]) continue;
    KLTFeature* f = fl->features[k];
    tirn::ResetKltFeature(f, c.value);
    f->x = static_cast<float>(c.x);
    f->y = static_cast<float>(c.y);
    FlagNeighbourhood(map, cols, rows, c.x, c.y, reach);
    ++k;
  }
  for (; k < fl->nFeatures; ++k) {
    KLTFeature* f = fl->features[k];
    if (!replacing || f->val < 0) tirn::ResetKltFeature(f, kltNotFound);
  }
}

}  // namespace

void _KLTSelectGoodFeatures(KLTTrackingContext* tc, const unsigned char* img, int cols, int rows,
                            KLTFeatureList* fl, KltSelectionMode mode) {
  tirn::CorrectKltWindow(tc, tirn::kTrackingContextWindowMessages);
  const int hw = tc->window_width / 2;
  const int hh = tc->window_height / 2;

  std::optional<tirn::KltScratchImage> own_image, own_gradx, own_grady;
  const KLTFloatImage* floatimg;
  const KLTFloatImage* gradx;
  const KLTFloatImage* grady;
  if (mode == KltSelectionMode::kReplace && tc->sequentialMode && tc->pyramid_last != nullptr) {
    // The tracker kept the last image smoothed, with its gradients: select on those.
    floatimg = tc->pyramid_last->images[0];
    gradx = tc->pyramid_last_gradx->images[0];
    grady = tc->pyramid_last_grady->images[0];
    if (floatimg->cols != cols || floatimg->rows != rows)
      KLTFatalError(
          "(_KLTSelectGoodFeatures) Size of incoming image (%d by %d) is different from size of "
          "previous image (%d by %d)\n",
          cols, rows, floatimg->cols, floatimg->rows);
  } else {
    own_image.emplace(cols, rows);
    own_gradx.emplace(cols, rows);
    own_grady.emplace(cols, rows);
    if (tc->smoothBeforeSelecting) {
      tirn::KltScratchImage raw(cols, rows);
      CopyBytesToFloatImage(img, cols, rows, raw.get());
      _smoothImage(raw.get(), _smoothingSigma(tc), own_image->get());
    } else {
      CopyBytesToFloatImage(img, cols, rows, own_image->get());
    }
    _gradientImages(own_image->get(), tc->grad_sigma, own_gradx->get(), own_grady->get());
    floatimg = own_image->get();
    gradx = own_gradx->get();
    grady = own_grady->get();
  }

  if (tc->writeInternalImages) {
    _writeFloatImageAsPGM(floatimg, "kltimg_sgfrlf.pgm");
    _writeFloatImageAsPGM(gradx, "kltimg_sgfrlf_gx.pgm");
    _writeFloatImageAsPGM(grady, "kltimg_sgfrlf_gy.pgm");
  }

  const int bx = std::max(tc->borderx, hw);
  const int by = std::max(tc->bordery, hh);
  // A negative skip would never advance the grid: evaluate every pixel instead.
  const int step = tc->nSkippedPixels < 0 ? 1 : static_cast<int>(std::min<long>(
                                                     tc->nSkippedPixels + 1L, cols + rows + 1L));
  auto& candidates = tirn::KltScratchVector<std::vector<KltCandidate>, 1>();
  if (cols - bx > bx && rows - by > by) {
    const int per_row = (cols - bx - bx + step - 1) / step;
    candidates.reserve(static_cast<size_t>(per_row) * ((rows - by - by + step - 1) / step));
    std::vector<float> gxx, gxy, gyy;
    for (int y = by; y < rows - by; y += step) {
      RowTrackabilities(gradx, grady, y, hw, hh, bx, step, per_row, gxx, gxy, gyy);
      for (int k = 0; k < per_row; ++k) {
        const int value = TrackabilityValue(_minEigenvalue2x2(gxx[k], gxy[k], gyy[k]));
        candidates.push_back({bx + k * step, y, value});
      }
    }
  }

  if (tc->mindist < 0) {
    KLTWarningMessage(
        "(_KLTSelectGoodFeatures) Tracking context field tc->mindist is negative (%d); setting "
        "to zero",
        tc->mindist);
    tc->mindist = 0;
  }
  PlaceFeaturesWithSpacing(candidates, cols, rows, fl, tc->min_eigenvalue, tc->mindist, mode);
}

void SelectGoodFeatures(KLTTrackingContext* tc, const unsigned char* img, int cols, int rows,
                        KLTFeatureList* fl) {
  if (kltVerbosity >= 1) {
    std::fprintf(stderr, "(KLT) Selecting the %d best features from a %d by %d image...  ",
                 fl->nFeatures, cols, rows);
    std::fflush(stderr);
  }
  _KLTSelectGoodFeatures(tc, img, cols, rows, fl, KltSelectionMode::kSelectAll);
  if (kltVerbosity >= 1) {
    std::fprintf(stderr, "\n\t%d features found.\n", CountLiveKLTFeatures(fl));
    if (tc->writeInternalImages) std::fprintf(stderr, "\tWrote images to 'kltimg_sgfrlf*.pgm'.\n");
    std::fflush(stderr);
  }
}

void ReplaceLostFeatures(KLTTrackingContext* tc, const unsigned char* img, int cols, int rows,
                         KLTFeatureList* fl) {
  const int live_before = CountLiveKLTFeatures(fl);
  const int lost = fl->nFeatures - live_before;
  if (kltVerbosity >= 1) {
    std::fprintf(stderr, "(KLT) Attempting to replace %d features in a %d by %d image...  ", lost,
                 cols, rows);
    std::fflush(stderr);
  }
  if (lost > 0) _KLTSelectGoodFeatures(tc, img, cols, rows, fl, KltSelectionMode::kReplace);
  if (kltVerbosity >= 1) {
    std::fprintf(stderr, "\n\t%d features replaced.\n", CountLiveKLTFeatures(fl) - live_before);
    if (tc->writeInternalImages) std::fprintf(stderr, "\tWrote images to 'kltimg_sgfrlf*.pgm'.\n");
    std::fflush(stderr);
  }
}
