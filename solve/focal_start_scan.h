// Reconstructing a solve's first key frames from several focal lengths and keeping the one whose
// cameras fit the tracks clearly best.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class StructureMotion;

namespace tirn {

// The focal lengths, as factors of the start, from which the first key frames are
// reconstructed; the start comes first.
inline constexpr double kFocalStartFactors[] = {1.0, 0.5, 0.63, 0.8, 1.25, 1.6, 2.0};

// The start is the model's fx and fy at a focal scale of 1. Resets the solution, then for each
// factor, on a copy of the model's frames and tracks (TrialModel) with fx and fy set to the
// start's times the factor (focal scale 1): calls `apply_focal` to hand them to the frames and
// `reconstruct` to rebuild and adjust the first key frames. The factors' reconstructions are
// independent and run side by side on the worker threads, each drawing from a random sequence of
// its own (seeded from one draw of the process sequence and the factor's position) with its
// printed lines held back and printed in factor order, so the outcome and the output do not
// depend on the number of threads. A reconstruction whose median reprojection error over
// `frames` is 10% below the start's and below every other's replaces it (a triple that turns
// little fits every focal length about as well, and the later key frames decide); the model ends
// holding the kept one, its frames' intrinsics as that reconstruction left them. Too few points
// from the start itself ends the scan with InsufficientPointsException; from another factor that
// factor is skipped. Prints a line when another start than the given one won.
// Returns the ratio of the longest to the shortest focal length that the reconstructions fitting
// within those 10% of the kept one ended at (1 when they agree; the kept one included).
double ReconstructFromBestFocalStart(StructureMotion* model, const std::vector<int32_t>& frames,
                                     const std::function<void(StructureMotion*)>& apply_focal,
                                     const std::function<void(StructureMotion*)>& reconstruct);

}  // namespace tirn
