// Camera models tried on copies of the model, and the advice that names one.
#include "solve/model_choice.h"

#include <cmath>
#include <cstdio>
#include <memory>

#include "base/text_numbers.h"
#include "model/posed_frames.h"
#include "model/structure_motion.h"
#include "solve/camera_tracker.h"
#include "solve/trial_model.h"

namespace tirn {

namespace {

// NaN, the default of focal_px, marks the focal length as unknown; an infinite value counts as
// unknown too.
bool FocalKnown(const ModelChoice& choice) { return std::isfinite(choice.focal_px); }

// The result points into solves and is valid only as long as that lives. A rotating camera has one
// entry point whatever its camera model; for other motion types an unlisted camera model gives
// null.
const SolveEntryPoints::Solve* SolveFor(const SolveEntryPoints& solves, const ModelChoice& choice) {
  if (choice.motion_type == ROTATION_ONLY) return &solves.track_rotate_camera;
  switch (choice.camera_model) {
    case kCameraAllKnown: return &solves.track_focal_known;
    case kCameraFocalConstant: return &solves.track_focal_constant;
    case kCameraFocalVariable: return &solves.track_focal_variable;
    default: return nullptr;
  }
}

// The choice as the command line names it, for the lines of the model test.
std::string Name(const ModelChoice& choice) {
  std::string name = choice.motion_type == ROTATION_ONLY ? "ROTATION_ONLY" : "FREE_MOVE";
  name += FormatC(" 0x%x", static_cast<unsigned>(choice.camera_model));
  if (FocalKnown(choice)) name += FormatC(" at %.1f px", choice.focal_px);
  if (choice.draw_seed >= 0) {
    name += FormatC(", drawn with seed %lld", static_cast<long long>(choice.draw_seed));
  }
  return name;
}

// The choice in words, for a refusal that names what was tried without advising it.
std::string Words(const ModelChoice& choice) {
  std::string words = choice.motion_type == ROTATION_ONLY ? "a rotating camera" : "a moving camera";
  if (FocalKnown(choice)) return words + FormatC(" at %.1f px", choice.focal_px);
  return words + (choice.camera_model == kCameraFocalVariable ? " with a varying focal length"
                                                              : " with one unknown focal length");
}

}  // namespace

ChoiceTrial TryChoice(const StructureMotion& model, const SolveEntryPoints& solves,
                      const ModelChoice& choice, const ModelFit* one_focal,
                      std::unique_ptr<TrialModel>* kept) {
  ChoiceTrial trial;
  const SolveEntryPoints::Solve* solve = SolveFor(solves, choice);
  // There is no solver when the choice has no entry point or when that entry point is empty. The
  // trial then comes back unsolved, so Passed() is false, and nothing is copied or printed.
  if (!solve || !*solve) return trial;
  std::vector<int32_t> frames(static_cast<size_t>(model.GetFrameCount()));
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) frames[static_cast<size_t>(f)] = f;
  auto owned = std::make_unique<TrialModel>(model, frames);
  TrialModel& copy = *owned;
  copy.motion_type = choice.motion_type;
  copy.camera_model = choice.camera_model;
  if (FocalKnown(choice)) {
    // The values are set before they are applied to the frames. A scale of 1 keeps the focal
    // length at focal_px itself, since MeasureFit multiplies the scale by K(0, 0).
    copy.fx = copy.fy = choice.focal_px;
    copy.focal_scale = 1.0;
    copy.focal_estimated = 0;
    copy.ApplyIntrinsicsToAllFrames();
  } else {
    copy.focal_estimated = 1;
    copy.SetDefaultIntrinsics();
  }
  if (choice.draw_seed >= 0) copy.solve_random_seed = choice.draw_seed;
  // MeasureFit reports solved_focal_spread as part of a fit, so a figure carried over from the
  // source model must not pass for this solve's.
  copy.solved_focal_spread = 0.0;
  copy.projective_key_rmse_px = std::numeric_limits<double>::quiet_NaN();
  MarkFramesUnposed(&copy, {});
  // The copy's solve runs to its end whatever route called the verdict: the direct and refining
  // routes judge with the model's run state idle, which the copy's frame loops read as a stop.
  copy.SetStatus((model.GetStatus() & ~0xF) | kRunRunning);
  // The copy's solve and verdict print their own lines and may refuse: their refusal is not the
  // solve's.
  const std::string refusal = LastSolveRefusal();
  std::printf("Model test: a copy of the model solved as %s:\n", Name(choice).c_str());
  trial.solved = (*solve)(&copy);
  // An unsolved trial keeps its default verdict, which is why the closing line and Passed() look
  // at solved first.
  if (trial.solved) {
    JudgeContext context;
    context.advise = false;
    context.one_focal_reference = one_focal;
    trial.verdict = JudgeSolve(&copy, solves, context);
  }
  // Put back whether or not the copy solved, and only after the verdict, as both steps may have
  // replaced it.
  NoteSolveRefusal(refusal);
  std::printf("Model test: end of the copy (%s): %s.\n", Name(choice).c_str(),
              !trial.solved ? "no solution"
              : trial.verdict.outcome == SolveOutcome::kSolved ? "solved"
              : trial.verdict.outcome == SolveOutcome::kFocalOpen ? "solved, focal length open"
                                                                  : "refused");
  // Being solved is enough here: a copy whose verdict refused it is handed over too, so a caller
  // must look at Passed(). Without a solution *kept keeps what it held and the copy is freed on
  // return.
  if (kept && trial.solved) *kept = std::move(owned);
  return trial;
}

// Builds one sentence from left to right. The verdict is read without a check, so the trial must
// have passed.
std::string AdviceFor(const StructureMotion& model, const ModelChoice& choice,
                      const ChoiceTrial& trial) {
  std::string motion;
  if (choice.motion_type != model.motion_type) {
    motion = choice.motion_type == ROTATION_ONLY ? " as a rotating camera (ROTATION_ONLY)"
                                                 : " as a freely moving camera (FREE_MOVE)";
  }
  std::string advice;
  if (FocalKnown(choice)) {
    advice = FormatC("The tracks give a focal length of about %.1f px: give that focal length "
                     "(0x1111)",
                     choice.focal_px);
    if (!motion.empty()) advice += " and solve it" + motion;
  } else {
    advice = "Solve it" + motion;
    // The camera model is left out only when it matches the model's and the motion type already
    // says what changes; otherwise a choice that differs in its seed alone would read as a bare
    // "Solve it".
    if (choice.camera_model != model.camera_model || motion.empty()) {
      advice += choice.camera_model == kCameraFocalVariable
                    ? " with a varying focal length (0x1114)"
                    : " with one unknown focal length (0x1112)";
    }
  }
  const ModelFit& fit = trial.verdict.chosen;
  // The tolerance is the one in DescribeFocal, so the preposition suits its text: 1000.0 and
  // 1000.4 px read "at 1000.0 px", 1000.0 and 1000.6 px read "from 1000.0 to 1000.6 px".
  advice += FormatC(": so solved, the key frames fit their tracks at %s with the focal length %s%s%s",
                    DescribeRmse(fit.rmse_px).c_str(),
                    fit.largest_focal_px > fit.focal_px * 1.0005 ? "from " : "at ",
                    DescribeFocal(fit).c_str(),
                    trial.verdict.outcome == SolveOutcome::kFocalOpen
                        ? ", though the pictures leave the focal length open."
                        : ".");
  return advice;
}

// Each try with a solver is a full solve, and the loop ends with the first that passes, so the
// order of the choices decides both the advice and the time spent. Both sentences start with a
// space so that they can follow other text.
std::string FirstAdviceThatWorks(const StructureMotion& model, const SolveEntryPoints& solves,
                                 const std::vector<ModelChoice>& choices,
                                 const ModelFit* one_focal) {
  std::string tried;
  for (const ModelChoice& choice : choices) {
    const ChoiceTrial trial = TryChoice(model, solves, choice, one_focal);
    if (trial.Passed()) return " " + AdviceFor(model, choice, trial);
    tried += (tried.empty() ? "" : ", ") + Words(choice);
  }
  if (tried.empty()) return std::string();
  return " No other camera model tried fits either (" + tried + ").";
}

}  // namespace tirn
