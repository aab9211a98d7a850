// Reconstructing the first key frames from several focal lengths and keeping the best fit.
#include "solve/focal_start_scan.h"

#include <cstdio>
#include <optional>

#include "estimation/insufficient_points.h"
#include "model/structure_motion.h"
#include "solve/motion_checks.h"
#include "solve/solution_snapshot.h"

namespace tirn {

namespace {

// Another start replaces the given one only when its median error is this much lower.
constexpr double kFocalStartGain = 0.9;

}  // namespace

void ReconstructFromBestFocalStart(StructureMotion* model, const std::vector<int32_t>& frames,
                                   const std::function<void()>& apply_focal,
                                   const std::function<void()>& reconstruct) {
  const double start = model->fx, start_fy = model->fy;
  std::optional<SolutionSnapshot> chosen;
  double start_error = 0.0, chosen_error = 0.0, chosen_focal = start;
  for (double factor : kFocalStartFactors) {
    const bool first = !chosen.has_value();
    model->ResetSolution();
    model->fx = start * factor;
    model->fy = start_fy * factor;
    model->focal_scale = 1.0;
    apply_focal();
    try {
      reconstruct();
    } catch (const InsufficientPointsException&) {
      if (first) throw;
      continue;
    }
    const double error = MedianReprojectionErrorPx(*model, frames);
    if (first) start_error = error;
    if (first || (error < kFocalStartGain * start_error && error < chosen_error)) {
      chosen.emplace(*model);
      chosen_error = error;
      chosen_focal = start * factor;
    }
  }
  chosen->Restore(model);
  if (chosen_focal != start) {
    std::printf("The initial triple fits its tracks best from a focal length of %.1f px (median "
                "error %.3f px, %.3f px from the start %.1f px).\n",
                chosen_focal, chosen_error, start_error, start);
  }
}

}  // namespace tirn
