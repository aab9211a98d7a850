// Another camera model tried on a copy of the model before a refusal names it: a piece of advice
// is given only once a copy solved exactly so has passed the verdict.
#pragma once

#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "solve/model_fit.h"
#include "solve/solve_verdict.h"

class StructureMotion;

namespace tirn {

struct SolveEntryPoints;
class TrialModel;

// A motion type, a camera model and, for a known focal length, its value.
struct ModelChoice {
  int32_t motion_type = 1;
  int32_t camera_model = 0x1112;
  double focal_px = std::numeric_limits<double>::quiet_NaN();
  // The seed of the copy's draws where they must differ from the model's; -1 keeps the model's.
  int64_t draw_seed = -1;
};

// A copy of the model solved with one choice and judged without advice of its own.
struct ChoiceTrial {
  bool solved = false;
  SolveVerdict verdict;
  bool Passed() const { return solved && verdict.outcome != SolveOutcome::kRefused; }
};

// Solves a copy of `model` (every frame with its tracks; the model is left as it is) with the
// choice, its intrinsics reset to the picture size's defaults or set to the known focal length,
// and judges the copy's cameras (JudgeSolve) without trying further models. `one_focal` is the fit
// of one focal length that a varying focal length must beat, when the caller has it. With `kept`,
// the solved copy is handed over there, to take its cameras.
ChoiceTrial TryChoice(const StructureMotion& model, const SolveEntryPoints& solves,
                      const ModelChoice& choice, const ModelFit* one_focal = nullptr,
                      std::unique_ptr<TrialModel>* kept = nullptr);

// The sentence that advises a choice whose copy passed, with what the copy found: "Solve it with
// a varying focal length (0x1114): so solved, the key frames fit their tracks at 0.12 px with the
// focal length from 461.0 to 739.0 px."
// The motion type is named only where it differs from the model's.
std::string AdviceFor(const StructureMotion& model, const ModelChoice& choice,
                      const ChoiceTrial& trial);

// The advice of the first choice whose copy passes; the choices are tried in order. When none
// passes: " No other camera model tried fits either (NAMES)." naming those tried, or empty when
// there was none to try.
std::string FirstAdviceThatWorks(const StructureMotion& model, const SolveEntryPoints& solves,
                                 const std::vector<ModelChoice>& choices,
                                 const ModelFit* one_focal = nullptr);

}  // namespace tirn
