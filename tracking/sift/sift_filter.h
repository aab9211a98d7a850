// The detector's separable Gaussian with replicated borders, vectorised, the gradient magnitude
// and direction of an octave in one pass, and the extremum test of a difference row.
#pragma once

#include <cstdint>
#include <vector>

#include "tracking/sift/sift_image.h"

namespace tirn {

// dst = src filtered along rows, then along columns, by the same taps (summed in tap order, in
// single precision), samples beyond an edge replaced by the edge sample. dst takes src's size;
// dst may be src. With `difference` (neither src nor dst), it also receives dst - src, each row
// as soon as it is filtered. Working rows are kept per thread and reused from call to call.
// False, dst untouched, unless src has exactly one channel.
bool FilterSeparableReplicated(const CSimpleImage<float>& src, CSimpleImage<float>& dst,
                               const std::vector<float>& taps,
                               CSimpleImage<float>* difference = nullptr);

// atan2(y, x) in single precision within a few units in the last place of the library's value,
// for n pairs side by side; (0, 0) gives 0.
void Atan2Many(const float* y, const float* x, float* out, int32_t n);

// Magnitude and direction of the central differences of rows [first_row, end_row) of a
// 1-channel image, as ComputeGradientImage and ComputeGradientMagnitude/Orientation give them
// (a one-pixel border of magnitude 0, direction 0), without the 2-channel gradient image.
void ComputeGradientPolar(const CSimpleImage<float>& base, CSimpleImage<float>& magnitude,
                          CSimpleImage<float>& orientation, int32_t first_row, int32_t end_row);

// Appends to `columns`, in increasing order, every x in [1, width - 1) of the middle row of
// rows[0..2] (the level's rows y - 1, y, y + 1; rows[3..5] those of the level above, rows[6..8]
// below) whose value v has |v| > threshold and either lies strictly above all 26 neighbours or at
// most at every one of them.
void FindRowExtrema(const float* const rows[9], int32_t width, float threshold,
                    std::vector<int32_t>& columns);

}  // namespace tirn
