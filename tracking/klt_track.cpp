// KLT feature tracking through image pyramids.
#include "tracking/klt_track.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "tracking/klt_consistency.h"
#include "tracking/klt_error.h"
#include "tracking/klt_pnm.h"
#include "tracking/klt_scratch.h"

using tirn::KltPastFarEdge;

namespace {

// Bilinear weights and the top-left neighbour of one sample position. The weights are the
// products of the interpolation formula, so w00 * p00 + ... evaluates it term by term.
struct Sample {
  // Index of the top-left neighbour in a row-major buffer. It depends only on the position and the
  // row length, so one Sample can serve the image and both gradients when they share the same
  // cols.
  size_t offset;
  float w00, w10, w01, w11;
};

// Truncation picks the left and upper neighbour only for non-negative positions, which callers
// ensure by testing bounds first. With x = 5.25, y = 2.5 and cols = 100 the offset is 205 and the
// weights w00, w10, w01, w11 are 0.375, 0.125, 0.375, 0.125, which add up to 1.
inline Sample SampleAt(float x, float y, int cols) {
  const int xt = static_cast<int>(x);
  const int yt = static_cast<int>(y);
  const float ax = x - static_cast<float>(xt);
  const float ay = y - static_cast<float>(yt);
  return {static_cast<size_t>(yt) * static_cast<size_t>(cols) + static_cast<size_t>(xt),
          (1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
}

// Reads one pixel to the right and one row down from the offset, so the sample may not lie in the
// last column or row. The image must have the same cols that SampleAt was given.
inline float Interpolate(const KLTFloatImage* img, const Sample& s) {
  const float* p = img->data + s.offset;
  const int cols = img->cols;
  return s.w00 * p[0] + s.w10 * p[1] + s.w01 * p[cols] + s.w11 * p[cols + 1];
}

// Windows of one tracking run, kept across features so no call allocates per pixel.
struct TrackScratch {
  // Intensity and gradients of the first image's window, stored row by row. The loops in
  // TrackTranslation advance k in the same order when writing and reading, which pairs each value
  // with its counterpart in the second image.
  std::vector<float> img1, gradx1, grady1;

  // Sizing to the same window again leaves the vectors' storage in place, so only the first
  // feature of a run pays for allocation.
  void Resize(int width, int height) {
    const size_t n = static_cast<size_t>(width) * static_cast<size_t>(height);
    img1.resize(n);
    gradx1.resize(n);
    grady1.resize(n);
  }
};

// Window inside the image with the margin of the bounds tests: every sample has four neighbours.
// Written as negations so that a NaN position counts as outside.
inline bool WindowInside(float x, float y, int hw, int hh, int cols, int rows) {
  return (x - hw >= 0) && !KltPastFarEdge(x + hw, cols) && (y - hh >= 0) &&
         !KltPastFarEdge(y + hh, rows);
}

// Moves (*x2, *y2) step by step until the window around it in the second image matches the one
// around (x1, y1) in the first. The pair holds the starting guess on entry and the last position
// reached on return, failures included. width and height must be odd: the loops visit 2 * hw + 1
// by 2 * hh + 1 samples, which equals the scratch size only then (7 gives hw = 3 and 7 samples).
int TrackTranslation(float x1, float y1, float* x2, float* y2, const KLTFloatImage* img1,
                     const KLTFloatImage* gradx1, const KLTFloatImage* grady1,
                     const KLTFloatImage* img2, const KLTFloatImage* gradx2,
                     const KLTFloatImage* grady2, int width, int height, int max_iterations,
                     float small, float step_threshold, float max_residue, TrackScratch& scratch) {
  const int hw = width / 2;
  const int hh = height / 2;
  const int cols = img1->cols;
  const int rows = img1->rows;
  scratch.Resize(width, height);
  bool first_window_sampled = false;
  int iteration = 0;
  int status = kltTracked;
  float dx = 0.0f, dy = 0.0f;

  // Repeats until both components of the last step are below step_threshold or max_iterations
  // steps were taken. With a threshold of 0.1, a step of (0.05, 0.3) continues because y alone is
  // large enough, while (0.05, 0.02) ends the search. The test sits at the end, so one pass runs
  // whatever the limit is.
  do {
    // The first image's window stays fixed while (x2, y2) moves, so it is sampled once;
    // the bounds tests keep the order x1, x2, y1, y2 of their reports.
    if (!((x1 - hw >= 0) && !KltPastFarEdge(x1 + hw, cols) && (*x2 - hw >= 0) &&
          !KltPastFarEdge(*x2 + hw, cols) && (y1 - hh >= 0) && !KltPastFarEdge(y1 + hh, rows) &&
          (*y2 - hh >= 0) && !KltPastFarEdge(*y2 + hh, rows))) {
      status = kltOutOfBounds;
      break;
    }
    // Sampling waits until the bounds test has passed, because Interpolate reads four neighbours
    // without checking them.
    if (!first_window_sampled) {
      size_t k = 0;
      for (int i = -hh; i <= hh; ++i) {
        for (int j = -hw; j <= hw; ++j, ++k) {
          const Sample s = SampleAt(x1 + static_cast<float>(j), y1 + static_cast<float>(i), cols);
          scratch.img1[k] = Interpolate(img1, s);
          scratch.gradx1[k] = Interpolate(gradx1, s);
          scratch.grady1[k] = Interpolate(grady1, s);
        }
      }
      first_window_sampled = true;
    }

    // Sums of a 2x2 linear system for the next step, restarted on each pass because the second
    // window has moved. The gradients of both images are added, so the matrix reflects the slope
    // in each of them.
    float gxx = 0, gxy = 0, gyy = 0, ex = 0, ey = 0;
    size_t k = 0;
    for (int i = -hh; i <= hh; ++i) {
      for (int j = -hw; j <= hw; ++j, ++k) {
        const Sample s = SampleAt(*x2 + static_cast<float>(j), *y2 + static_cast<float>(i), cols);
        // First minus second: where the gradient is positive, a brighter first image pushes the
        // step towards larger coordinates. Swapping the operands would reverse the direction of
        // every step.
        const float diff = scratch.img1[k] - Interpolate(img2, s);
        const float gx = scratch.gradx1[k] + Interpolate(gradx2, s);
        const float gy = scratch.grady1[k] + Interpolate(grady2, s);
        gxx += gx * gx;
        gxy += gx * gy;
        gyy += gy * gy;
        ex += diff * gx;
        ey += diff * gy;
      }
    }
    status = _solve2x2(gxx, gxy, gyy, ex, ey, &dx, &dy, small);
    // dx and dy were not written for this pass, so leaving here keeps the previous position
    // instead of applying an old step again.
    if (status == kltSmallDeterminant) break;
    ++iteration;
    *x2 += dx;
    *y2 += dy;
  } while ((std::fabs(dx) >= step_threshold || std::fabs(dy) >= step_threshold) &&
           iteration < max_iterations);

  // rows - (y2 + hh) < 1.000001 is the far-edge test written the other way round.
  if (!WindowInside(*x2, *y2, hw, hh, cols, rows)) status = kltOutOfBounds;

  // The residue is measured only after the final position passed the bounds test: the last step
  // may have left the image, and the loop has not checked that position yet.
  if (status == kltTracked) {
    float sum = 0.0f;
    size_t k = 0;
    for (int i = -hh; i <= hh; ++i) {
      for (int j = -hw; j <= hw; ++j, ++k) {
        const Sample s = SampleAt(*x2 + static_cast<float>(j), *y2 + static_cast<float>(i), cols);
        sum += std::fabs(scratch.img1[k] - Interpolate(img2, s));
      }
    }
    // Mean absolute difference per pixel, which makes max_residue independent of the window size.
    // A 7x7 window with a sum of 490 gives 10; a mean equal to the limit is still accepted.
    if (sum / static_cast<float>(width * height) > max_residue) status = kltLargeResidue;
  }

  if (status == kltSmallDeterminant || status == kltOutOfBounds || status == kltLargeResidue)
    return status;
  // The failures above take precedence, so the iteration limit is reported only for a match whose
  // residue was acceptable. The count alone decides: a search that settles on exactly the last
  // permitted step also returns kltMaxIterations.
  return iteration >= max_iterations ? kltMaxIterations : kltTracked;
}

// The image, x-gradient and y-gradient pyramids of one image.
struct PyramidSet {
  tirn::KltPyramidPtr image, gradx, grady;
};

// Smooths the bytes, builds the image pyramid from the result and derives the gradient pyramids
// from it. The caller owns all three and hands them back through ReleaseKltPyramid or passes them
// to the context.
PyramidSet BuildPyramids(const KLTTrackingContext* tc, const unsigned char* bytes, int cols,
                         int rows) {
  tirn::KltScratchImage smoothed(cols, rows);
  {
    // The raw image is needed only as input to the smoothing, so the inner block ends its lifetime
    // before the pyramids are acquired.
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
  // Gradients are taken from each level's own image rather than by shrinking the full-size
  // gradients, so they are expressed in that level's pixels, the unit in which TrackTranslation
  // computes its steps.
  for (int i = 0; i < levels; ++i)
    _gradientImages(set.image->images[i], tc->grad_sigma, set.gradx->images[i],
                    set.grady->images[i]);
  return set;
}

void WriteInternalImages(const PyramidSet& first, const PyramidSet& second, int levels) {
  char name[64];
  // The letter separates the two images in the file names: level 1 of the second gives
  // kltimg_tf_j1.pgm, kltimg_tf_j1_gx.pgm and kltimg_tf_j1_gy.pgm.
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
  // Two extra pixels per dimension leave a margin of one around the window, room for the
  // neighbours that interpolation reads. A window width of 15 gives a patch of 17.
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
    // The reference position in patch coordinates: the subpixel part of xloc added to the patch's
    // centre index. With xloc = 103.25 and pw = 17 this is 0.25 + 8 = 8.25.
    f->pred_x = xloc - static_cast<float>(static_cast<int>(xloc)) + static_cast<float>(pw / 2);
    f->pred_y = yloc - static_cast<float>(static_cast<int>(yloc)) + static_cast<float>(ph / 2);
    return;
  }
  // xout and yout are this function's own copies, so changes the check makes to them do not reach
  // f->x and f->y, which the caller has already set.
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

// Follows one live feature from the coarsest level down and records the outcome.
void TrackOneFeature(const KLTTrackingContext* tc, KLTFeature* f, int cols, int rows,
                     bool from_predictions, const PyramidSet& first, const PyramidSet& second,
                     TrackScratch& scratch) {
  const float subsampling = static_cast<float>(tc->subsampling);
  const int levels = tc->nPyramidLevels;
  float xloc = from_predictions ? f->pred_x : f->x;
  float yloc = from_predictions ? f->pred_y : f->y;
  // Dividing once per level goes one step beyond the coarsest, because the descent multiplies
  // before it tracks. With x = 100, subsampling 4 and two levels, 6.25 becomes 25 at level 1 and
  // 100 at level 0.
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
    // The first position is only rescaled, while xout and yout carry the displacement found so
    // far. An offset of 1.5 pixels at one level becomes a starting offset of 6 at the next finer
    // one when subsampling is 4.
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
  // After a full descent the status is that of level 0 alone, and here a large residue or the
  // iteration limit does lose the feature. The reason is kept in val.
  if (status != kltTracked) {
    f->x = -1.0f;
    f->y = -1.0f;
    f->val = status;
    return;
  }
  f->x = xout;
  f->y = yout;
  // Must precede the consistency check, which overwrites val with its own result but returns
  // without touching it when it only stores the reference patches.
  f->val = kltTracked;
  if (tc->consistency_mode >= 0) CheckConsistency(tc, f, xloc, yloc, xout, yout, first, second);
}

void TrackFeatures(KLTTrackingContext* tc, const unsigned char* img1, const unsigned char* img2,
                   int cols, int rows, KLTFeatureList* fl, bool from_predictions) {
  if (kltVerbosity >= 1) {
    std::fprintf(stderr, "(KLT) Tracking %d features in a %d by %d image...  ",
                 CountLiveKLTFeatures(fl), cols, rows);
    std::fflush(stderr);
  }
  tirn::CorrectKltWindow(tc, tirn::kTrackingContextWindowMessages);
  // At least one level is required because level 0 is read unconditionally, both for the size
  // comparison and by the consistency check.
  if (tc->nPyramidLevels < 1)
    KLTFatalError("(KLTTrackFeatures) Number of pyramid levels must be at least 1, not %d",
                  tc->nPyramidLevels);
  if (tc->consistency_mode > 2)
    KLTFatalError("(KLTTrackFeatures) Consistency mode must be -1, 0, 1 or 2, not %d",
                  tc->consistency_mode);
  const int levels = tc->nPyramidLevels;

  PyramidSet first;
  // On this path img1 is not read: the pyramids kept from the previous call stand in for it, so
  // that call's second image must be this call's first.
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
    // Leaves `first` as the only owner. Otherwise the context would still point at pyramids that
    // are released at the end of this call.
    tc->pyramid_last = tc->pyramid_last_gradx = tc->pyramid_last_grady = nullptr;
  } else {
    first = BuildPyramids(tc, img1, cols, rows);
  }
  PyramidSet second = BuildPyramids(tc, img2, cols, rows);
  if (tc->writeInternalImages) WriteInternalImages(first, second, levels);

  TrackScratch scratch;
  for (int index = 0; index < fl->nFeatures; ++index) {
    KLTFeature* f = fl->features[index];
    if (f->val >= 0) TrackOneFeature(tc, f, cols, rows, from_predictions, first, second, scratch);
  }

  // Has to come before the release loop, since release() empties the pointers in `second` and so
  // keeps these pyramids out of it. _KLTSelectGoodFeatures also reads them from the context when
  // it replaces lost features in sequential mode.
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
  if (kltVerbosity >= 1) {
    std::fprintf(stderr, "\n\t%d features successfully tracked.\n", CountLiveKLTFeatures(fl));
    if (tc->writeInternalImages) std::fprintf(stderr, "\tWrote images to 'kltimg_tf*.pgm'.\n");
    std::fflush(stderr);
  }
}

}  // namespace

float _bilinearSample(const KLTFloatImage* img, float x, float y) {
  const int cols = img->cols;
  const int rows = img->rows;
  // The limit of 1e9 lies within the range of int, so large coordinates convert without overflow
  // and adding 1 for the neighbour stays in range too.
  auto truncate = [](float v) { return std::isnan(v) ? 0 : static_cast<int>(std::clamp(v, -1e9f, 1e9f)); };
  const int xt = truncate(x);
  const int yt = truncate(y);
  const float ax = x - static_cast<float>(xt);
  const float ay = y - static_cast<float>(yt);
  // The upper limits are strict because the neighbours at xt + 1 and yt + 1 must exist: in an
  // image 10 pixels wide, xt may be at most 8.
  if (xt >= 0 && yt >= 0 && xt < cols - 1 && yt < rows - 1)
    return Interpolate(img, SampleAt(x, y, cols));
  std::fprintf(stderr, "(xt,yt)=(%d,%d)  imgsize=(%d,%d)\n(x,y)=(%f,%f)  (ax,ay)=(%f,%f)\n", xt,
               yt, cols, rows, static_cast<double>(x), static_cast<double>(y),
               static_cast<double>(ax), static_cast<double>(ay));
  std::fflush(stderr);
  // An empty image has no nearest pixel, and std::clamp needs a lower bound no greater than the
  // upper one, which rows - 1 = -1 would break.
  if (cols <= 0 || rows <= 0) return 0.0f;
  // Neighbours off the image are read from the nearest pixel instead of outside the buffer.
  auto pixel = [&](int px, int py) {
    return img->data[static_cast<size_t>(std::clamp(py, 0, rows - 1)) * cols +
                     std::clamp(px, 0, cols - 1)];
  };
  return (1 - ax) * (1 - ay) * pixel(xt, yt) + ax * (1 - ay) * pixel(xt + 1, yt) +
         (1 - ax) * ay * pixel(xt, yt + 1) + ax * ay * pixel(xt + 1, yt + 1);
}

// Solves the symmetric system by Cramer's rule. For gxx = 4, gxy = 1, gyy = 3, ex = 9, ey = 5 the
// determinant is 11 and the step is (2, 1). A determinant below `small` leaves *dx and *dy
// untouched; a positive `small` also rules out division by zero.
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
  // A single call has no run to share windows with, so it allocates its own; TrackFeatures passes
  // one scratch to all its features instead.
  TrackScratch scratch;
  return TrackTranslation(x1, y1, x2, y2, img1, gradx1, grady1, img2, gradx2, grady2, width,
                          height, max_iterations, small, step_threshold, max_residue, scratch);
}

bool _outsideBorder(float x, float y, int cols, int rows, int borderx, int bordery) {
  // Positions exactly on the border limits count as inside: with cols = 640 and borderx = 24, x
  // from 24 to 615 is accepted.
  return x < borderx || x > cols - borderx - 1 || y < bordery || y > rows - bordery - 1;
}

void KLTTrackFeatures(KLTTrackingContext* tc, const unsigned char* img1,
                      const unsigned char* img2, int cols, int rows, KLTFeatureList* fl) {
  TrackFeatures(tc, img1, img2, cols, rows, fl, false);
}

void KLTTrackFeaturesFromPredictions(KLTTrackingContext* tc, const unsigned char* img1,
                                     const unsigned char* img2, int cols, int rows,
                                     KLTFeatureList* fl) {
  // Live features start from pred_x and pred_y instead of x and y, so those fields must hold image
  // positions on entry.
  TrackFeatures(tc, img1, img2, cols, rows, fl, true);
}
