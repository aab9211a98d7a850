// The SIFT descriptor's rotated 4 x 4 x 4 histogram of gradient directions, accumulated with
// trilinear weights, eight or sixteen window samples at a time.
#pragma once

#include "tracking/sift/sift_image.h"

namespace tirn {

// Adds to `values` (64 sums, cell u major, then cell v, then direction bin) every sample of the
// window around (x, y) that falls in the 5 x 5 cell square turned by `angle`, `spacing` octave
// pixels per cell: its magnitude times the Gaussian window weight (exp(-(u^2 + v^2) / 8) from
// the shared table, which must be built), split linearly between the two nearest cells along u,
// along v and between the two nearest of four direction bins relative to `angle`. Samples of the
// one-pixel image border are left out. Each sum adds its samples row by row, column by column,
// so every vector build gives the same sums bit for bit.
void AccumulateDescriptorHistogram(float x, float y, float angle, float spacing,
                                   const CSimpleImage<float>& orientation,
                                   const CSimpleImage<float>& magnitude, float* values);

}  // namespace tirn
