// KLT feature tracking through image pyramids.
#include "tracking/klt/klt_track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "base/parallel_for.h"
#include "tracking/klt/klt_consistency.h"
#include "tracking/klt/klt_error.h"
#include "tracking/klt/klt_pnm.h"
#include "tracking/klt/klt_scratch.h"
#include "tracking/vector_lanes.h"

using tirn::KltPastFarEdge;

namespace {

// Features one task of the parallel tracking loop follows: a few hundred microseconds of work.
constexpr int64_t kFeaturesPerTask = 32;

using tirn::Lanes8;
typedef int Int8 __attribute__((vector_size(32)));

// The first image's window of one tracking run, kept across features so no call allocates.
// Values and both gradients are held row by row, each row padded to whole blocks of eight lanes.
struct TrackScratch {
  std::vector<float> img1, gradx1, grady1;

  void Resize(size_t floats) {
    for (std::vector<float>* v : {&img1, &gradx1, &grady1})
      if (v->size() < floats) v->resize(floats);
  }
};

// Every sample of a window lies a whole number of pixels from the window's centre, so all of them
// share the centre's bilinear weights. A sample is interpolated along the row first, then
// between the two rows.
struct WindowWeights {
  size_t offset;  // the top-left neighbour of the window's top-left sample
  Lanes8 left, right, top, bottom;
};

// The caller has checked that the window lies inside the image, so x - hw and y - hh are not
// negative and truncation is the floor.
inline WindowWeights WeightsAt(float x, float y, int hw, int hh, int cols) {
  const int xt = static_cast<int>(x);
  const int yt = static_cast<int>(y);
  const float ax = x - static_cast<float>(xt);
  const float ay = y - static_cast<float>(yt);
  return {static_cast<size_t>(yt - hh) * static_cast<size_t>(cols) + static_cast<size_t>(xt - hw),
          tirn::BroadcastLanes<Lanes8>(1 - ax), tirn::BroadcastLanes<Lanes8>(ax),
          tirn::BroadcastLanes<Lanes8>(1 - ay), tirn::BroadcastLanes<Lanes8>(ay)};
}

// Eight samples of a window's column block, row after row: take(i, v) receives row i's samples
// of each of the `Count` images. Each image row is interpolated along x once and serves the two
// window rows it lies between. A block reads up to eight floats past the window's last column,
// which stays inside a row's neighbour or the image's padding.
template <int Count, typename Take>
[[gnu::always_inline]] inline void SampleWindowBlock(const KLTFloatImage* const* images,
                                                     const WindowWeights& w, int column,
                                                     int height, Take&& take) {
  const size_t cols = static_cast<size_t>(images[0]->cols);
  // The images' row starts are kept fixed and the row found by offset, so no pointer is carried
  // from one row to the next through memory.
  const float* starts[Count];
  Lanes8 upper[Count];
  for (int k = 0; k < Count; ++k) {
    starts[k] = images[k]->data + w.offset + static_cast<size_t>(column);
    upper[k] = w.left * tirn::LoadLanes<Lanes8>(starts[k]) +
               w.right * tirn::LoadLanes<Lanes8>(starts[k] + 1);
  }
  size_t at = 0;
  for (int i = 0; i < height; ++i) {
    at += cols;
    Lanes8 v[Count];
#pragma GCC unroll 3
    for (int k = 0; k < Count; ++k) {
      const Lanes8 lower = w.left * tirn::LoadLanes<Lanes8>(starts[k] + at) +
                           w.right * tirn::LoadLanes<Lanes8>(starts[k] + at + 1);
      v[k] = w.top * upper[k] + w.bottom * lower;
      upper[k] = lower;
    }
    take(i, v);
  }
}

// The lanes of column block `block` that lie inside a window `width` wide.
inline Int8 LanesInside(int width, int block) {
  const Int8 lane = {0, 1, 2, 3, 4, 5, 6, 7};
  return lane < (Int8{} + (width - 8 * block));
}

// The lanes' sum in a fixed order, the same in every build.
inline float SumLanes(const Lanes8& v) {
  return ((v[0] + v[4]) + (v[2] + v[6])) + ((v[1] + v[5]) + (v[3] + v[7]));
}

// Window inside the image with the margin of the bounds tests: every sample has four neighbours.
// Written as negations so that a NaN position counts as outside.
inline bool WindowInside(float x, float y, int hw, int hh, int cols, int rows) {
  return (x - hw >= 0) && !KltPastFarEdge(x + hw, cols) && (y - hh >= 0) &&
         !KltPastFarEdge(y + hh, rows);
}

// The translational step of one pyramid level. The first image's window is sampled once; each
// iteration samples the second image's window at the current position and adds the gradient
// matrix and the error vector up lane by lane over the window, so nothing is stored per pixel.
[[gnu::always_inline]] inline int TrackTranslationBody(
    float x1, float y1, float* x2, float* y2, const KLTFloatImage* img1,
    const KLTFloatImage* gradx1, const KLTFloatImage* grady1, const KLTFloatImage* img2,
    const KLTFloatImage* gradx2, const KLTFloatImage* grady2, int width, int height,
    int max_iterations, float small, float step_threshold, float max_residue,
    TrackScratch& scratch) {
  const int hw = width / 2;
  const int hh = height / 2;
  const int cols = img1->cols;
  const int rows = img1->rows;
  const int blocks = (width + 7) / 8;
  const size_t stride = static_cast<size_t>(8 * blocks);
  scratch.Resize(stride * static_cast<size_t>(height));
  const KLTFloatImage* first_images[3] = {img1, gradx1, grady1};
  const KLTFloatImage* second_images[3] = {img2, gradx2, grady2};
  float* const first_img = scratch.img1.data();
  float* const first_gx = scratch.gradx1.data();
  float* const first_gy = scratch.grady1.data();
  bool first_window_sampled = false;
  int iteration = 0;
  int status = kltTracked;
  float dx = 0.0f, dy = 0.0f;

  do {
    // The bounds tests keep the order x1, x2, y1, y2 of their reports.
    if (!((x1 - hw >= 0) && !KltPastFarEdge(x1 + hw, cols) && (*x2 - hw >= 0) &&
          !KltPastFarEdge(*x2 + hw, cols) && (y1 - hh >= 0) && !KltPastFarEdge(y1 + hh, rows) &&
          (*y2 - hh >= 0) && !KltPastFarEdge(*y2 + hh, rows))) {
      status = kltOutOfBounds;
      break;
    }
    if (!first_window_sampled) {
      // Lanes past the window's width are kept at zero.
      const WindowWeights w1 = WeightsAt(x1, y1, hw, hh, cols);
      for (int b = 0; b < blocks; ++b) {
        const Int8 inside = LanesInside(width, b);
        SampleWindowBlock<3>(first_images, w1, 8 * b, height, [&](int i, const Lanes8* v) {
          const size_t at = static_cast<size_t>(i) * stride + static_cast<size_t>(8 * b);
          tirn::StoreLanes(first_img + at, inside ? v[0] : Lanes8{});
          tirn::StoreLanes(first_gx + at, inside ? v[1] : Lanes8{});
          tirn::StoreLanes(first_gy + at, inside ? v[2] : Lanes8{});
        });
      }
      first_window_sampled = true;
    }
    const WindowWeights w2 = WeightsAt(*x2, *y2, hw, hh, cols);
    Lanes8 sxx{}, sxy{}, syy{}, sex{}, sey{};
    for (int b = 0; b < blocks; ++b) {
      const Int8 inside = LanesInside(width, b);
      SampleWindowBlock<3>(second_images, w2, 8 * b, height, [&](int i, const Lanes8* v) {
        const size_t at = static_cast<size_t>(i) * stride + static_cast<size_t>(8 * b);
        const Lanes8 diff = tirn::LoadLanes<Lanes8>(first_img + at) - (inside ? v[0] : Lanes8{});
        const Lanes8 gx = tirn::LoadLanes<Lanes8>(first_gx + at) + (inside ? v[1] : Lanes8{});
        const Lanes8 gy = tirn::LoadLanes<Lanes8>(first_gy + at) + (inside ? v[2] : Lanes8{});
        sxx += gx * gx;
        sxy += gx * gy;
        syy += gy * gy;
        sex += diff * gx;
        sey += diff * gy;
      });
    }
    status = _solve2x2(SumLanes(sxx), SumLanes(sxy), SumLanes(syy), SumLanes(sex), SumLanes(sey),
                       &dx, &dy, small);
    if (status == kltSmallDeterminant) break;
    ++iteration;
    *x2 += dx;
    *y2 += dy;
  } while ((std::fabs(dx) >= step_threshold || std::fabs(dy) >= step_threshold) &&
           iteration < max_iterations);

  // rows - (y2 + hh) < 1.000001 is the far-edge test written the other way round.
  if (!WindowInside(*x2, *y2, hw, hh, cols, rows)) status = kltOutOfBounds;

  if (status == kltTracked) {
    const WindowWeights w2 = WeightsAt(*x2, *y2, hw, hh, cols);
    Lanes8 residue{};
    for (int b = 0; b < blocks; ++b) {
      const Int8 inside = LanesInside(width, b);
      SampleWindowBlock<1>(second_images, w2, 8 * b, height, [&](int i, const Lanes8* v) {
        const size_t at = static_cast<size_t>(i) * stride + static_cast<size_t>(8 * b);
        const Lanes8 diff = tirn::LoadLanes<Lanes8>(first_img + at) - (inside ? v[0] : Lanes8{});
        residue += diff < 0 ? -diff : diff;
      });
    }
    if (SumLanes(residue) / static_cast<float>(width * height) > max_residue)
      status = kltLargeResidue;
  }

  if (status == kltSmallDeterminant || status == kltOutOfBounds || status == kltLargeResidue)
    return status;
  return iteration >= max_iterations ? kltMaxIterations : kltTracked;
}

TIRN_TARGET_AVX2 int TrackTranslationAvx2(
    float x1, float y1, float* x2, float* y2, const KLTFloatImage* img1,
    const KLTFloatImage* gradx1, const KLTFloatImage* grady1, const KLTFloatImage* img2,
    const KLTFloatImage* gradx2, const KLTFloatImage* grady2, int width, int height,
    int max_iterations, float small, float step_threshold, float max_residue,
    TrackScratch& scratch) {
  return TrackTranslationBody(x1, y1, x2, y2, img1, gradx1, grady1, img2, gradx2, grady2, width,
                              height, max_iterations, small, step_threshold, max_residue, scratch);
}

int TrackTranslationPlain(float x1, float y1, float* x2, float* y2, const KLTFloatImage* img1,
                          const KLTFloatImage* gradx1, const KLTFloatImage* grady1,
                          const KLTFloatImage* img2, const KLTFloatImage* gradx2,
                          const KLTFloatImage* grady2, int width, int height, int max_iterations,
                          float small, float step_threshold, float max_residue,
                          TrackScratch& scratch) {
  return TrackTranslationBody(x1, y1, x2, y2, img1, gradx1, grady1, img2, gradx2, grady2, width,
                              height, max_iterations, small, step_threshold, max_residue, scratch);
}

int TrackTranslation(float x1, float y1, float* x2, float* y2, const KLTFloatImage* img1,
                     const KLTFloatImage* gradx1, const KLTFloatImage* grady1,
                     const KLTFloatImage* img2, const KLTFloatImage* gradx2,
                     const KLTFloatImage* grady2, int width, int height, int max_iterations,
                     float small, float step_threshold, float max_residue,
                     TrackScratch& scratch) {
  if (tirn::BestVectorBuild() >= tirn::VectorBuild::kAvx2)
    return TrackTranslationAvx2(x1, y1, x2, y2, img1, gradx1, grady1, img2, gradx2, grady2, width,
                                height, max_iterations, small, step_threshold, max_residue,
                                scratch);
  return TrackTranslationPlain(x1, y1, x2, y2, img1, gradx1, grady1, img2, gradx2, grady2, width,
                               height, max_iterations, small, step_threshold, max_residue, scratch);
}

using PyramidSet = tirn::KltImagePyramids;

PyramidSet BuildPyramids(const KLTTrackingContext* tc, const unsigned char* bytes, int cols,
                         int rows) {
  tirn::KltScratchImage smoothed(cols, rows);
  {
    tirn::KltScratchImage raw(cols, rows);
    CopyBytesToFloatImage(bytes, cols, rows, raw.get());
    _smoothImage(raw.get(), _smoothingSigma(tc), smoothed.get());
  }

  PyramidSet set;
  const int levels = tc->nPyramidLevels;
  set.image = tirn::AcquireKltPyramid(cols, rows, tc->subsampling, levels);
  _KLTComputePyramid(smoothed.get(), set.image.get(), tc->pyramid_sigma_fact);
  set.gradx = tirn::AcquireKltPyramid(cols, rows, tc->subsampling, levels);
  set.grady = tirn::AcquireKltPyramid(cols, rows, tc->subsampling, levels);
  for (int i = 0; i < levels; ++i)
    _gradientImages(set.image->images[i], tc->grad_sigma, set.gradx->images[i],
                    set.grady->images[i]);
  return set;
}

void WriteInternalImages(const PyramidSet& first, const PyramidSet& second, int levels) {
  char name[64];
  const struct {
    const PyramidSet* set;
    char letter;
  } images[] = {{&first, 'i'}, {&second, 'j'}};
  for (int i = 0; i < levels; ++i) {
    for (const auto& entry : images) {
      std::snprintf(name, sizeof(name), "kltimg_tf_%c%d.pgm", entry.letter, i);
      _writeFloatImageAsPGM(entry.set->image->images[i], name);
      std::snprintf(name, sizeof(name), "kltimg_tf_%c%d_gx.pgm", entry.letter, i);
      _writeFloatImageAsPGM(entry.set->gradx->images[i], name);
      std::snprintf(name, sizeof(name), "kltimg_tf_%c%d_gy.pgm", entry.letter, i);
      _writeFloatImageAsPGM(entry.set->grady->images[i], name);
    }
  }
}

// The consistency check of a feature just tracked to (xout, yout) from (xloc, yloc).
void CheckConsistency(const KLTTrackingContext* tc, KLTFeature* f, float xloc, float yloc,
                      float xout, float yout, const PyramidSet& first, const PyramidSet& second) {
  const int pw = tc->consistency_window_width + 2;
  const int ph = tc->consistency_window_height + 2;
  if (f->patch_img == nullptr) {
    // First successful track: keep the surroundings as the reference.
    f->patch_img = _KLTCreateFloatImage(pw, ph);
    f->patch_gradx = _KLTCreateFloatImage(pw, ph);
    f->patch_grady = _KLTCreateFloatImage(pw, ph);
    _copyPatch(first.image->images[0], xloc, yloc, f->patch_img);
    _copyPatch(first.gradx->images[0], xloc, yloc, f->patch_gradx);
    _copyPatch(first.grady->images[0], xloc, yloc, f->patch_grady);
    f->pred_x = xloc - static_cast<float>(static_cast<int>(xloc)) + static_cast<float>(pw / 2);
    f->pred_y = yloc - static_cast<float>(static_cast<int>(yloc)) + static_cast<float>(ph / 2);
    return;
  }
  const int status = _checkFeatureConsistency(
      f->pred_x, f->pred_y, &xout, &yout, f->patch_img, f->patch_gradx, f->patch_grady,
      second.image->images[0], second.gradx->images[0], second.grady->images[0],
      tc->consistency_window_width, tc->consistency_window_height,
      tc->consistency_max_iterations, tc->min_determinant, tc->min_displacement,
      tc->consistency_min_displacement, tc->consistency_max_residue, tc->consistency_mode,
      tc->consistency_max_drift, &f->warp_xx, &f->warp_yx, &f->warp_xy, &f->warp_yy);
  f->val = status;
  if (status != kltTracked) {
    const float warp[4] = {f->warp_xx, f->warp_yx, f->warp_xy, f->warp_yy};
    tirn::ResetKltFeature(f, status);
    // The warp stays as the check left it; only position, prediction and patches are cleared.
    f->warp_xx = warp[0];
    f->warp_yx = warp[1];
    f->warp_xy = warp[2];
    f->warp_yy = warp[3];
  }
}

// Asks for the rows that following a feature reads: its window in the first images and, with a
// margin for the motion, in the second, at every level.
void PrefetchFeatureWindows(const KLTTrackingContext* tc, const KLTFeature* f,
                            bool from_predictions, const PyramidSet& first,
                            const PyramidSet& second) {
  constexpr float kMotionMarginPx = 4.0f;
  float x = from_predictions ? f->pred_x : f->x;
  float y = from_predictions ? f->pred_y : f->y;
  const float hw = static_cast<float>(tc->window_width / 2 + 1);
  const float hh = static_cast<float>(tc->window_height / 2 + 1);
  const float mw = hw + kMotionMarginPx, mh = hh + kMotionMarginPx;
  for (int r = 0; r < tc->nPyramidLevels; ++r) {
    for (const KLTPyramid* p : {first.image.get(), first.gradx.get(), first.grady.get()})
      tirn::KltPrefetchSpan(p->images[r], x - hw, y - hh, x + hw, y + hh);
    for (const KLTPyramid* p : {second.image.get(), second.gradx.get(), second.grady.get()})
      tirn::KltPrefetchSpan(p->images[r], x - mw, y - mh, x + mw, y + mh);
    x /= static_cast<float>(tc->subsampling);
    y /= static_cast<float>(tc->subsampling);
  }
}

// Follows one live feature from the coarsest level down and records the outcome.
void TrackOneFeature(const KLTTrackingContext* tc, KLTFeature* f, int cols, int rows,
                     bool from_predictions, const PyramidSet& first, const PyramidSet& second,
                     TrackScratch& scratch) {
  const float subsampling = static_cast<float>(tc->subsampling);
  const int levels = tc->nPyramidLevels;
  float xloc = from_predictions ? f->pred_x : f->x;
  float yloc = from_predictions ? f->pred_y : f->y;
  for (int r = 0; r < levels; ++r) {
    xloc /= subsampling;
    yloc /= subsampling;
  }
  float xout = xloc, yout = yloc;
  int status = kltTracked;
  for (int r = levels - 1; r >= 0; --r) {
    xloc *= subsampling;
    yloc *= subsampling;
    xout *= subsampling;
    yout *= subsampling;
    status = TrackTranslation(xloc, yloc, &xout, &yout, first.image->images[r],
                              first.gradx->images[r], first.grady->images[r],
                              second.image->images[r], second.gradx->images[r],
                              second.grady->images[r], tc->window_width, tc->window_height,
                              tc->max_iterations, tc->min_determinant, tc->min_displacement,
                              tc->max_residue, scratch);
    // A larger residue or the iteration limit at a coarse level does not stop the descent.
    if (status == kltSmallDeterminant || status == kltOutOfBounds) break;
  }

  // The border test uses the position where descent stopped, and comes before the others.
  if (status == kltOutOfBounds ||
      _outsideBorder(xout, yout, cols, rows, tc->borderx, tc->bordery)) {
    status = kltOutOfBounds;
  }
  if (status != kltTracked) {
    f->x = -1.0f;
    f->y = -1.0f;
    f->val = status;
    return;
  }
  f->x = xout;
  f->y = yout;
  f->val = kltTracked;
  if (tc->consistency_mode >= 0) CheckConsistency(tc, f, xloc, yloc, xout, yout, first, second);
}

// The opening of both tracking entries: progress message, window check and the settings that
// tracking cannot run with.
void StartTracking(KLTTrackingContext* tc, int cols, int rows, const KLTFeatureList* fl) {
  if (kltVerbosity >= 1) {
    std::fprintf(stderr, "(KLT) Tracking %d features in a %d by %d image...  ",
                 CountLiveKLTFeatures(fl), cols, rows);
    std::fflush(stderr);
  }
  tirn::CorrectKltWindow(tc, tirn::kTrackingContextWindowMessages);
  if (tc->nPyramidLevels < 1)
    KLTFatalError("(KLTTrackFeatures) Number of pyramid levels must be at least 1, not %d",
                  tc->nPyramidLevels);
  if (tc->consistency_mode > 2)
    KLTFatalError("(KLTTrackFeatures) Consistency mode must be -1, 0, 1 or 2, not %d",
                  tc->consistency_mode);
}

void TrackAllFeatures(const KLTTrackingContext* tc, const PyramidSet& first,
                      const PyramidSet& second, int cols, int rows, KLTFeatureList* fl,
                      bool from_predictions) {
  if (tc->writeInternalImages) WriteInternalImages(first, second, tc->nPyramidLevels);
  // Each feature is followed on its own and writes only itself, so the list is shared out in
  // fixed runs of features over the worker threads: the same tracks with one thread or many.
  tirn::ParallelFor(fl->nFeatures, kFeaturesPerTask, [&](int64_t begin, int64_t end) {
    thread_local TrackScratch scratch;
    auto prefetch = [&](int64_t index) {
      const KLTFeature* f = fl->features[index];
      if (f->val >= 0) PrefetchFeatureWindows(tc, f, from_predictions, first, second);
    };
    if (begin < end) prefetch(begin);
    for (int64_t index = begin; index < end; ++index) {
      // The next feature's windows load while this one is followed.
      if (index + 1 < end) prefetch(index + 1);
      KLTFeature* f = fl->features[index];
      if (f->val >= 0) TrackOneFeature(tc, f, cols, rows, from_predictions, first, second, scratch);
    }
  });
}

void FinishTracking(const KLTTrackingContext* tc, const KLTFeatureList* fl) {
  if (kltVerbosity >= 1) {
    std::fprintf(stderr, "\n\t%d features successfully tracked.\n", CountLiveKLTFeatures(fl));
    if (tc->writeInternalImages) std::fprintf(stderr, "\tWrote images to 'kltimg_tf*.pgm'.\n");
    std::fflush(stderr);
  }
}

void TrackFeatures(KLTTrackingContext* tc, const unsigned char* img1, const unsigned char* img2,
                   int cols, int rows, KLTFeatureList* fl, bool from_predictions) {
  StartTracking(tc, cols, rows, fl);
  PyramidSet first;
  if (tc->sequentialMode && tc->pyramid_last != nullptr) {
    const KLTFloatImage* last = tc->pyramid_last->images[0];
    if (last->cols != cols || last->rows != rows)
      KLTFatalError(
          "(KLTTrackFeatures) Size of incoming image (%d by %d) is different from size of "
          "previous image (%d by %d)\n",
          cols, rows, last->cols, last->rows);
    // Taken over from the context: freed at the end like pyramids built here.
    first.image.reset(tc->pyramid_last);
    first.gradx.reset(tc->pyramid_last_gradx);
    first.grady.reset(tc->pyramid_last_grady);
    tc->pyramid_last = tc->pyramid_last_gradx = tc->pyramid_last_grady = nullptr;
  } else {
    first = BuildPyramids(tc, img1, cols, rows);
  }
  PyramidSet second = BuildPyramids(tc, img2, cols, rows);
  TrackAllFeatures(tc, first, second, cols, rows, fl, from_predictions);

  if (tc->sequentialMode) {
    tc->pyramid_last = second.image.release();
    tc->pyramid_last_gradx = second.gradx.release();
    tc->pyramid_last_grady = second.grady.release();
  }
  // Spare pyramids serve the next frame's second image.
  for (PyramidSet* set : {&first, &second}) {
    tirn::ReleaseKltPyramid(std::move(set->image));
    tirn::ReleaseKltPyramid(std::move(set->gradx));
    tirn::ReleaseKltPyramid(std::move(set->grady));
  }
  FinishTracking(tc, fl);
}

}  // namespace

float _bilinearSample(const KLTFloatImage* img, float x, float y) {
  const int cols = img->cols;
  const int rows = img->rows;
  auto truncate = [](float v) { return std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, -1e9f, 1e9f)); };
  const int xt = truncate(x);
  const int yt = truncate(y);
  const float ax = x - static_cast<float>(xt);
  const float ay = y - static_cast<float>(yt);
  if (xt >= 0 && yt >= 0 && xt < cols - 1 && yt < rows - 1)
    return tirn::KltInterpolate(img, tirn::KltSampleAt(x, y, cols));
  std::fprintf(stderr, "(xt,yt)=(%d,%d)  imgsize=(%d,%d)\n(x,y)=(%f,%f)  (ax,ay)=(%f,%f)\n", xt,
               yt, cols, rows, static_cast<double>(x), static_cast<double>(y),
               static_cast<double>(ax), static_cast<double>(ay));
  std::fflush(stderr);
  if (cols <= 0 || rows <= 0) return 0.0f;
  // Neighbours off the image are read from the nearest pixel instead of outside the buffer.
  auto pixel = [&](int px, int py) {
    return img->data[static_cast<size_t>(std::clamp(py, 0, rows - 1)) * cols +
                     std::clamp(px, 0, cols - 1)];
  };
  return (1 - ax) * (1 - ay) * pixel(xt, yt) + ax * (1 - ay) * pixel(xt + 1, yt) +
         (1 - ax) * ay * pixel(xt, yt + 1) + ax * ay * pixel(xt + 1, yt + 1);
}

int _solve2x2(float gxx, float gxy, float gyy, float ex, float ey, float* dx, float* dy,
              float small) {
  const float det = gxx * gyy - gxy * gxy;
  if (det < small) return kltSmallDeterminant;
  *dx = (gyy * ex - gxy * ey) / det;
  *dy = (gxx * ey - gxy * ex) / det;
  return kltTracked;
}

int _trackFeatureTranslation(float x1, float y1, float* x2, float* y2, const KLTFloatImage* img1,
                             const KLTFloatImage* gradx1, const KLTFloatImage* grady1,
                             const KLTFloatImage* img2, const KLTFloatImage* gradx2,
                             const KLTFloatImage* grady2, int width, int height,
                             int max_iterations, float small, float step_threshold,
                             float max_residue) {
  TrackScratch scratch;
  return TrackTranslation(x1, y1, x2, y2, img1, gradx1, grady1, img2, gradx2, grady2, width,
                          height, max_iterations, small, step_threshold, max_residue, scratch);
}

bool _outsideBorder(float x, float y, int cols, int rows, int borderx, int bordery) {
  return x < borderx || x > cols - borderx - 1 || y < bordery || y > rows - bordery - 1;
}

void KLTTrackFeatures(KLTTrackingContext* tc, const unsigned char* img1,
                      const unsigned char* img2, int cols, int rows, KLTFeatureList* fl) {
  TrackFeatures(tc, img1, img2, cols, rows, fl, false);
}

void KLTTrackFeaturesFromPredictions(KLTTrackingContext* tc, const unsigned char* img1,
                                     const unsigned char* img2, int cols, int rows,
                                     KLTFeatureList* fl) {
  TrackFeatures(tc, img1, img2, cols, rows, fl, true);
}

namespace tirn {

namespace {

// A kernel request rebuilds the cache unless the sigma lies within 0.05 of the last one built.
bool KernelSigmasApart(float a, float b) { return std::fabs(a - b) > 0.05; }

}  // namespace

bool KltPyramidsShareable(const KLTTrackingContext* tc) {
  const float smooth = _smoothingSigma(tc);
  const float pyramid = _pyramidSmoothingSigma(tc);
  const float grad = tc->grad_sigma;
  const bool window_ok = tc->window_width >= 3 && tc->window_width % 2 == 1 &&
                         tc->window_height >= 3 && tc->window_height % 2 == 1;
  const bool subsampling_ok = tc->subsampling == 2 || tc->subsampling == 4 ||
                              tc->subsampling == 8 || tc->subsampling == 16 ||
                              tc->subsampling == 32;
  return window_ok && subsampling_ok && tc->nPyramidLevels >= 1 && tc->consistency_mode <= 2 &&
         tc->smoothBeforeSelecting && !tc->sequentialMode && !tc->writeInternalImages &&
         KernelSigmasApart(smooth, pyramid) && KernelSigmasApart(smooth, grad) &&
         KernelSigmasApart(pyramid, grad);
}

KltPyramidRecipe KltPyramidRecipeOf(const KLTTrackingContext* tc) {
  KltPyramidRecipe recipe;
  recipe.levels = tc->nPyramidLevels;
  recipe.subsampling = tc->subsampling;
  KLTKernel unused;
  KltKernelsFor(_smoothingSigma(tc), &recipe.smooth, &unused);
  if (recipe.levels > 1) KltKernelsFor(_pyramidSmoothingSigma(tc), &recipe.pyramid, &unused);
  KltKernelsFor(tc->grad_sigma, &recipe.grad, &recipe.grad_deriv);
  return recipe;
}

KltImagePyramids BuildKltImagePyramids(const KltPyramidRecipe& recipe, const unsigned char* bytes,
                                       int cols, int rows, KltPyramidShelf* shelf) {
  auto take = [&] {
    return shelf ? shelf->Take(cols, rows, recipe.subsampling, recipe.levels)
                 : AcquireKltPyramid(cols, rows, recipe.subsampling, recipe.levels);
  };
  KltImagePyramids set;
  set.image = take();
  set.gradx = take();
  set.grady = take();
  if (recipe.levels < 1) return set;
  // Level 0 is the smoothed image itself, so the smoothing writes straight into it.
  KltSmoothBytesWith(bytes, cols, rows, recipe.smooth, set.image->images[0]);
  KltComputePyramidLevels(set.image.get(), recipe.pyramid);
  for (int i = 0; i < recipe.levels; ++i)
    KltGradientsWith(set.image->images[i], recipe.grad, recipe.grad_deriv, set.gradx->images[i],
                     set.grady->images[i]);
  return set;
}

void KltTrackFeaturesOnPyramids(KLTTrackingContext* tc, const KltImagePyramids& first,
                                const KltImagePyramids& second, KLTFeatureList* fl) {
  KltTrackFeaturesOnPyramidsWith(tc, first, second, fl,
                                 [&] { KltFollowFeatures(tc, first, second, fl); });
}

void KltTrackFeaturesOnPyramidsWith(KLTTrackingContext* tc, const KltImagePyramids& first,
                                    const KltImagePyramids& second, KLTFeatureList* fl,
                                    const std::function<void()>& follow) {
  StartTracking(tc, first.image->level_cols[0], first.image->level_rows[0], fl);
  follow();
  FinishTracking(tc, fl);
}

void KltFollowFeatures(const KLTTrackingContext* tc, const KltImagePyramids& first,
                       const KltImagePyramids& second, KLTFeatureList* fl) {
  TrackAllFeatures(tc, first, second, first.image->level_cols[0], first.image->level_rows[0], fl,
                   false);
}

}  // namespace tirn
