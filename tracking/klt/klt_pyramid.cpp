// KLT image pyramids.
#include "tracking/klt/klt_pyramid.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "tracking/klt/klt_error.h"
#include "tracking/klt/klt_scratch.h"

namespace {

// Every accepted factor is even, so the half step used for sampling is a whole number, and none is
// zero, so the size divisions are defined.
bool IsValidSubsampling(int subsampling) {
  return subsampling == 2 || subsampling == 4 || subsampling == 8 || subsampling == 16 ||
         subsampling == 32;
}

}  // namespace

// Sizes shrink by truncating division: 640 x 480 with subsampling 4 and three levels gives 640 x
// 480, 160 x 120 and 40 x 30. Zero levels are allowed and leave a header without images.
KLTPyramid* _KLTCreatePyramid(int cols, int rows, int subsampling, int levels) {
  if (!IsValidSubsampling(subsampling))
    KLTFatalError("(_KLTCreatePyramid)  Pyramid's subsampling must be either 2, 4, 8, 16, or 32");
  if (levels < 0) KLTFatalError("(_KLTCreatePyramid)  Out of memory");
  const size_t n = static_cast<size_t>(levels);
  // Header, image pointers, then the column and row counts, in one block.
  const size_t bytes = sizeof(KLTPyramid) + n * sizeof(KLTFloatImage*) + 2 * n * sizeof(int32_t);
  void* block = std::malloc(bytes);
  if (block == nullptr) KLTFatalError("(_KLTCreatePyramid)  Out of memory");
  auto* pyramid = static_cast<KLTPyramid*>(block);
  pyramid->subsampling = subsampling;
  pyramid->levels = levels;
  // The pointer array directly follows the header and the int32_t arrays come last, so each part
  // is aligned without gaps in the computed size.
  pyramid->images = reinterpret_cast<KLTFloatImage**>(pyramid + 1);
  pyramid->level_cols = reinterpret_cast<int32_t*>(pyramid->images + n);
  pyramid->level_rows = pyramid->level_cols + n;
  // Every image pointer is null before the first allocation that can throw, so the cleanup below
  // never meets an unset pointer.
  for (int i = 0; i < levels; ++i) pyramid->images[i] = nullptr;
  try {
    for (int i = 0; i < levels; ++i) {
      pyramid->images[i] = _KLTCreateFloatImage(cols, rows);
      pyramid->level_cols[i] = cols;
      pyramid->level_rows[i] = rows;
      cols /= subsampling;
      rows /= subsampling;
    }
  } catch (...) {
    // Releases the levels made so far together with the block, then passes the error on.
    FreeKLTPyramid(pyramid);
    throw;
  }
  return pyramid;
}

void FreeKLTPyramid(KLTPyramid* pyramid) {
  if (pyramid == nullptr) return;
  // Images go first: the array holding their pointers lies inside the block freed next, so it must
  // not be freed separately either.
  for (int i = 0; i < pyramid->levels; ++i) _KLTFreeFloatImage(pyramid->images[i]);
  std::free(pyramid);
}

void _KLTComputePyramid(const KLTFloatImage* image, KLTPyramid* pyramid, float sigma_fact) {
  const int subsampling = pyramid->subsampling;
  if (!IsValidSubsampling(subsampling))
    KLTFatalError("(_KLTComputePyramid)  Pyramid's subsampling must be either 2, 4, 8, 16, or 32");
  // With subsampling 4 and a sigma_fact of 0.9 the smoothing sigma is 3.6.
  const float sigma = static_cast<float>(subsampling) * sigma_fact;
  // A pyramid of one level or none smooths nothing, so an empty kernel will do and the kernel
  // cache is left alone.
  if (pyramid->levels < 2) {
    tirn::KltComputePyramidWith(image, pyramid, KLTKernel{});
    return;
  }
  // Asked once, as every level uses the same sigma: the first request may rebuild the cached
  // kernels, the later ones would find them.
  KLTKernel gauss, gaussderiv;
  // The call delivers both kernels; only the Gaussian is used here.
  _kernelsForSigma(sigma, &gauss, &gaussderiv);
  tirn::KltComputePyramidWith(image, pyramid, gauss);
}

namespace tirn {

void KltComputePyramidWith(const KLTFloatImage* image, KLTPyramid* pyramid,
                           const KLTKernel& gauss) {
  const int subsampling = pyramid->subsampling;
  if (!IsValidSubsampling(subsampling))
    KLTFatalError("(_KLTComputePyramid)  Pyramid's subsampling must be either 2, 4, 8, 16, or 32");
  // Without levels there is no images[0] or level_cols[0] to read.
  if (pyramid->levels < 1) return;
  KLTFloatImage* level0 = pyramid->images[0];
  // The copy below takes its length from the image, so a size mismatch has to stop before it could
  // overrun level 0.
  if (image->cols != pyramid->level_cols[0] || image->rows != pyramid->level_rows[0])
    KLTFatalError("(_KLTComputePyramid)  Image of %d by %d does not fit a pyramid of %d by %d",
                  image->cols, image->rows, pyramid->level_cols[0], pyramid->level_rows[0]);
  std::memcpy(level0->data, image->data,
              static_cast<size_t>(image->cols) * image->rows * sizeof(float));
  // The header is set again because KltComputePyramidLevels derives the next level's size from it,
  // not from level_cols.
  level0->cols = image->cols;
  level0->rows = image->rows;
  KltComputePyramidLevels(pyramid, gauss);
}

void KltComputePyramidLevels(KLTPyramid* pyramid, const KLTKernel& gauss) {
  const int subsampling = pyramid->subsampling;
  // Offset of the first sample in both directions: with subsampling 4 the source pixels 2, 6, 10
  // and so on are kept.
  const int half = subsampling / 2;
  // Each level keeps one smoothed pixel in subsampling x subsampling, so only the kept pixels of
  // the smoothing are made; the values are those of a full smoothing.
  for (int i = 1; i < pyramid->levels; ++i) {
    // Levels must be made in ascending order, since each reads the finished one before it.
    const KLTFloatImage* source = pyramid->images[i - 1];
    KLTFloatImage* level = pyramid->images[i];
    // The same truncating division as in _KLTCreatePyramid, so the samples exactly fill the
    // level's allocation.
    const int cols = source->cols / subsampling;
    const int rows = source->rows / subsampling;
    KltSmoothedSamplesAt(source, gauss, half, subsampling, rows, cols,
                         [&](int y, const float* smoothed) {
                           // Each row is placed by its index y and packed without gaps.
                           std::copy(smoothed, smoothed + cols,
                                     level->data + static_cast<size_t>(y) * cols);
                         });
  }
}

}  // namespace tirn
