// The verdict on a finished solve: the tracks' noise floor, the chosen model's fit against it and
// the model test against the other camera models.
#include "solve/solve_verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/text_numbers.h"
#include "bundle/focal_spread.h"
#include "bundle/global_adjustment.h"
#include "bundle/rotation_adjustment.h"
#include "model/focal_determination.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/track_noise.h"
#include "solve/camera_tracker.h"
#include "solve/focal_profile.h"
#include "solve/freemove_solve.h"
#include "solve/model_choice.h"
#include "solve/motion_checks.h"
#include "solve/solution_snapshot.h"
#include "solve/solve_redraws.h"
#include "solve/trial_model.h"
#include "solve/unposed_frames.h"

namespace tirn {

namespace {

// ---- The thresholds of the verdict -------------------------------------------------------------
//
// Every figure is a reprojection RMSE over the key frames judged against the tracks' noise floor;
// what "fits" and "clearly better" mean is in solve/model_fit.cpp.

// A focal length per key frame that fits clearly better is a zoom only within what a lens gives:
// from a fifth of the picture width (136 degrees) to twenty widths (3 degrees). Outside that, the
// adjustment bends cameras it could not place. (How far the key frames' focal lengths spread says
// little: adjusted from the cameras of one focal length, a zoom of 60% came out at 5%.)
constexpr double kMinPlausibleFocalWidths = 0.2;
constexpr double kMaxPlausibleFocalWidths = 20.0;

// A given focal length disagrees with the one the tracks fix when they lie further apart than this
// fraction of it, or than this many times the relative spread of the one the tracks fix, whichever
// is larger: a focal length 2% off moves the cameras by about as much as the sweep of a long shot
// tolerates, and the spread says how far the tracks' own focal length may be trusted.
constexpr double kGivenFocalSlack = 0.02;
constexpr double kGivenFocalSpreads = 3.0;

// A key frame just placed by resection and adjusted with the others counts as placed on its
// tracks while its error stays within this many times the floor or the other key frames' error,
// whichever is larger: added key frames of rendered shots end within about twice either, a frame
// resected from a bad sample or from a handful of points tens to thousands of times above both.
// A model that does not fit (a wrong focal length, a zoom) raises every key frame's error alike:
// that is for the verdict to judge, with advice, once the solve ends.
constexpr double kPlacedKeyFrameFactor = 6.0;

// One focal length that the tracks fix counts as open all the same when the key frames, each
// adjusted with a focal length of its own from the same cameras, settle further apart than this
// fraction of the shortest: then the tracks hold no one focal length, and the shot may zoom. Over
// 300 random shots, the solves of those without a zoom settled within 2.4%; zooms that one focal
// length fitted near the floor settled 5% to 73% apart, one of them (a dolly swinging 38%) at 25%
// with a focal length 2.5 times the truth, otherwise taken as solved.
constexpr double kMaxKeyFocalRange = 0.1;

// A varying focal length's metric cameras count as fixed by the pictures only while they fit
// their key frames within this many times the RMSE at which the solve's projective reconstruction
// of those key frames fitted them. The metric cameras add only constraints that a real camera
// meets (square pixels, the principal point at the centre), so at the true cameras they fit about
// as well; where the upgrade found no metric camera that fits as well, the focal lengths it chose
// are one of several the projective cameras allow. Over the 150 zooms among 300 random shots,
// right solves fitted at 0.46 to 1.04 times the projective RMSE (which counts the outliers the
// metric fit leaves out), while two whose cameras came out tilted by 1.4 and 2.2 degrees, with
// every key frame's focal length spread below 0.1%, fitted at 1.32 and 1.36 times it.
constexpr double kMetricOverProjectiveFit = 1.2;

// The adjustment that gives every key frame its own focal length, from the shared solution.
constexpr int32_t kFocalPerKeyIterations = 20;

// -------------------------------------------------------------------------------------------------

bool FocalFixedBy(const ModelFit& fit) {
  return fit.tried && fit.focal_spread <= kMaxDeterminedFocalSpread;
}

// The turning solve leaves its rays turned and scaled with the scene, while the rotation
// adjustment reads each as the direction (X, Y, 1): each ray is put in that form, and one that
// points away from the first frame's plane of view sits out the refits.
void RaysAsDirections(StructureMotion* model) {
  if (!model->linker) return;
  for (MatchSet* track : model->linker->selected_tracks) {
    if (!track->HasPoint()) continue;
    if (track->Z > 0.0) {
      track->X /= track->Z;
      track->Y /= track->Z;
      track->Z = 1.0;
    } else {
      track->status = 0;
    }
  }
}

// The key frames adjusted again from the model's solution, with one shared focal length and with a
// focal length each, so that both start from the same cameras and take the same steps: a zoom
// shows as the second fitting clearly better than the first, whatever minimum the solve's own
// adjustments stopped in. A turning camera is adjusted as one. The model is left as it was.
// With `measure_spread`, the shared focal length's own spread at the refit is measured (a freely
// moving camera only); otherwise `shared` carries the solve's.
void RefitKeyFrames(StructureMotion* model, const std::vector<int32_t>& keys, ModelFit* shared,
                    ModelFit* per_key, bool measure_spread = false) {
  const bool turning = model->motion_type == ROTATION_ONLY;
  const SolutionSnapshot solved(*model);
  if (turning) {
    RaysAsDirections(model);
    RotationGlobalBundleAdjustFocalConstant(model, keys, kFocalPerKeyIterations);
  } else {
    GlobalBundleAdjustFocalConstant(model, keys, false, kFocalPerKeyIterations);
  }
  *shared = MeasureFit(*model, keys);
  if (measure_spread && !turning) shared->focal_spread = SharedFocalSpread(model, keys);
  solved.Restore(model);
  if (turning) {
    RaysAsDirections(model);
    RotationGlobalBundleAdjustFocalVariable(model, keys, kFocalPerKeyIterations);
  } else {
    GlobalBundleAdjustFocalVariable(model, keys, false, kFocalPerKeyIterations);
  }
  *per_key = MeasureFit(*model, keys);
  per_key->focal_spread = std::numeric_limits<double>::infinity();
  solved.Restore(model);
}

// Whether a focal length per key frame is a zoom a lens could make.
bool PlausibleZoom(const ModelFit& per_key, double width) {
  return width <= 0.0 || (per_key.focal_px >= kMinPlausibleFocalWidths * width &&
                          per_key.largest_focal_px <= kMaxPlausibleFocalWidths * width);
}

// The solve of one unknown focal length on a copy of the model, started from the picture size as
// the open-focal solve starts it (never from a focal length given with the chosen model): the
// copy, its fit and the refits of its key frames (RefitKeyFrames).
struct OneFocalCopy {
  std::unique_ptr<TrialModel> model;
  ModelFit fit, shared, per_key;
};

// A copy of the model, every frame with its tracks, with the intrinsics reset to the picture
// size's defaults under `camera_model`, solved by `solve`: true when it solved.
bool SolveOnCopy(const StructureMotion& model, int32_t camera_model,
                 const SolveEntryPoints::Solve& solve, const char* what,
                 std::unique_ptr<TrialModel>* copy) {
  std::vector<int32_t> frames(static_cast<size_t>(model.GetFrameCount()));
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) frames[static_cast<size_t>(f)] = f;
  *copy = std::make_unique<TrialModel>(model, frames);
  TrialModel& trial = **copy;
  trial.camera_model = camera_model;
  trial.focal_estimated = 1;
  trial.SetDefaultIntrinsics();
  trial.solved_focal_spread = 0.0;
  trial.SetStatus((model.GetStatus() & ~0xF) | kRunRunning);
  // The copy's solve prints its own lines and may refuse: its refusal is not the solve's.
  const std::string refusal = LastSolveRefusal();
  std::printf("Model test: a copy of the model solved with %s:\n", what);
  const bool solved = solve && solve(&trial);
  NoteSolveRefusal(refusal);
  std::printf("Model test: end of the copy's solve.\n");
  return solved;
}

// A freely moving camera whose solve with the given focal length ended in a minimum that does not
// fit, where the solve of one unknown focal length fits at that focal length: the copy's cameras,
// adjusted again with the given focal length, every other frame posed from them. True when that
// was done.
bool TakeCopysCamerasAtTheGivenFocal(StructureMotion* model, const SolveEntryPoints& solves,
                                     const OneFocalCopy& copy, double given_px) {
  if (model->motion_type != FREE_MOVE || !solves.solve_frame_poses_focal_known) return false;
  copy.model->WriteSolutionTo(model);
  model->fx = model->fy = given_px;
  model->focal_scale = 1.0;
  model->ApplyIntrinsicsToAllFrames();
  GlobalBundleAdjustFocalKnown(model, PosedKeys(*model), false, kFocalPerKeyIterations);
  return solves.solve_frame_poses_focal_known(model);
}

// Whether the key frames adjusted again from the solve's cameras with one shared focal length
// settle at another focal length, further from the solve's than its spread allows, and fit the
// tracks better there: the solve's own adjustment stopped on a slope, not in a minimum (a truck
// and walk ended at 587 px, 12% off, while its key frames refitted settle at 523 px, the truth's
// 522 px). Rendered and random shots whose solves are right move by 1% at most.
bool StoppedShortOfTheRefit(const ModelFit& chosen, const ModelFit& shared) {
  if (!shared.tried || !(shared.rmse_px < chosen.rmse_px)) return false;
  const double moved = std::fabs(shared.focal_px / chosen.focal_px - 1.0);
  return moved > std::max(kGivenFocalSlack, kGivenFocalSpreads * chosen.focal_spread);
}

// The solve's key frames adjusted again with one shared focal length, every other frame posed
// from them and the focal length's spread measured again. True when that was done.
bool TakeRefittedKeyFrames(StructureMotion* model, const SolveEntryPoints& solves) {
  if (model->motion_type != FREE_MOVE || !solves.solve_frame_poses_focal_constant) return false;
  const std::vector<int32_t> keys = PosedKeys(*model);
  GlobalBundleAdjustFocalConstant(model, keys, false, kFocalPerKeyIterations);
  if (!solves.solve_frame_poses_focal_constant(model)) return false;
  MeasureKeyFrameFocalSpread(*model, PosedKeys(*model));
  return true;
}

// A solve that stopped short of the minimum its key frames refitted with one focal length settle
// in (StoppedShortOfTheRefit) takes those key frames (TakeRefittedKeyFrames); its fit and the
// refits are measured again. True when it took them.
bool SettleOnTheRefit(StructureMotion* model, const SolveEntryPoints& solves, ModelFit* fit,
                      ModelFit* shared, ModelFit* per_key) {
  std::printf("Model test: %s, where the solve found %.1f px (relative spread %.3g): the solve "
              "stopped short of its minimum.\n",
              Describe("the key frames adjusted again with one focal length", *shared).c_str(),
              fit->focal_px, fit->focal_spread);
  if (!TakeRefittedKeyFrames(model, solves)) return false;
  std::printf("The key frames are taken as adjusted again, every other frame posed from them.\n");
  *fit = MeasureFit(*model, PosedKeys(*model));
  RefitKeyFrames(model, PosedKeys(*model), shared, per_key);
  return true;
}

OneFocalCopy SolveOneFocalOnCopy(const StructureMotion& model, const SolveEntryPoints& solves) {
  OneFocalCopy copy;
  const SolveEntryPoints::Solve& solve =
      model.motion_type == ROTATION_ONLY ? solves.track_rotate_camera : solves.track_focal_constant;
  const bool solved = SolveOnCopy(model, kCameraFocalConstant, solve,
                                  "one focal length from the start scan", &copy.model);
  copy.fit.tried = copy.shared.tried = copy.per_key.tried = true;
  if (!solved) return copy;
  const std::vector<int32_t> keys = PosedKeys(*copy.model);
  copy.fit = MeasureFit(*copy.model, keys);
  RefitKeyFrames(copy.model.get(), keys, &copy.shared, &copy.per_key);
  // The focal length the tracks give is the minimum's, not where the copy's solve stopped.
  if (StoppedShortOfTheRefit(copy.fit, copy.shared)) {
    SettleOnTheRefit(copy.model.get(), solves, &copy.fit, &copy.shared, &copy.per_key);
  }
  return copy;
}

const char* ChosenModelName(const StructureMotion& model) {
  switch (model.camera_model) {
    case kCameraAllKnown: return "the given focal length";
    case kCameraFocalVariable: return "a varying focal length";
    default: return "one focal length";
  }
}

const char* DescribeTurn(KeyPairTurn turn) {
  switch (turn) {
    case KeyPairTurn::kTurn: return "every key pair is a turn about the camera's centre";
    case KeyPairTurn::kTurnWithZoom:
      return "every key pair is a turn about the camera's centre with the focal length changing";
    case KeyPairTurn::kNo: break;
  }
  return "the key pairs show parallax";
}

void PrintModelTest(const StructureMotion& model, const SolveVerdict& v) {
  std::printf("Model test (reprojection RMSE of the key frames) of a %s: the tracks stray %.3f px; "
              "%s; %s; %s; %s.\n",
              model.motion_type == ROTATION_ONLY ? "camera turning about its centre"
                                                 : "freely moving camera",
              v.floor_px, Describe(ChosenModelName(model), v.chosen).c_str(),
              Describe("one focal length from the start scan", v.one_focal).c_str(),
              Describe("a focal length per key frame", v.focal_per_key).c_str(),
              DescribeTurn(v.key_pairs));
}

SolveVerdict Refuse(SolveVerdict v, const std::string& reason) {
  v.outcome = SolveOutcome::kRefused;
  v.reason = reason;
  RefuseSolve("%s\n", reason.c_str());
  return v;
}

// For a given focal length that the tracks do not take: the focal length a copy solved with it
// unknown settles at, given, once a copy so solved has passed (the advice a user can type); else
// that unknown focal length itself, once its copy passed. `tracks_px`, when finite, is the focal
// length such a copy already found. Empty when neither passed.
std::string GivenFocalAdvice(const StructureMotion& model, const SolveEntryPoints& solves,
                             double tracks_px) {
  const ModelChoice unknown{model.motion_type, kCameraFocalConstant};
  ChoiceTrial unknown_trial;
  if (!std::isfinite(tracks_px)) {
    unknown_trial = TryChoice(model, solves, unknown);
    if (unknown_trial.verdict.outcome == SolveOutcome::kSolved) {
      tracks_px = unknown_trial.verdict.chosen.focal_px;
    }
  }
  if (std::isfinite(tracks_px)) {
    const ModelChoice known{model.motion_type, kCameraAllKnown, tracks_px};
    const ChoiceTrial known_trial = TryChoice(model, solves, known);
    if (known_trial.Passed()) return " " + AdviceFor(model, known, known_trial);
    if (!unknown_trial.solved) unknown_trial = TryChoice(model, solves, unknown);
  }
  if (unknown_trial.Passed()) return " " + AdviceFor(model, unknown, unknown_trial);
  return std::string();
}

// The one focal length a varying focal length's copy keeps in every key frame (within the slack of
// a given one), or NaN: there the tracks fix one focal length, and a zoom is not what they show.
double FocalKeptByVaryingCopy(const ChoiceTrial& trial) {
  const ModelFit& fit = trial.verdict.chosen;
  if (!trial.solved || !fit.tried || !std::isfinite(fit.rmse_px) ||
      fit.largest_focal_px > (1.0 + kGivenFocalSlack) * fit.focal_px) {
    return std::numeric_limits<double>::quiet_NaN();
  }
  return 0.5 * (fit.focal_px + fit.largest_focal_px);
}

// The choices that may explain tracks which a freely moving camera of one focal length does not
// fit: a varying focal length; where its copy keeps one focal length in every frame, that focal
// length given (the tracks fix it there, and a zoom is not what they show); with a given focal
// length, one unknown focal length too. `varying_done`: that copy, where the caller solved it.
std::string UnfitAdvice(const StructureMotion& model, const SolveEntryPoints& solves,
                        const ChoiceTrial* varying_done = nullptr) {
  // A given focal length that does not fit is most often just off.
  if (model.camera_model == kCameraAllKnown) {
    const std::string advice =
        GivenFocalAdvice(model, solves, std::numeric_limits<double>::quiet_NaN());
    if (!advice.empty()) return advice;
  }
  std::vector<ModelChoice> choices;
  if (model.camera_model != kCameraFocalVariable) {
    const ModelChoice varying{model.motion_type, kCameraFocalVariable};
    const ChoiceTrial trial = varying_done ? *varying_done : TryChoice(model, solves, varying);
    const double kept_px = FocalKeptByVaryingCopy(trial);
    if (std::isfinite(kept_px)) {
      choices.push_back({model.motion_type, kCameraAllKnown, kept_px});
    } else if (trial.Passed()) {
      return " " + AdviceFor(model, varying, trial);
    }
  }
  if (model.camera_model == kCameraFocalVariable) {
    choices.push_back({model.motion_type, kCameraFocalConstant});
  }
  std::string advice = FirstAdviceThatWorks(model, solves, choices);
  if (advice.empty() || advice.rfind(" No other", 0) == 0) {
    advice = model.camera_model == kCameraFocalVariable
                 ? " No other camera model tried fits either (a camera with one unknown focal "
                   "length)."
                 : " No other camera model tried fits either (a camera with one unknown focal "
                   "length, a camera with a varying focal length).";
  }
  return advice;
}

// The refusal of cameras that do not fit the tracks, with the advice of a model that does, tried.
SolveVerdict RefuseUnfit(const StructureMotion& model, const SolveEntryPoints& solves,
                         const SolveVerdict& v, const JudgeContext& context,
                         const ChoiceTrial* varying_done = nullptr) {
  if (model.motion_type == ROTATION_ONLY && v.key_pairs == KeyPairTurn::kTurnWithZoom &&
      model.camera_model != kCameraFocalVariable) {
    std::string reason = FormatC("The turning key frames reproject their tracks with an RMSE of "
                                 "%s, while the tracks stray %s and the key pairs turn only with "
                                 "the focal length changing.",
                                 DescribeRmse(v.chosen.rmse_px).c_str(),
                                 DescribeRmse(v.floor_px).c_str());
    if (context.advise) {
      reason += FirstAdviceThatWorks(model, solves, {{ROTATION_ONLY, kCameraFocalVariable}});
    }
    return Refuse(v, reason);
  }
  std::string reason = FormatC("The cameras found reproject their tracks with an RMSE of %s, "
                               "while the tracks stray %s: they do not fit the tracks.",
                               DescribeRmse(v.chosen.rmse_px).c_str(),
                               DescribeRmse(v.floor_px).c_str());
  if (context.advise) reason += UnfitAdvice(model, solves, varying_done);
  return Refuse(v, reason);
}

// Writes `copy`'s cameras into the model, says so with `line`, and judges them in the model's
// place with `context` once `settle` has run. Refused (or not settled), the model's own cameras and
// refusal come back: false.
bool JudgeCopyInPlace(StructureMotion* model, const SolveEntryPoints& solves,
                      const TrialModel& copy, const std::string& line,
                      const std::function<bool(StructureMotion*)>& settle,
                      const JudgeContext& context, SolveVerdict* verdict) {
  const SolutionSnapshot before(*model);
  const double spread = model->solved_focal_spread;
  const std::string refusal = LastSolveRefusal();
  copy.WriteSolutionTo(model);
  model->solved_focal_spread = copy.solved_focal_spread;
  std::printf("%s\n", line.c_str());
  if (settle(model)) {
    *verdict = JudgeSolve(model, solves, context);
    if (verdict->outcome != SolveOutcome::kRefused) return true;
  }
  NoteSolveRefusal(refusal);
  before.Restore(model);
  model->solved_focal_spread = spread;
  return false;
}

// A copy solved as `choice` that passes its verdict, taken into the model: its cameras, brought to
// the model's camera model by `settle` (a known focal length freed), are judged again without
// advice (the copies that could advise were solved already). True, with the verdict, when the
// cameras so taken pass; otherwise the model is left as it was.
bool TakeCopyThatPasses(StructureMotion* model, const SolveEntryPoints& solves,
                        const ModelChoice& choice, const char* line,
                        const std::function<bool(StructureMotion*)>& settle,
                        SolveVerdict* verdict) {
  std::unique_ptr<TrialModel> copy;
  if (!TryChoice(*model, solves, choice, nullptr, &copy).Passed() || !copy) return false;
  JudgeContext again;
  again.advise = false;
  return JudgeCopyInPlace(model, solves, *copy, line, settle, again, verdict);
}

// A freely moving camera's solve of one focal length, given (`given_px`) or unknown (NaN), that
// ended far from its tracks: the camera model may well fit them, and the solve only started or drew
// badly. Solved again on copies from other draws; of an unknown focal length, where a varying focal
// length's copy keeps one focal length (FocalKeptByVaryingCopy), from a copy solved with that focal
// length known as well, its key frames then adjusted again with it unknown and every other frame
// posed from them (a start self-calibrated at 688 px for 396 px in a push and dolly ended at 7.7 px
// against a floor of 0.1 px). The first that passes is taken: true, with its verdict. `varying` is
// the copy solved for it, to advise with.
bool SolveAgainFromOtherStarts(StructureMotion* model, const SolveEntryPoints& solves,
                               double given_px, ChoiceTrial* varying, SolveVerdict* verdict) {
  const bool given = std::isfinite(given_px);
  for (const int64_t seed : RedrawSeeds(model->solve_random_seed)) {
    const ModelChoice redraw{FREE_MOVE, given ? kCameraAllKnown : kCameraFocalConstant, given_px,
                             seed};
    const std::string line = FormatC("The solve %s ended far from its tracks: the cameras of a "
                                     "solve drawn with seed %lld are taken.",
                                     given ? "with the given focal length"
                                           : "of one unknown focal length",
                                     static_cast<long long>(seed));
    if (TakeCopyThatPasses(model, solves, redraw, line.c_str(),
                           [](StructureMotion*) { return true; }, verdict)) {
      return true;
    }
  }
  if (given) return false;
  *varying = TryChoice(*model, solves, {FREE_MOVE, kCameraFocalVariable});
  const double focal_px = FocalKeptByVaryingCopy(*varying);
  if (!std::isfinite(focal_px) || !solves.solve_frame_poses_focal_constant) return false;
  const std::string line =
      FormatC("The solve of one unknown focal length ended far from its tracks, where the tracks "
              "fix one focal length of about %.1f px: solved again from the cameras found with it, "
              "the focal length unknown.",
              focal_px);
  return TakeCopyThatPasses(
      model, solves, {FREE_MOVE, kCameraAllKnown, focal_px}, line.c_str(),
      [&solves, focal_px](StructureMotion* m) {
        m->fx = m->fy = focal_px;
        m->focal_scale = 1.0;
        m->ApplyIntrinsicsToAllFrames();
        return TakeRefittedKeyFrames(m, solves);
      },
      verdict);
}

// The model's own camera model (its focal length, where that is given) with `motion_type`.
ModelChoice OwnCameraModel(const StructureMotion& model, int32_t motion_type) {
  return {motion_type, model.camera_model,
          model.camera_model == kCameraAllKnown ? model.fx * model.focal_scale
                                                : std::numeric_limits<double>::quiet_NaN()};
}

// What a turning camera whose key pairs show parallax may be instead: a moving camera of its own
// camera model, then of one unknown focal length, then of a varying one.
std::vector<ModelChoice> MovingCameraChoices(const StructureMotion& model) {
  std::vector<ModelChoice> choices = {OwnCameraModel(model, FREE_MOVE)};
  if (model.camera_model != kCameraFocalConstant) choices.push_back({FREE_MOVE, kCameraFocalConstant});
  if (model.camera_model != kCameraFocalVariable) choices.push_back({FREE_MOVE, kCameraFocalVariable});
  return choices;
}

// The refusal of a turning camera whose key pairs show parallax, or of a moving camera whose key
// pairs are all turns: the motion type does not fit, whatever the focal length.
SolveVerdict RefuseMotion(const StructureMotion& model, const SolveEntryPoints& solves,
                          const SolveVerdict& v, const JudgeContext& context) {
  std::string reason;
  std::vector<ModelChoice> choices;
  if (model.motion_type == ROTATION_ONLY) {
    reason = FormatC("The turning key frames reproject their tracks with an RMSE of %s, while the "
                     "tracks stray %s and the key pairs show parallax: the camera moves.",
                     DescribeRmse(v.chosen.rmse_px).c_str(), DescribeRmse(v.floor_px).c_str());
    choices = MovingCameraChoices(model);
  } else {
    reason = "Every pair of key frames is a turn of the camera about its centre";
    reason += v.key_pairs == KeyPairTurn::kTurnWithZoom ? " while the focal length changes" : "";
    reason += ": the tracks show no parallax to place a moving camera.";
    const ModelChoice turning = OwnCameraModel(model, ROTATION_ONLY);
    const ModelChoice zooming{ROTATION_ONLY, kCameraFocalVariable};
    if (v.key_pairs == KeyPairTurn::kTurnWithZoom) {
      choices = {zooming};
    } else {
      choices = {turning};
      if (model.camera_model != kCameraFocalVariable) choices.push_back(zooming);
    }
  }
  if (context.advise) reason += FirstAdviceThatWorks(model, solves, choices);
  return Refuse(v, reason);
}

// A solve whose cameras leave most frames far from their tracks has not solved the shot, however
// well its key frames fit: a zoom solved with one focal length kept 41 of 181 frames posed, the
// cameras 75% off. Solves that are right pose nine frames in ten and more.
constexpr double kLeastPosedShare = 0.5;
// A focal length the pictures leave open is a verdict on right cameras only: cameras that leave
// more than a tenth of the frames far from their tracks are no such result. A walk given half its
// focal length fitted its key frames below the tracks' noise and left the focal length open, while
// 28 of its 99 frames stayed unposed and the cameras turned 20 degrees off.
constexpr double kLeastPosedShareFocalOpen = 0.9;

// The frames with tracks (those outside the tracked range have nothing to be posed from), and how
// many of them the cameras pose.
struct PosedCount {
  int32_t frames = 0, posed = 0;
};

// The frames with tracks that the cameras pose.
std::vector<int32_t> PosedTrackedFrames(const StructureMotion& model) {
  const std::vector<UnposedFrame> unposed = FramesToLeaveUnposed(model);
  std::vector<int32_t> posed;
  size_t next = 0;
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) {
    while (next < unposed.size() && unposed[next].frame < f) ++next;
    if (next < unposed.size() && unposed[next].frame == f) continue;
    if (model.GetFrame(f)->CountTrackedFeatures() > 0) posed.push_back(f);
  }
  return posed;
}

// `posed`: PosedTrackedFrames of the model.
PosedCount CountPosedFrames(const StructureMotion& model, const std::vector<int32_t>& posed) {
  PosedCount count;
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) {
    count.frames += model.GetFrame(f)->CountTrackedFeatures() > 0;
  }
  count.posed = static_cast<int32_t>(posed.size());
  return count;
}

// The refusal of a solve that leaves more than half of the frames unposed, or none.
SolveVerdict RefuseFewPosed(const StructureMotion& model, const SolveEntryPoints& solves,
                            const SolveVerdict& v, const JudgeContext& context,
                            const std::vector<int32_t>& posed) {
  const PosedCount count = CountPosedFrames(model, posed);
  if (count.frames == 0 || count.posed >= kLeastPosedShare * count.frames) return v;
  std::string reason = FormatC("Only %d of %d frames fit the cameras found (the others reproject "
                               "their tracks far above the key frames' %s): the cameras do not "
                               "follow the shot.",
                               count.posed, count.frames, DescribeRmse(v.chosen.rmse_px).c_str());
  if (context.advise) reason += UnfitAdvice(model, solves);
  return Refuse(v, reason);
}

// Moving cameras of which more than this share of the posed frames face away from their points
// (CountObservationsBehind) are no camera path. The reprojection error is blind to the sign of a
// depth, and a varying focal length along a push can respace the path through the plane at
// infinity: a push with a 35% zoom swing, solved so, fitted its key frames at 1.6 times the floor
// with 182 of its 225 frames seeing every point behind them and its focal lengths up to 8.5 million
// pixels. Right solves leave frames facing their points, even where far points come out behind.
constexpr double kMostFramesFacingAwayShare = 0.05;

// The refusal of moving cameras that face away from their points.
SolveVerdict RefuseFacingAway(const StructureMotion& model, const SolveEntryPoints& solves,
                              const SolveVerdict& v, const JudgeContext& context,
                              const std::vector<int32_t>& posed) {
  if (model.motion_type != FREE_MOVE) return v;
  const DepthSigns signs = CountObservationsBehind(model, posed);
  std::printf("Depth check: %lld of %lld observations of points lie behind their cameras; %d of %d "
              "frames see nearly all of theirs behind.\n",
              static_cast<long long>(signs.behind), static_cast<long long>(signs.observed),
              signs.frames_facing_away, signs.frames);
  if (!(signs.frames_facing_away > kMostFramesFacingAwayShare * signs.frames)) return v;
  std::string reason = FormatC("%d of the %d frames posed see nearly all of their points behind "
                               "them: the cameras found are no camera path.",
                               signs.frames_facing_away, signs.frames);
  if (context.advise) {
    // A camera that only turns leaves its points' depths open, their signs too (a pan through a
    // long lens shows too little of a turn's curvature for the key pairs to say so): a turning
    // camera of the same model is tried first.
    std::string advice =
        FirstAdviceThatWorks(model, solves, {OwnCameraModel(model, ROTATION_ONLY)});
    if (advice.empty() || advice.rfind(" No other", 0) == 0) advice = UnfitAdvice(model, solves);
    reason += advice;
  }
  return Refuse(v, reason);
}

// The refusal of one focal length where the tracks show a zoom, with the advice of a varying focal
// length once a copy so solved has passed.
SolveVerdict RefuseZoom(const StructureMotion& model, const SolveEntryPoints& solves,
                        const SolveVerdict& v, const std::string& why,
                        const JudgeContext& context) {
  std::string reason = why + " The focal length changes during the shot.";
  if (context.advise) {
    reason += FirstAdviceThatWorks(model, solves, {{model.motion_type, kCameraFocalVariable}});
  }
  return Refuse(v, reason);
}

// How far the given focal length lies from the one the tracks fix, and how far it may.
struct GivenFocalCheck {
  double off = 0.0, allowed = 0.0;
  bool Agrees() const { return off <= allowed; }
};

GivenFocalCheck CheckGivenFocal(double given_px, const ModelFit& one_focal) {
  GivenFocalCheck check;
  check.off = std::fabs(given_px / one_focal.focal_px - 1.0);
  check.allowed = std::max(kGivenFocalSlack, kGivenFocalSpreads * one_focal.focal_spread);
  return check;
}

// The refusal of a given focal length that the tracks place elsewhere, at `tracks_px`; the advice
// names that focal length, or one unknown focal length, once a copy so solved has passed.
SolveVerdict RefuseGivenFocal(const StructureMotion& model, const SolveEntryPoints& solves,
                              const SolveVerdict& v, const std::string& why, double tracks_px,
                              const JudgeContext& context) {
  std::string reason = why + " The given focal length does not fit the tracks.";
  if (context.advise) {
    std::string advice = GivenFocalAdvice(model, solves, tracks_px);
    if (advice.empty()) {
      advice = FirstAdviceThatWorks(model, solves, {{model.motion_type, kCameraFocalVariable}});
      if (advice.rfind(" No other", 0) == 0) {
        advice = " No other camera model tried fits either (a camera with one unknown focal "
                 "length, a camera with a varying focal length).";
      }
    }
    reason += advice;
  }
  return Refuse(v, reason);
}

// An open focal length that the solve found leaves the cameras right only where they do not move
// with it. Key frames that keep their viewing direction exactly (a truck, a push) see the same
// pictures at k times the focal length in a world stretched k times in depth: their centres follow
// the focal length by that stretch alone, which is the open focal length itself (the same trucks
// given a wrong focal length exit 3 too), and the profile takes it back. Key frames that turn a
// little move with it beyond that, and such cameras are no result, whichever focal length is
// written. Turning key frames are not judged so: their turns scale with any open focal length (an
// orbit whose focal length its tracks leave open to 30% turns by 3 degrees with it), and their
// verdict stands. A given focal length is the user's: not moved.
constexpr double kLargestSteadyTurnDeg = 1.0;

SolveVerdict RefuseCamerasThatMoveWithTheFocal(StructureMotion* model, const SolveVerdict& v) {
  if (model->motion_type != FREE_MOVE || model->camera_model != kCameraFocalConstant) return v;
  const std::vector<int32_t> keys = PosedKeys(*model);
  if (LargestKeyTurnDeg(*model, keys) > kLargestSteadyTurnDeg) return v;
  const FocalProfile profile = ProfileOpenFocal(model, keys, v.chosen, v.floor_px);
  if (!profile.tried) return v;
  if (profile.lowest_px == profile.highest_px) {
    std::printf("Model test: with the focal length held 19%% off the key frames fit clearly "
                "worse.\n");
    return v;
  }
  std::printf("Model test: with the focal length held at %.1f to %.1f px the key frames fit as "
              "well; at %.1f px their centres move %.2f%% of their path and turn %.2f degrees.\n",
              profile.lowest_px, profile.highest_px, profile.at_px, 100.0 * profile.centre_move,
              profile.rotation_move_deg);
  if (!CamerasMoveWithFocal(profile)) return v;
  SolveVerdict refused = v;
  refused.fits_but_focal_moves_cameras = true;
  return Refuse(refused,
                FormatC("The pictures leave the focal length open, and the cameras move with it: "
                        "held at %.1f px instead of the %.1f px found, the key frames fit their "
                        "tracks as well, and their centres move %.1f%% of their path and turn "
                        "%.2f degrees. Give the focal length (--focal) and solve with it known.",
                        profile.at_px, v.chosen.focal_px, 100.0 * profile.centre_move,
                        profile.rotation_move_deg));
}

// An open focal length is the verdict on cameras of the chosen model that fit: refused where the
// cameras leave more than a tenth of the frames unposed, where a varying focal length, solved on a
// copy, fits clearly better and passes its own verdict (the shot zooms), or where the cameras move
// with the focal length.
SolveVerdict JudgeOpenFocal(StructureMotion* model, const SolveEntryPoints& solves, SolveVerdict v,
                            const JudgeContext& context) {
  const PosedCount count = CountPosedFrames(*model, PosedTrackedFrames(*model));
  if (count.frames > 0 && count.posed < kLeastPosedShareFocalOpen * count.frames) {
    std::string reason = FormatC("Only %d of %d frames fit the cameras found (the others "
                                 "reproject their tracks far above the key frames' %s), and the "
                                 "pictures leave the focal length open: the cameras do not follow "
                                 "the shot.",
                                 count.posed, count.frames, DescribeRmse(v.chosen.rmse_px).c_str());
    if (context.advise) reason += UnfitAdvice(*model, solves);
    return Refuse(v, reason);
  }
  if (context.advise && model->motion_type == FREE_MOVE &&
      model->camera_model != kCameraFocalVariable) {
    const ModelChoice varying{FREE_MOVE, kCameraFocalVariable};
    const ChoiceTrial trial = TryChoice(*model, solves, varying, &v.chosen);
    if (trial.Passed()) {
      return Refuse(v, FormatC("With one focal length the key frames reproject their tracks with "
                               "an RMSE of %s and leave it open; with a varying one they fit at "
                               "%s. The focal length changes during the shot. ",
                               DescribeRmse(v.chosen.rmse_px).c_str(),
                               DescribeRmse(trial.verdict.chosen.rmse_px).c_str()) +
                           AdviceFor(*model, varying, trial));
    }
  }
  return RefuseCamerasThatMoveWithTheFocal(model, v);
}

// The verdict on a freely moving or turning camera solved with one focal length (the given one,
// or one the solve found). The chosen model is judged on its own cameras first: their key frames
// adjusted again with one shared focal length and with one each say whether the shot zooms and,
// for a given focal length, whether the tracks pull it elsewhere. A copy solved with the focal
// length unknown then checks a given one against the focal length the tracks fix.
SolveVerdict JudgeOneFocal(StructureMotion* model, const SolveEntryPoints& solves, SolveVerdict v,
                           const JudgeContext& context) {
  const bool given = model->camera_model == kCameraAllKnown;
  const double given_px = model->fx * model->focal_scale;
  const double width = static_cast<double>(model->image_width);
  ModelFit shared;
  v.one_focal = v.chosen;
  RefitKeyFrames(model, PosedKeys(*model), &shared, &v.focal_per_key, given);
  if (!given && StoppedShortOfTheRefit(v.chosen, shared)) {
    PrintModelTest(*model, v);
    if (SettleOnTheRefit(model, solves, &v.chosen, &shared, &v.focal_per_key)) {
      v.one_focal = v.chosen;
    }
  }
  PrintModelTest(*model, v);
  // A focal length per key frame that fits clearly better only by spreading a few percent bends
  // cameras that do not fit (a given focal length far off); a zoom spreads further.
  double key_range = v.focal_per_key.largest_focal_px / v.focal_per_key.focal_px - 1.0;
  // The one focal length the per-key refit must beat is the better of the solve's own and its
  // refit: a refit that ran off from the cameras of a given focal length shows no zoom.
  // A given focal length whose solve ended far from its tracks is first rescued from the copy's
  // cameras (below): refitted from cameras that do not fit, the key frames show no zoom either.
  const ModelFit& one_focal_fit = shared.rmse_px < v.chosen.rmse_px ? shared : v.chosen;
  if ((!given || Fits(v.chosen, v.floor_px)) &&
      ClearlyBetter(v.focal_per_key, one_focal_fit, v.floor_px) &&
      PlausibleZoom(v.focal_per_key, width) && key_range > kGivenFocalSlack) {
    return RefuseZoom(*model, solves, v,
                      FormatC("The key frames reproject their tracks with an RMSE of %s with one "
                              "focal length and of %s with one each, from %s.",
                              DescribeRmse(shared.rmse_px).c_str(),
                              DescribeRmse(v.focal_per_key.rmse_px).c_str(),
                              DescribeFocal(v.focal_per_key).c_str()),
                      context);
  }
  OneFocalCopy copy;
  if (given) {
    // The key frames, freed from the given focal length, settle at another one that the tracks
    // fix, and fit better there.
    if (model->motion_type == FREE_MOVE && shared.rmse_px < v.chosen.rmse_px &&
        FocalFixedBy(shared) && !CheckGivenFocal(given_px, shared).Agrees()) {
      return RefuseGivenFocal(
          *model, solves, v,
          FormatC("The key frames reproject their tracks with an RMSE of %s at the given focal "
                  "length of %.1f px; adjusted again with it unknown, they settle at %.1f px "
                  "(relative spread %.3g) and fit at %s.",
                  DescribeRmse(v.chosen.rmse_px).c_str(), given_px, shared.focal_px,
                  shared.focal_spread, DescribeRmse(shared.rmse_px).c_str()),
          std::numeric_limits<double>::quiet_NaN(), context);
    }
    if (context.advise) {
      copy = SolveOneFocalOnCopy(*model, solves);
      v.one_focal = copy.fit;
      PrintModelTest(*model, v);
    }
  }
  // A given focal length is judged by the one the tracks fix, not by the two solves' RMSEs: those
  // keep different tracks as inliers, and a focal length 10% off can raise the error by less than
  // the difference those make while the tracks fix the focal length to 1%.
  const bool copy_fixes_focal = given && copy.model && Fits(v.one_focal, v.floor_px) &&
                                FocalFixedBy(v.one_focal);
  if (copy_fixes_focal) {
    const GivenFocalCheck check = CheckGivenFocal(given_px, v.one_focal);
    if (!check.Agrees()) {
      return RefuseGivenFocal(
          *model, solves, v,
          FormatC("The key frames reproject their tracks with an RMSE of %s at the given focal "
                  "length of %.1f px and of %s with it unknown, where the tracks give a focal "
                  "length of about %.1f px.",
                  DescribeRmse(v.chosen.rmse_px).c_str(), given_px,
                  DescribeRmse(v.one_focal.rmse_px).c_str(), v.one_focal.focal_px),
          v.one_focal.focal_px, context);
    }
    if (!Fits(v.chosen, v.floor_px) &&
        TakeCopysCamerasAtTheGivenFocal(model, solves, copy, given_px)) {
      std::printf("The solve with the given focal length ended far from its tracks, where the "
                  "solve of an unknown one agrees with it: its cameras are taken, adjusted with "
                  "the given focal length.\n");
      v.chosen = MeasureFit(*model, PosedKeys(*model));
      // The refits of the cameras that did not fit say nothing of these.
      RefitKeyFrames(model, PosedKeys(*model), &shared, &v.focal_per_key, given);
      key_range = v.focal_per_key.largest_focal_px / v.focal_per_key.focal_px - 1.0;
      PrintModelTest(*model, v);
    }
  }
  if (!Fits(v.chosen, v.floor_px)) {
    ChoiceTrial varying;
    SolveVerdict again;
    if (context.advise && model->motion_type == FREE_MOVE &&
        SolveAgainFromOtherStarts(model, solves,
                                  given ? given_px : std::numeric_limits<double>::quiet_NaN(),
                                  &varying, &again)) {
      return again;
    }
    return RefuseUnfit(*model, solves, v, context, varying.solved ? &varying : nullptr);
  }
  // Given or found, one focal length that the tracks fix is no model of tracks whose key frames
  // each settle at a focal length of their own far apart. Where the tracks leave it open (a push, a
  // truck) each key frame's own is as open, and its spread says nothing.
  const bool focal_fixed =
      given ? copy_fixes_focal || FocalFixedBy(shared) : FocalDetermined(*model);
  if (focal_fixed && v.focal_per_key.tried && key_range > kMaxKeyFocalRange) {
    return RefuseZoom(*model, solves, v,
                      FormatC("The key frames, each adjusted with a focal length of its own, "
                              "settle from %s: the tracks hold no one focal length.",
                              DescribeFocal(v.focal_per_key).c_str()),
                      context);
  }
  if (given && !copy_fixes_focal && !FocalFixedBy(shared)) {
    v.outcome = SolveOutcome::kFocalOpen;
    v.reason = FormatC("The pictures cannot confirm the given focal length of %.1f px: they leave "
                       "the focal length open.",
                       given_px);
    std::printf("%s\n", v.reason.c_str());
    model->solved_focal_spread = std::min(v.one_focal.focal_spread, shared.focal_spread);
  } else {
    v.outcome = given || FocalDetermined(*model) ? SolveOutcome::kSolved : SolveOutcome::kFocalOpen;
    if (given) model->solved_focal_spread = 0.0;
  }
  if (v.outcome == SolveOutcome::kFocalOpen) return JudgeOpenFocal(model, solves, v, context);
  return v;
}

// The verdict on a varying focal length: it stands only where it fits the key frames clearly
// better than one focal length does, the one of `context` or of a copy solved so; the focal
// lengths stay open where the pictures do not fix them or the metric cameras fit the key frames
// clearly worse than their projective reconstruction did (kMetricOverProjectiveFit).
// The verdict on a varying focal length that the tracks fix: the focal lengths stay open when
// the metric cameras fit the key frames clearly worse than their projective reconstruction did
// (kMetricOverProjectiveFit).
SolveVerdict JudgeMetricUpgrade(StructureMotion* model, SolveVerdict v) {
  const double projective_px = model->projective_key_rmse_px;
  if (!std::isfinite(projective_px) || !(projective_px > 0.0) ||
      !(v.chosen.rmse_px > kMetricOverProjectiveFit * projective_px)) {
    return v;
  }
  model->solved_focal_spread = std::numeric_limits<double>::infinity();
  v.outcome = SolveOutcome::kFocalOpen;
  v.reason = FormatC("The key frames' projective reconstruction fits their tracks at %.3f px, "
                     "their cameras with a varying focal length at %.3f px: no focal lengths "
                     "found fit the tracks as well, and the pictures leave them open.",
                     projective_px, v.chosen.rmse_px);
  std::printf("%s\n", v.reason.c_str());
  return v;
}

SolveVerdict JudgeVarying(StructureMotion* model, const SolveEntryPoints& solves, SolveVerdict v,
                          const JudgeContext& context) {
  v.focal_per_key = v.chosen;
  const ModelChoice one_focal{model->motion_type, kCameraFocalConstant};
  ChoiceTrial trial;
  // One focal length that is itself refused (its key frames settle apart, it leaves most frames
  // unposed) is no simpler explanation to prefer: the varying one then stands on its own fit. One
  // that fits but leaves cameras that move with its open focal length is: a varying focal length
  // opens those cameras further.
  bool compare = false;
  if (context.one_focal_reference) {
    v.one_focal = *context.one_focal_reference;
    compare = true;
  } else if (context.advise) {
    trial = TryChoice(*model, solves, one_focal);
    v.one_focal = trial.verdict.chosen;
    v.one_focal.tried = true;
    compare = trial.Passed() || (trial.solved && trial.verdict.fits_but_focal_moves_cameras);
  }
  PrintModelTest(*model, v);
  if (!Fits(v.chosen, v.floor_px)) return RefuseUnfit(*model, solves, v, context);
  if (compare && !ClearlyBetter(v.chosen, v.one_focal, v.floor_px)) {
    std::string reason = FormatC("With a focal length per frame the key frames reproject their "
                                 "tracks with an RMSE of %s, with one focal length of %s: the "
                                 "tracks show no zoom to fix the focal lengths by.",
                                 DescribeRmse(v.chosen.rmse_px).c_str(),
                                 DescribeRmse(v.one_focal.rmse_px).c_str());
    if (trial.Passed()) {
      reason += " " + AdviceFor(*model, one_focal, trial);
    } else if (trial.solved && trial.verdict.fits_but_focal_moves_cameras) {
      reason += " With one focal length: " + trial.verdict.reason;
    }
    return Refuse(v, reason);
  }
  v.outcome = FocalDetermined(*model) ? SolveOutcome::kSolved : SolveOutcome::kFocalOpen;
  if (v.outcome == SolveOutcome::kSolved) v = JudgeMetricUpgrade(model, v);
  if (v.outcome == SolveOutcome::kFocalOpen) return JudgeOpenFocal(model, solves, v, context);
  return v;
}

}  // namespace

bool KeyFramePlacedOnItsTracks(const StructureMotion& model, int32_t key,
                               const std::vector<int32_t>& others, double floor_px) {
  const double others_px = KeyFramesRmsePx(model, others);
  double allowed = std::isfinite(floor_px) ? floor_px : 0.0;
  if (std::isfinite(others_px)) allowed = std::max(allowed, others_px);
  // Without a floor or other key frames there is nothing to judge by: the key frame stands.
  if (!(allowed > 0.0)) return true;
  return KeyFramesRmsePx(model, {key}) <= kPlacedKeyFrameFactor * allowed;
}

SolveVerdict JudgeSolve(StructureMotion* model, const SolveEntryPoints& solves) {
  return JudgeSolve(model, solves, JudgeContext{});
}

bool RefuseTurnOfMovingCamera(const StructureMotion& model, const SolveEntryPoints& solves) {
  if (model.motion_type != FREE_MOVE || model.linked_key_frames.size() < 3) return false;
  SolveVerdict v;
  v.key_pairs = KeyPairsOnlyTurn(model, model.linked_key_frames);
  if (v.key_pairs == KeyPairTurn::kNo) return false;
  RefuseMotion(model, solves, v, JudgeContext{});
  return true;
}

bool AdviseMovingCameraAfterFailedTurn(const StructureMotion& model, const SolveEntryPoints& solves) {
  if (model.motion_type != ROTATION_ONLY || model.linked_key_frames.size() < 3) return false;
  if (KeyPairsOnlyTurn(model, model.linked_key_frames) != KeyPairTurn::kNo) return false;
  std::string failure = LastSolveRefusal();
  while (!failure.empty() && failure.back() == '\n') failure.pop_back();
  std::string reason = failure + (failure.empty() ? "" : " ") +
                       "The key pairs show parallax: the camera moves.";
  reason += FirstAdviceThatWorks(model, solves, MovingCameraChoices(model));
  Refuse(SolveVerdict{}, reason);
  return true;
}

// The direct solve adds key frames one by one and never adjusts them all until they settle. Where
// the pictures leave its focal lengths open it can stop far from the cameras: a dolly with a 23%
// zoom swing came out at a quarter of its focal length with its path reversed, its key frames at
// 0.30 px where the usual route fits them at 0.19 px (floor 0.20 px) and solves it right. Where it
// ends unfit, the usual route may fit: the verdict is the same, only the route differs. The
// direct cameras stand where they passed and fit as well, or where no copy passes.
bool TakeUsualRouteWhereItFitsClearlyBetter(StructureMotion* model, const SolveEntryPoints& solves,
                                           bool passed) {
  if (model->motion_type != FREE_MOVE || model->camera_model != kCameraFocalVariable ||
      (passed && FocalDetermined(*model))) {
    return false;
  }
  const ModelFit direct = passed ? MeasureFit(*model, PosedKeys(*model)) : ModelFit{};
  std::unique_ptr<TrialModel> copy;
  const ChoiceTrial trial =
      TryChoice(*model, solves, {FREE_MOVE, kCameraFocalVariable}, nullptr, &copy);
  if (!trial.Passed() || !copy ||
      (passed && !ClearlyBetter(trial.verdict.chosen, direct,
                                TrackNoiseFloorPx(*model, model->linked_key_frames)))) {
    return false;
  }
  const std::string line =
      passed ? FormatC("The key frames solved directly fit their tracks at %.3f px, solved from "
                       "their projective reconstruction at %.3f px: those cameras are judged in "
                       "their place.",
                       direct.rmse_px, trial.verdict.chosen.rmse_px)
             : FormatC("The direct solve was refused; solved from their projective "
                       "reconstruction, the key frames fit their tracks at %.3f px: those cameras "
                       "are judged in its place.",
                       trial.verdict.chosen.rmse_px);
  // The copy passed a verdict that compared no other model; taken, its cameras face the whole
  // one, where one focal length may fit as well (a lens that does not zoom).
  SolveVerdict verdict;
  if (JudgeCopyInPlace(model, solves, *copy, line, [](StructureMotion*) { return true; },
                       JudgeContext{}, &verdict)) {
    return true;
  }
  std::printf("Refused too: the direct solve's verdict stands.\n");
  return false;
}

SolveVerdict JudgeSolve(StructureMotion* model, const SolveEntryPoints& solves,
                        const JudgeContext& context) {
  SolveVerdict v;
  const std::vector<int32_t> keys = PosedKeys(*model);
  v.floor_px = TrackNoiseFloorPx(*model, model->linked_key_frames);
  v.chosen = MeasureFit(*model, keys);
  v.key_pairs = model->linked_key_frames.size() >= 3
                    ? KeyPairsOnlyTurn(*model, model->linked_key_frames)
                    : KeyPairTurn::kNo;
  // The motion type first: no focal length makes a turn of a moving camera, or parallax of a
  // turning one. A turning camera that fits its tracks all the same keeps its cameras.
  if (model->motion_type == FREE_MOVE && v.key_pairs != KeyPairTurn::kNo) {
    PrintModelTest(*model, v);
    return RefuseMotion(*model, solves, v, context);
  }
  if (model->motion_type == ROTATION_ONLY && v.key_pairs == KeyPairTurn::kNo) {
    if (!Fits(v.chosen, v.floor_px)) {
      PrintModelTest(*model, v);
      return RefuseMotion(*model, solves, v, context);
    }
    // Turning cameras that fit key pairs with parallax all the same (a focal length per frame
    // takes up a dolly's parallax) stand only while a moving camera of the same model fits no
    // clearly better.
    if (context.advise) {
      const ModelChoice moving = OwnCameraModel(*model, FREE_MOVE);
      const ChoiceTrial trial = TryChoice(*model, solves, moving);
      if (trial.Passed() && ClearlyBetter(trial.verdict.chosen, v.chosen, v.floor_px)) {
        PrintModelTest(*model, v);
        return Refuse(v, FormatC("The turning key frames reproject their tracks with an RMSE of "
                                 "%s, as a moving camera at %s, and the key pairs show parallax: "
                                 "the camera moves. ",
                                 DescribeRmse(v.chosen.rmse_px).c_str(),
                                 DescribeRmse(trial.verdict.chosen.rmse_px).c_str()) +
                             AdviceFor(*model, moving, trial));
      }
    }
  }
  if (model->camera_model == kCameraFocalVariable) {
    v = JudgeVarying(model, solves, v, context);
  } else {
    v = JudgeOneFocal(model, solves, v, context);
  }
  if (v.outcome != SolveOutcome::kRefused) {
    // The cameras as judged: the frames they pose are found once for both checks.
    const std::vector<int32_t> posed = PosedTrackedFrames(*model);
    v = RefuseFewPosed(*model, solves, v, context, posed);
    if (v.outcome != SolveOutcome::kRefused) v = RefuseFacingAway(*model, solves, v, context, posed);
  }
  if (v.outcome != SolveOutcome::kRefused) {
    std::printf("Verdict: %s.\n", v.outcome == SolveOutcome::kSolved
                                      ? "solved"
                                      : "solved, but the pictures leave the focal length open");
  }
  return v;
}

}  // namespace tirn
