// Joint refit of the focal scales and poses of a range of frames, with priors that make the focal
// scales and the camera path smooth.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

class StructureMotion;

namespace tirn {

// The sparse problem of one smoothing pass. Frame first + i owns x[7 i .. 7 i + 6] = (s, ax, ay,
// az, tx, ty, tz). Terms in order: one reprojection term per frame, then per k = 0 .. n - 3 a C1
// and a similarity term on the focal scales of frames k, k + 1 (, k + 2), then per r = 0 .. n - 3
// and translation component q a C1 and a similarity term on frames r, r + 1 (, r + 2).
struct FocalSmoothingProblem {
  // The terms as the sparse optimizer takes them; the problem keeps owning them.
  std::vector<ZSparseAnyScaleFunction*> TermList() const;

  VecX x;
  std::vector<std::unique_ptr<ZSparseAnyScaleFunction>> terms;
  double start_reprojection_cost = 0.0;  // C0, the per-frame terms at the start values
};

// Builds the problem over frames first..last from their current focal scales and poses and their
// automatic features whose track has a point; W is the model's smoothness weight and
// C = C0 + 1e-10. A focal term's weight is (W / n) C / min(e^2 + 1e-6, 0.01), e being its
// difference at the start, so the focal terms start just under W C / n each where the scales are
// smooth and stiffen there. The translation C1 and similarity terms get W C / A1 and W C / A2,
// A1 and A2 being the sums of the squared second and first differences of the starting
// translations, so each kind starts at W C in all; a kind whose sum is 0 (a uniform straight or a
// static path) has no finite weight and is left out.
FocalSmoothingProblem BuildFocalSmoothingProblem(StructureMotion& model, int32_t first,
                                                 int32_t last);

}  // namespace tirn

// Refits the focal scale, rotation and translation of the frames first..last at once (20
// iterations of sparse Levenberg-Marquardt on the problem above, points fixed), then writes
// each frame's focal scale, pose and inverse pose back and refreshes its normalised coordinates.
// Prints "iStart:%d,iEnd:%d\n", "before:%f\n" and "after:%f\n".
void SmoothFramePosesFocalVariable(StructureMotion* model, int32_t first, int32_t last);
