// Upper bounds of the trackability values of a selection grid, made cheaply from box sums of the
// gradient products. Refilling a few lost features needs the exact value, summed window by
// window in the order that fixes its rounding, only of the points it might take: a point whose
// bound lies below the current cut-off is passed over unsummed.
#pragma once

#include <vector>

#include "tracking/klt/klt_image.h"
#include "tracking/klt/klt_select.h"

namespace tirn {

// Writes, row after row, an integer no smaller than the trackability value of every point of
// `grid` (as the selection computes it from `gradx` and `grady`). Only grids of every point
// (step 1) are bounded this way: for others it returns false and leaves `bounds` as it was.
bool KltBoundTrackabilities(const KltSelectionGrid& grid, const KLTFloatImage* gradx,
                            const KLTFloatImage* grady, std::vector<int>& bounds);

}  // namespace tirn
