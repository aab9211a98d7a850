// The verdict on a finished solve: the tracks' noise floor, the chosen model's fit against it and
// the model test against the other camera models.
#include "solve/solve_verdict.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "base/text_numbers.h"
#include "bundle/global_adjustment.h"
#include "bundle/rotation_adjustment.h"
#include "model/focal_determination.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/track_noise.h"
#include "solve/camera_tracker.h"
#include "solve/freemove_solve.h"
#include "solve/motion_checks.h"
#include "solve/solution_snapshot.h"
#include "solve/trial_model.h"
#include "solve/unposed_frames.h"

namespace tirn {

namespace {

// ---- The thresholds of the verdict -------------------------------------------------------------
//
// Every figure is a reprojection RMSE over the key frames, in pixels, judged against the tracks'
// noise floor (TrackNoiseFloorPx), which is about the same figure for cameras that fit the tracks
// exactly; so no threshold is in pixels and none depends on the picture size. An RMSE, not a
// median: a model that does not fit leaves most observations near the floor and a share of them
// far off (tracks that lag behind the motion: a median at the floor, an RMSE at twice it).

// A model fits the tracks when its error is at most this many times the floor. Noise alone leaves
// a solve below the floor (0.8 to 0.9 times it on rendered shots); tracks that lag behind the
// motion by a tenth leave one focal length at 2.5 times it, with cameras 5 degrees off; a focal
// length 10% off or a zoom solved with one focal length leave it at 3 to 30 times.
constexpr double kFitsNearFloor = 2.0;

// Another model fits clearly better than one it contains (more unknowns explain at least as much)
// when it takes away, of the squared error, at least this many times the floor's square, and its
// error is below kClearlyBetterRatio of the other's. Noise alone lets a focal length per key frame
// take away a few thousandths of the floor's square; a zoom takes away many times it.
constexpr double kClearlyBetterExcess = 1.0;
constexpr double kClearlyBetterRatio = 0.7;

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

std::vector<int32_t> PosedKeys(const StructureMotion& model) {
  std::vector<int32_t> keys;
  for (int32_t k : model.linked_key_frames) {
    const VideoFrame* frame = model.GetFrame(k);
    if (frame && frame->pose.allFinite() && std::isfinite(frame->ComputeReprojectionRMSE())) {
      keys.push_back(k);
    }
  }
  return keys;
}

ModelFit MeasureFit(const StructureMotion& model, const std::vector<int32_t>& keys) {
  ModelFit fit;
  fit.tried = true;
  if (keys.empty()) return fit;
  fit.rmse_px = KeyFramesRmsePx(model, keys);
  double shortest = std::numeric_limits<double>::infinity(), longest = 0.0;
  for (int32_t k : keys) {
    const VideoFrame* frame = model.GetFrame(k);
    const double focal = std::fabs(frame->focal_scale * frame->K(0, 0));
    shortest = std::min(shortest, focal);
    longest = std::max(longest, focal);
  }
  fit.focal_px = shortest;
  fit.largest_focal_px = longest;
  fit.focal_spread = model.solved_focal_spread;
  return fit;
}

bool Fits(const ModelFit& fit, double floor) {
  return fit.tried && fit.rmse_px <= kFitsNearFloor * floor;
}

// Whether `wider`, a model that contains `narrower`, fits the tracks clearly better.
bool ClearlyBetter(const ModelFit& wider, const ModelFit& narrower, double floor) {
  if (!wider.tried || !narrower.tried || !std::isfinite(wider.rmse_px)) return false;
  if (!std::isfinite(narrower.rmse_px)) return true;
  const double excess = narrower.rmse_px * narrower.rmse_px - wider.rmse_px * wider.rmse_px;
  return excess >= kClearlyBetterExcess * floor * floor &&
         wider.rmse_px < kClearlyBetterRatio * narrower.rmse_px;
}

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
void RefitKeyFrames(StructureMotion* model, const std::vector<int32_t>& keys, ModelFit* shared,
                    ModelFit* per_key) {
  const bool turning = model->motion_type == ROTATION_ONLY;
  const SolutionSnapshot solved(*model);
  if (turning) {
    RaysAsDirections(model);
    RotationGlobalBundleAdjustFocalConstant(model, keys, kFocalPerKeyIterations);
  } else {
    GlobalBundleAdjustFocalConstant(model, keys, false, kFocalPerKeyIterations);
  }
  *shared = MeasureFit(*model, keys);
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
  trial.SetStatus(model.GetStatus());
  // The copy's solve prints its own lines and may refuse: its refusal is not the solve's.
  const std::string refusal = LastSolveRefusal();
  std::printf("Model test: a copy of the model solved with %s:\n", what);
  const bool solved = solve && solve(&trial);
  NoteSolveRefusal(refusal);
  std::printf("Model test: end of the copy's solve.\n");
  return solved;
}

// The fit of a freely moving camera's own solve with a varying focal length, on a copy. A focal
// length per key frame refitted from the cameras of one focal length finds a zoom only near them:
// where one focal length ran off to many picture widths, the zoom's own solve still places the
// cameras.
ModelFit VaryingFocalOnCopy(const StructureMotion& model, const SolveEntryPoints& solves) {
  ModelFit fit;
  fit.tried = true;
  std::unique_ptr<TrialModel> copy;
  if (!SolveOnCopy(model, kCameraFocalVariable, solves.track_focal_variable,
                   "a varying focal length", &copy)) {
    return fit;
  }
  fit = MeasureFit(*copy, PosedKeys(*copy));  // with the largest spread of its key frames
  return fit;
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

std::string Describe(const char* name, const ModelFit& fit) {
  if (!fit.tried) return std::string(name) + ": not tried";
  if (!std::isfinite(fit.rmse_px)) return std::string(name) + ": no solution";
  std::string text = FormatC("%s: %.3f px at ", name, fit.rmse_px);
  if (fit.largest_focal_px > fit.focal_px * 1.0005) {
    text += FormatC("%.1f to %.1f px", fit.focal_px, fit.largest_focal_px);
  } else {
    text += FormatC("%.1f px", fit.focal_px);
  }
  return text;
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

// For a freely moving camera solved with one focal length: when its own solve with a varying
// focal length, on a copy, fits the tracks with focal lengths a lens makes, the advice of a zoom,
// or of the one focal length every frame kept; empty otherwise. It follows a sentence that says
// what does not fit.
std::string ZoomAdvice(const StructureMotion& model, const SolveEntryPoints& solves,
                       double floor_px) {
  if (model.motion_type != FREE_MOVE || model.camera_model == kCameraFocalVariable ||
      !solves.track_focal_variable) {
    return std::string();
  }
  const ModelFit varying = VaryingFocalOnCopy(model, solves);
  std::printf("Model test: %s.\n", Describe("a varying focal length, solved", varying).c_str());
  if (!Fits(varying, floor_px) || !PlausibleZoom(varying, model.image_width)) return std::string();
  // Free in every frame, the focal length may stay where one focal length belongs: then the
  // advice is that focal length, not a zoom, where the tracks fix it; none where they do not.
  if (varying.largest_focal_px <= (1.0 + kGivenFocalSlack) * varying.focal_px) {
    if (!(varying.focal_spread <= kMaxDeterminedFrameFocalSpread)) return std::string();
    const double focal_px = 0.5 * (varying.focal_px + varying.largest_focal_px);
    return FormatC("; with the focal length free in every frame they fit at %.2f px, every frame "
                   "at %.1f to %.1f px: the tracks give a focal length of about %.1f px. %s",
                   varying.rmse_px, varying.focal_px, varying.largest_focal_px, focal_px,
                   model.camera_model == kCameraAllKnown
                       ? "Give that focal length, or solve it with the focal length unknown "
                         "(0x1112)."
                       : "Give that focal length (0x1111).");
  }
  return FormatC("; with a varying focal length, from %.1f to %.1f px, they fit at %.2f px. Solve "
                 "it with a varying focal length (0x1114).",
                 varying.focal_px, varying.largest_focal_px, varying.rmse_px);
}

// The refusal of cameras that do not fit the tracks. A turning camera whose key pairs show
// parallax moves, and one whose pairs turn only with a zoom zooms; the freely moving solve refuses
// only key pairs without parallax, so neither advice can lead back here. A freely moving camera of
// one focal length whose own solve with a varying one fits is a zoom.
SolveVerdict RefuseUnfit(const StructureMotion& model, const SolveEntryPoints& solves,
                         const SolveVerdict& v) {
  if (model.motion_type == ROTATION_ONLY && v.key_pairs == KeyPairTurn::kNo) {
    return Refuse(v, FormatC("The turning key frames reproject their tracks with an RMSE of "
                             "%.2f px, while the tracks stray %.2f px and the key pairs show "
                             "parallax: the camera moves. Solve it as a freely moving camera "
                             "(FREE_MOVE).",
                             v.chosen.rmse_px, v.floor_px));
  }
  if (model.motion_type == ROTATION_ONLY && v.key_pairs == KeyPairTurn::kTurnWithZoom &&
      model.camera_model != kCameraFocalVariable) {
    return Refuse(v, FormatC("The turning key frames reproject their tracks with an RMSE of "
                             "%.2f px, while the tracks stray %.2f px and the key pairs turn only "
                             "with the focal length changing. Solve it with a varying focal length "
                             "(0x1114).",
                             v.chosen.rmse_px, v.floor_px));
  }
  const std::string unfit = FormatC("The cameras found reproject their tracks with an RMSE of "
                                     "%.2f px, while the tracks stray %.2f px",
                                     v.chosen.rmse_px, v.floor_px);
  if (const std::string zoom = ZoomAdvice(model, solves, v.floor_px); !zoom.empty()) {
    return Refuse(v, unfit + zoom);
  }
  return Refuse(v, unfit + ": they do not fit the tracks.");
}

// A solve whose cameras leave most frames far from their tracks has not solved the shot, however
// well its key frames fit: a zoom solved with one focal length kept 41 of 181 frames posed, the
// cameras 75% off. Solves that are right pose nine frames in ten and more.
constexpr double kLeastPosedShare = 0.5;

// The refusal of a solve that leaves more than half of the frames unposed, or none.
SolveVerdict RefuseFewPosed(const StructureMotion& model, const SolveEntryPoints& solves,
                            const SolveVerdict& v) {
  // Frames without tracks (outside the tracked range) have nothing to be posed from.
  int32_t frames = 0, unposed = 0;
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) {
    frames += model.GetFrame(f)->CountTrackedFeatures() > 0;
  }
  for (const UnposedFrame& u : FramesToLeaveUnposed(model)) {
    unposed += model.GetFrame(u.frame)->CountTrackedFeatures() > 0;
  }
  if (frames == 0 || frames - unposed >= kLeastPosedShare * frames) return v;
  const std::string few = FormatC("Only %d of %d frames fit the cameras found (the others "
                                  "reproject their tracks far above the key frames' %.2f px)",
                                  frames - unposed, frames, v.chosen.rmse_px);
  if (const std::string zoom = ZoomAdvice(model, solves, v.floor_px); !zoom.empty()) {
    return Refuse(v, few + zoom);
  }
  return Refuse(v, few + ": the cameras do not follow the shot.");
}

std::string ZoomReason(const SolveVerdict& v, const ModelFit& shared) {
  return FormatC("The key frames reproject their tracks with an RMSE of %.2f px with one "
                 "focal length and of %.2f px with one each, from %.1f to %.1f px: the focal "
                 "length changes during the shot. Solve it with a varying focal length (0x1114).",
                 shared.rmse_px, v.focal_per_key.rmse_px, v.focal_per_key.focal_px,
                 v.focal_per_key.largest_focal_px);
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

// The verdict on a freely moving or turning camera solved with one focal length (the given one,
// or one the solve found).
SolveVerdict JudgeOneFocal(StructureMotion* model, const SolveEntryPoints& solves,
                           SolveVerdict v) {
  const bool given = model->camera_model == kCameraAllKnown;
  const double given_px = model->fx * model->focal_scale;
  const double width = static_cast<double>(model->image_width);
  ModelFit shared;
  OneFocalCopy copy;
  if (given) {
    copy = SolveOneFocalOnCopy(*model, solves);
    v.one_focal = copy.fit;
    v.focal_per_key = copy.per_key;
    shared = copy.shared;
  } else {
    v.one_focal = v.chosen;
    RefitKeyFrames(model, PosedKeys(*model), &shared, &v.focal_per_key);
    if (StoppedShortOfTheRefit(v.chosen, shared)) {
      PrintModelTest(*model, v);
      if (SettleOnTheRefit(model, solves, &v.chosen, &shared, &v.focal_per_key)) {
        v.one_focal = v.chosen;
      }
    }
  }
  PrintModelTest(*model, v);
  if (ClearlyBetter(v.focal_per_key, shared, v.floor_px) && PlausibleZoom(v.focal_per_key, width)) {
    return Refuse(v, ZoomReason(v, shared));
  }
  // A given focal length is judged by the one the tracks fix, not by the two solves' RMSEs: those
  // keep different tracks as inliers, and a focal length 10% off can raise the error by less than
  // the difference those make while the tracks fix the focal length to 1%.
  const bool focal_fixed = Fits(v.one_focal, v.floor_px) && FocalFixedBy(v.one_focal);
  if (given && focal_fixed) {
    const GivenFocalCheck check = CheckGivenFocal(given_px, v.one_focal);
    if (!check.Agrees()) {
      return Refuse(v, FormatC("The key frames reproject their tracks with an RMSE of %.2f px "
                               "at the given focal length of %.1f px and of %.2f px with it unknown, "
                               "where the tracks give a focal length of about %.1f px: the given "
                               "focal length does not fit the tracks. Give that focal length, or "
                               "solve it with the focal length unknown (0x1112).",
                               v.chosen.rmse_px, given_px, v.one_focal.rmse_px,
                               v.one_focal.focal_px));
    }
    if (!Fits(v.chosen, v.floor_px) &&
        TakeCopysCamerasAtTheGivenFocal(model, solves, copy, given_px)) {
      std::printf("The solve with the given focal length ended far from its tracks, where the "
                  "solve of an unknown one agrees with it: its cameras are taken, adjusted with "
                  "the given focal length.\n");
      v.chosen = MeasureFit(*model, PosedKeys(*model));
      PrintModelTest(*model, v);
    }
  }
  if (!Fits(v.chosen, v.floor_px)) return RefuseUnfit(*model, solves, v);
  if (given && !FocalFixedBy(v.one_focal)) {
    v.outcome = SolveOutcome::kFocalOpen;
    v.reason = FormatC("The pictures cannot confirm the given focal length of %.1f px: they leave "
                       "the focal length open.",
                       given_px);
    std::printf("%s\n", v.reason.c_str());
    model->solved_focal_spread = v.one_focal.focal_spread;
    return v;
  }
  v.outcome = FocalDetermined(*model) ? SolveOutcome::kSolved : SolveOutcome::kFocalOpen;
  const double key_range = v.focal_per_key.largest_focal_px / v.focal_per_key.focal_px - 1.0;
  if (v.outcome == SolveOutcome::kSolved && v.focal_per_key.tried && key_range > kMaxKeyFocalRange) {
    // The focal length is then no better known than half the range the key frames settle over.
    model->solved_focal_spread = std::max(model->solved_focal_spread, 0.5 * key_range);
    v.outcome = SolveOutcome::kFocalOpen;
    v.reason = FormatC("The key frames, each adjusted with a focal length of its own, settle from "
                       "%.1f to %.1f px: the tracks hold no one focal length. If the focal length "
                       "changes during the shot, solve it with a varying focal length (0x1114).",
                       v.focal_per_key.focal_px, v.focal_per_key.largest_focal_px);
    std::printf("%s\n", v.reason.c_str());
  }
  return v;
}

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
  SolveVerdict v;
  const std::vector<int32_t> keys = PosedKeys(*model);
  v.floor_px = TrackNoiseFloorPx(*model, model->linked_key_frames);
  v.chosen = MeasureFit(*model, keys);
  v.key_pairs = KeyPairsOnlyTurn(*model, model->linked_key_frames);
  if (model->camera_model == kCameraFocalVariable) {
    v.focal_per_key = v.chosen;
    PrintModelTest(*model, v);
    if (!Fits(v.chosen, v.floor_px)) {
      return RefuseUnfit(*model, solves, v);
    }
    v.outcome = FocalDetermined(*model) ? SolveOutcome::kSolved : SolveOutcome::kFocalOpen;
    if (v.outcome == SolveOutcome::kSolved) v = JudgeMetricUpgrade(model, v);
  } else {
    v = JudgeOneFocal(model, solves, v);
  }
  if (v.outcome != SolveOutcome::kRefused) v = RefuseFewPosed(*model, solves, v);
  if (v.outcome != SolveOutcome::kRefused) {
    std::printf("Verdict: %s.\n", v.outcome == SolveOutcome::kSolved
                                      ? "solved"
                                      : "solved, but the pictures leave the focal length open");
  }
  return v;
}

}  // namespace tirn
