// Reconstructing the first key frames from several focal lengths and keeping the best fit.
#include "solve/focal_start_scan.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <exception>
#include <limits>
#include <memory>
#include <string>

#include "base/parallel_for.h"
#include "base/printed_text.h"
#include "estimation/insufficient_points.h"
#include "estimation/random15.h"
#include "model/structure_motion.h"
#include "solve/motion_checks.h"
#include "solve/trial_model.h"

namespace tirn {

namespace {

// Another start replaces the given one only when its median error is this much lower.
constexpr double kFocalStartGain = 0.9;

constexpr size_t kFocalStartCount = sizeof(kFocalStartFactors) / sizeof(kFocalStartFactors[0]);

// One start's reconstruction, made on a copy of the frames, with its printed lines held back.
struct FocalStartTrial {
  std::unique_ptr<TrialModel> model;
  std::string lines;
  bool reconstructed = false;
  std::exception_ptr too_few_points;
  double error = 0.0;
};

}  // namespace

double ReconstructFromBestFocalStart(StructureMotion* model, const std::vector<int32_t>& frames,
                                     const std::function<void(StructureMotion*)>& apply_focal,
                                     const std::function<void(StructureMotion*)>& reconstruct) {
  const double start = model->fx, start_fy = model->fy;
  model->ResetSolution();
  // Each start draws from a sequence of its own, seeded from the solve's sequence and the start's
  // position, so the starts may run on any number of threads with the same outcome.
  const uint32_t seed_base = static_cast<uint32_t>(Rand15()) * 16u;
  std::vector<FocalStartTrial> trials(kFocalStartCount);
  ParallelFor(static_cast<int64_t>(kFocalStartCount), 1, [&](int64_t begin, int64_t end) {
    for (int64_t i = begin; i < end; ++i) {
      FocalStartTrial& trial = trials[static_cast<size_t>(i)];
      const HeldBackText hold(trial.lines);
      Random15 random(seed_base + static_cast<uint32_t>(i) + 1u);
      const ScopedThreadRandom draws(random);
      trial.model = std::make_unique<TrialModel>(*model, frames);
      StructureMotion* copy = trial.model.get();
      const double factor = kFocalStartFactors[i];
      copy->fx = start * factor;
      copy->fy = start_fy * factor;
      copy->focal_scale = 1.0;
      apply_focal(copy);
      try {
        reconstruct(copy);
      } catch (const InsufficientPointsException&) {
        trial.too_few_points = std::current_exception();
        continue;
      }
      trial.reconstructed = true;
      trial.error = MedianReprojectionErrorPx(*copy, frames);
    }
  });

  const FocalStartTrial* chosen = nullptr;
  double start_error = 0.0, chosen_focal = start;
  for (size_t i = 0; i < kFocalStartCount; ++i) {
    const FocalStartTrial& trial = trials[i];
    PrintHeldBackText(trial.lines);
    const bool first = i == 0;
    if (!trial.reconstructed) {
      // Too few points from the start itself ends the scan; another start is only skipped.
      if (first) std::rethrow_exception(trial.too_few_points);
      continue;
    }
    if (first) start_error = trial.error;
    if (first || (trial.error < kFocalStartGain * start_error && trial.error < chosen->error)) {
      chosen = &trial;
      chosen_focal = start * kFocalStartFactors[i];
    }
  }
  // The focal lengths the reconstructions that fit about as well as the kept one ended at.
  const auto focal_of = [](const FocalStartTrial& trial) {
    return std::fabs(trial.model->fx * trial.model->focal_scale);
  };
  double shortest = focal_of(*chosen), longest = shortest;
  for (const FocalStartTrial& trial : trials) {
    if (!trial.reconstructed || !(kFocalStartGain * trial.error <= chosen->error)) continue;
    shortest = std::min(shortest, focal_of(trial));
    longest = std::max(longest, focal_of(trial));
  }
  chosen->model->WriteSolutionTo(model);
  if (chosen_focal != start) {
    std::printf("The initial triple fits its tracks best from a focal length of %.1f px (median "
                "error %.3f px, %.3f px from the start %.1f px).\n",
                chosen_focal, chosen->error, start_error, start);
  }
  return shortest > 0.0 ? longest / shortest : std::numeric_limits<double>::infinity();
}

}  // namespace tirn
