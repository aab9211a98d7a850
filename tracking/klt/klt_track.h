// KLT feature tracking: each live feature followed coarse to fine through image pyramids with the
// iterative Lucas-Kanade translation step.
#pragma once

#include <algorithm>
#include <cstddef>
#include <functional>

#include "tracking/klt/klt_context.h"
#include "tracking/klt/klt_pyramid.h"
#include "tracking/klt/klt_scratch.h"

// Moves every live feature from the first image to the second (8-bit grey, row-major, cols x
// rows bytes, the same size). Each feature ends tracked at its new position or lost with x = y
// = -1 and the reason in val; lost features on entry are left as they are.
void KLTTrackFeatures(KLTTrackingContext* tc, const unsigned char* img1,
                      const unsigned char* img2, int cols, int rows, KLTFeatureList* fl);

// As KLTTrackFeatures, but each feature's window in the first image and its starting point in
// the second are placed at its predicted position (pred_x, pred_y).
void KLTTrackFeaturesFromPredictions(KLTTrackingContext* tc, const unsigned char* img1,
                                     const unsigned char* img2, int cols, int rows,
                                     KLTFeatureList* fl);

// Bilinear interpolation at (x, y). A position without four neighbours in the image is reported
// on standard error and read from the nearest pixels.
float _bilinearSample(const KLTFloatImage* img, float x, float y);

// One pyramid level: moves (x2, y2) until the step falls below step_threshold or the iterations
// run out; returns the status.
int _trackFeatureTranslation(float x1, float y1, float* x2, float* y2, const KLTFloatImage* img1,
                             const KLTFloatImage* gradx1, const KLTFloatImage* grady1,
                             const KLTFloatImage* img2, const KLTFloatImage* gradx2,
                             const KLTFloatImage* grady2, int width, int height,
                             int max_iterations, float small, float step_threshold,
                             float max_residue);

// det < small gives kltSmallDeterminant and no step.
int _solve2x2(float gxx, float gxy, float gyy, float ex, float ey, float* dx, float* dy,
              float small);

bool _outsideBorder(float x, float y, int cols, int rows, int borderx, int bordery);

namespace tirn {

// What tracking builds for one image: the pyramid of the smoothed image and the x- and
// y-gradient pyramids of its levels.
struct KltImagePyramids {
  KltPyramidPtr image, gradx, grady;
};

// True when a frame's pyramids may be built once and used both when it is the second image of
// one frame pair and when it is the first image of the next, and its level 0 for selection: the
// smoothing, pyramid and gradient sigmas lie more than 0.05 apart, so every kernel request
// rebuilds the kernels of exactly its sigma whatever was asked before; selection smooths before
// taking gradients; the window needs no correction; and the context neither keeps pyramids
// itself nor writes images.
bool KltPyramidsShareable(const KLTTrackingContext* tc);

// The pyramid shape and the kernels of a context's three sigmas, taken once per run.
struct KltPyramidRecipe {
  int levels = 0;
  int subsampling = 0;
  KLTKernel smooth{};      // Gaussian of the smoothing sigma
  KLTKernel pyramid{};     // Gaussian of the pyramid smoothing sigma (more than one level)
  KLTKernel grad{};        // Gaussian and derivative of the gradient sigma
  KLTKernel grad_deriv{};
};
KltPyramidRecipe KltPyramidRecipeOf(const KLTTrackingContext* tc);

// The pyramids of an 8-bit grey image of cols x rows, as KLTTrackFeatures builds them when the
// context allows sharing. The kernel cache is not used, so any thread may build them; pyramids
// come from the shelf when one is given.
KltImagePyramids BuildKltImagePyramids(const KltPyramidRecipe& recipe, const unsigned char* bytes,
                                       int cols, int rows, KltPyramidShelf* shelf = nullptr);

// KLTTrackFeatures between two images whose pyramids are already built: the same messages,
// window check and results. The context's own stored pyramids are not consulted.
void KltTrackFeaturesOnPyramids(KLTTrackingContext* tc, const KltImagePyramids& first,
                                const KltImagePyramids& second, KLTFeatureList* fl);
// The same, with the features followed by `follow`, which must leave the list as following every
// live feature of it would: the messages and window check around it are those above.
void KltTrackFeaturesOnPyramidsWith(KLTTrackingContext* tc, const KltImagePyramids& first,
                                    const KltImagePyramids& second, KLTFeatureList* fl,
                                    const std::function<void()>& follow);
// Follows every live feature of `fl` between built pyramids, without messages or checks, for a
// context that has passed them; the context is only read, and each feature writes only itself.
void KltFollowFeatures(const KLTTrackingContext* tc, const KltImagePyramids& first,
                       const KltImagePyramids& second, KLTFeatureList* fl);

// Bilinear weights and the top-left neighbour of one sample position. The weights are the
// products of the interpolation formula, so w00 * p00 + ... evaluates it term by term.
struct KltBilinearSample {
  size_t offset;
  float w00, w10, w01, w11;
};

inline KltBilinearSample KltSampleAt(float x, float y, int cols) {
  const int xt = static_cast<int>(x);
  const int yt = static_cast<int>(y);
  const float ax = x - static_cast<float>(xt);
  const float ay = y - static_cast<float>(yt);
  return {static_cast<size_t>(yt) * static_cast<size_t>(cols) + static_cast<size_t>(xt),
          (1 - ax) * (1 - ay), ax * (1 - ay), (1 - ax) * ay, ax * ay};
}

inline float KltInterpolate(const KLTFloatImage* img, const KltBilinearSample& s) {
  const float* p = img->data + s.offset;
  const int cols = img->cols;
  return s.w00 * p[0] + s.w10 * p[1] + s.w01 * p[cols] + s.w11 * p[cols + 1];
}

// 1 + 2^-20: the margin every window bounds test keeps from the last row and column.
inline constexpr float kKltOnePlusEps = 1.000001f;

// True when a window reaching to position v (its last sample) leaves an image of `size` pixels:
// v > size - 1.000001, compared exactly so the last sample always has a right neighbour.
inline bool KltPastFarEdge(float v, int size) {
  return static_cast<double>(v) > static_cast<double>(size) - static_cast<double>(kKltOnePlusEps);
}

// Asks for the cache lines of the pixels from (x0, y0) to (x1, y1), clipped to the image, so
// that they are on their way while other work runs. A feature's windows lie wherever the
// feature is: their rows are rarely in cache, and a loop that sums over a window otherwise waits
// on its loads one row after another. Reads nothing and changes nothing; positions off the image
// or not numbers ask for nothing.
inline void KltPrefetchSpan(const KLTFloatImage* img, float x0, float y0, float x1, float y1) {
  const float cols = static_cast<float>(img->cols), rows = static_cast<float>(img->rows);
  if (!(x0 < cols && y0 < rows && x1 >= 0.0f && y1 >= 0.0f && x0 <= x1 && y0 <= y1)) return;
  const int c0 = x0 > 0.0f ? static_cast<int>(x0) : 0;
  const int r0 = y0 > 0.0f ? static_cast<int>(y0) : 0;
  const int c1 = x1 < cols - 1.0f ? static_cast<int>(x1) : img->cols - 1;
  const int r1 = y1 < rows - 1.0f ? static_cast<int>(y1) : img->rows - 1;
  constexpr int kLineFloats = 16;
  for (int r = r0; r <= r1; ++r) {
    const float* row = img->data + static_cast<size_t>(r) * static_cast<size_t>(img->cols);
    for (int c = c0; c < c1 + kLineFloats; c += kLineFloats)
      __builtin_prefetch(row + std::min(c, c1));
  }
}

}  // namespace tirn
