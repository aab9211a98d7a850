// KLT image pyramids: each level the previous one smoothed and subsampled.
#pragma once

#include "tracking/klt/klt_image.h"

// Header and the three per-level arrays are one allocation; the level images are owned.
struct KLTPyramid {
  int32_t subsampling;
  int32_t levels;
  KLTFloatImage** images;
  int32_t* level_cols;
  int32_t* level_rows;
};

// Level 0 has cols x rows; each further level the previous size divided by subsampling
// (2, 4, 8, 16 or 32). Pixels are left unset.
KLTPyramid* _KLTCreatePyramid(int cols, int rows, int subsampling, int levels);
void FreeKLTPyramid(KLTPyramid* pyramid);

// Fills every level from an image of the pyramid's full size; each level is the previous one
// smoothed with sigma = subsampling x sigma_fact and sampled at the centre of each block.
void _KLTComputePyramid(const KLTFloatImage* image, KLTPyramid* pyramid, float sigma_fact);

#include <memory>

namespace tirn {

// _KLTComputePyramid with the Gaussian of the pyramid's sigma given: the kernel cache is not
// consulted, so any thread may build a pyramid.
void KltComputePyramidWith(const KLTFloatImage* image, KLTPyramid* pyramid,
                           const KLTKernel& gauss);

// Levels 1 and up of a pyramid whose level 0 is filled.
void KltComputePyramidLevels(KLTPyramid* pyramid, const KLTKernel& gauss);

struct KltPyramidDeleter {
  void operator()(KLTPyramid* pyramid) const { FreeKLTPyramid(pyramid); }
};
using KltPyramidPtr = std::unique_ptr<KLTPyramid, KltPyramidDeleter>;

}  // namespace tirn
