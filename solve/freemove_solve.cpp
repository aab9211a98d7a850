// The free-move solve with a known or constant focal length.
#include "solve/freemove_solve.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "base/parallel_for.h"
#include "base/printed_text.h"
#include "bundle/accumulation_scheduler.h"
#include "bundle/bundle_tunables.h"
#include "bundle/focal_spread.h"
#include "bundle/global_adjustment.h"
#include "bundle/key_frame_addition.h"
#include "estimation/feature_point.h"
#include "estimation/insufficient_points.h"
#include "estimation/random15.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_progress.h"
#include "model/video_frame.h"
#include "pose/pose_fit.h"
#include "pose/reprojection_outliers.h"
#include "pose/resection.h"
#include "pose/track_noise.h"
#include "pose/triangulation_new_points.h"
#include "solve/camera_tracker.h"
#include "solve/focal_start_scan.h"
#include "solve/key_frame_selection.h"
#include "solve/motion_checks.h"
#include "solve/point_parallax.h"
#include "solve/sampled_frame_adjustment.h"
#include "solve/solution_snapshot.h"
#include "solve/solve_redraws.h"
#include "solve/solve_verdict.h"
#include "solve/stage_clock.h"
#include "solve/two_view_init.h"

namespace {

// What the two focal models do differently.
struct FreeMoveFocalModel {
  bool constant;
  double (*add_key_frame)(StructureMotion*, std::vector<int32_t>*, int32_t, int32_t);
  double (*global_adjust)(StructureMotion*, const std::vector<int32_t>&, bool, int32_t);
  double (*full_adjust)(StructureMotion*, int32_t);
  double (*accumulate)(StructureMotion*, const std::vector<int32_t>*, std::vector<int32_t>*,
                       int32_t);
  double leading_resection_px;  // threshold of the resection of frames before the first key
  double carried_fit_factor;    // outlier factor of the carried pose fits within the solve
};

const FreeMoveFocalModel kFocalKnownModel = {false,
                                             AddKeyFrameFocalKnown,
                                             GlobalBundleAdjustFocalKnown,
                                             FullBundleAdjustFocalKnown,
                                             AccumulationBundleAdjustFocalKnown,
                                             6.0,
                                             5.0};
const FreeMoveFocalModel kFocalConstantModel = {true,
                                                AddKeyFrameFocalConstant,
                                                GlobalBundleAdjustFocalConstant,
                                                FullBundleAdjustFocalConstant,
                                                AccumulationBundleAdjustFocalConstant,
                                                3.0,
                                                5.0};

constexpr double kSolveProgressStart = 0.1;
constexpr double kSolveProgressSpan = 0.8;
constexpr double kSolveProgressFrames = 0.9;
constexpr int32_t kInitialTripleIterations = 100;
constexpr int32_t kKeyFrameIterations = 20;
constexpr double kInitialTripleResectionPx = 3.0;
constexpr double kInitialTripleOutlierFactor = 3.5;

void SetSolveProgress(StructureMotion* model, double fraction) {
  if (model->progress) model->progress->SetPos(fraction);
}

double KeyFrameProgress(size_t position, size_t count) {
  return static_cast<double>(position + 1) / static_cast<double>(count) * kSolveProgressSpan +
         kSolveProgressStart;
}

// The pose a fraction `t` of the way from key pose `a` to key pose `b` (world to camera): the
// turn by spherical interpolation, the centre on the line between the two.
tirn::Mat4 PoseBetween(const tirn::Mat4& a, const tirn::Mat4& b, double t) {
  const tirn::Mat3 ra = a.topLeftCorner<3, 3>(), rb = b.topLeftCorner<3, 3>();
  Eigen::Quaterniond qa(ra);
  const Eigen::Quaterniond qb(rb);
  if (qa.dot(qb) < 0.0) qa.coeffs() = -qa.coeffs();
  const tirn::Mat3 r = qa.slerp(t, qb).toRotationMatrix();
  const tirn::Vec3 ca = -ra.transpose() * a.topRightCorner<3, 1>();
  const tirn::Vec3 cb = -rb.transpose() * b.topRightCorner<3, 1>();
  tirn::Mat4 pose = tirn::Mat4::Identity();
  pose.topLeftCorner<3, 3>() = r;
  pose.topRightCorner<3, 1>() = -r * ((1.0 - t) * ca + t * cb);
  return pose;
}

// Frames between linked key frames (and after the last one) by a pose fit that starts from the
// key frame's pose and carries each result to the next frame. The runs of the key intervals are
// independent of each other and run on several threads: each holds back its lines and its outlier
// marks, which follow in frame order once all have ended, so that the result and the output do not
// depend on the number of threads. A fit thus leaves out the outliers its own run has marked, not
// those of the intervals before it.
//
// The plain carry fits each frame once, with kCarriedFitIterations (5) iterations from the pose
// of the frame before it, on every point the frame sees. This one differs in three ways:
// 1. More iterations: a fit that ends above half of what a posed frame may reach
//    (PosedFrameRmseLimitPx) goes on for kCarriedFitMoreIterations (20) more from where it
//    stopped; the better of the two fits stays. Where the motion turns or changes, the pose
//    carried from the frame before lies further off than 5 steps reach: a pan of 0.4 degrees a
//    frame left the ten frames after a key frame at 4 to 37 px, each a turn behind, and all of
//    them unposed.
// 2. A start between the key frames: a frame between two key frames whose fit is still above the
//    whole limit is fitted once more, 20 iterations from the pose between the two key poses at
//    its place in the interval (PoseBetween), with the outlier marks from before its first fit;
//    the better fit stays. A carried start can lie in another minimum that no number of steps
//    leaves; the key frames on both sides bracket the frame's true pose.
//    1 and 2 came and were measured together, on shots of the 300-shot solve sweep with their
//    tracks unchanged (frames posed before -> after): seed 61 53 -> 69 of 70, seed 97 135 -> 175
//    of 181, seed 146 166 -> 203 of 203, seed 77 38 -> 56-75 of 85. Both only fit again a frame
//    the 5 iterations left far from its tracks, so frames that carry well cost no more.
// 3. Points without parallax left out (TracksWithoutParallax, solve/point_parallax.h): the fits
//    leave out the points that the key frames seeing them place from one centre, while the other
//    observations are enough (EnoughLeftIn: at least 20, and at least half of the frame's); the
//    outlier marking still judges them. Such a point fits any frame at the centre its key frames
//    share. Seed 76 of the sweep, a pan that turns into a truck: 22 points seen only by the pan's
//    key frames sat at 0.000-0.02 degrees of parallax, 5 to 605 px off at the truck's true pose,
//    and held every frame after the pan at the pan's centre from every start (the frame before,
//    the pose between the keys, the next key's pose). Before: 136 of 138 frames posed, one frame
//    0.27 px from its tracks with its centre 1.26 % of the path off, a solve passed as right that
//    was wrong; after: 138 of 138 posed, centres 0.047 % off at most, rotations 0.009 degrees.
constexpr int32_t kCarriedFitIterations = 5;
constexpr int32_t kCarriedFitMoreIterations = 20;

void FitCarriedFrames(StructureMotion* model, const std::vector<int32_t>& linked,
                      double outlier_factor) {
  const size_t n = linked.size();
  const double limit_px = tirn::PosedFrameRmseLimitPx(*model);
  std::vector<std::string> lines(n);
  std::vector<tirn::HeldBackMarks> marks(n);
  const std::unordered_set<const MatchSet*> flat = tirn::TracksWithoutParallax(*model, linked);
  for (tirn::HeldBackMarks& held : marks) held.LeaveOut(&flat);
  tirn::ParallelFor(static_cast<int64_t>(n), 1, [&](int64_t begin, int64_t end) {
    for (int64_t p = begin; p < end; ++p) {
      const size_t at = static_cast<size_t>(p);
      const tirn::HeldBackText hold(lines[at]);
      const int32_t k = linked[at];
      const bool bracketed = at + 1 < n;
      const int32_t stop = bracketed ? linked[at + 1] : model->GetFrameCount();
      const tirn::Mat4 key_pose = model->GetFrame(k)->pose;
      const tirn::Mat4 next_key_pose = bracketed ? model->GetFrame(stop)->pose : key_pose;
      tirn::Mat4 working = key_pose;
      for (int32_t f = k + 1; f < stop; ++f) {
        const tirn::HeldBackMarks held_before = marks[at];
        double rmse = OptimizeFramePose(model, f, working, true, outlier_factor,
                                        kCarriedFitIterations, &marks[at]);
        // Fits frame f again from `start` with the marks `held`; keeps it when it fits better.
        auto try_from = [&](tirn::Mat4 start, tirn::HeldBackMarks held, int32_t iterations) {
          const double again =
              OptimizeFramePose(model, f, start, true, outlier_factor, iterations, &held);
          if (again < rmse) {
            working = start;
            marks[at] = std::move(held);
            rmse = again;
          } else {
            model->GetFrame(f)->pose = working;
          }
        };
        if (rmse > 0.5 * limit_px) try_from(working, marks[at], kCarriedFitMoreIterations);
        if (rmse > limit_px && bracketed && next_key_pose.allFinite()) {
          const double t = static_cast<double>(f - k) / static_cast<double>(stop - k);
          try_from(PoseBetween(key_pose, next_key_pose, t), held_before, kCarriedFitMoreIterations);
        }
      }
    }
  });
  for (size_t p = 0; p < n; ++p) {
    tirn::PrintHeldBackText(lines[p]);
    marks[p].Apply();
  }
}

// The order in which key frames enter the solve; empty, after a line, when it cannot start.
std::vector<int32_t> EntryOrder(StructureMotion* model, const std::vector<int32_t>& linked) {
  std::vector<int32_t> entry = linked;
  if (model->optimize_initial_frames) {
    if (SelectKeyFrames(model, entry) == 0) {
      tirn::RefuseSolve("No key-frame triple to start the solve from.\n");
      return {};
    }
  } else {
    entry = model->solve_key_frames;
    // No selection has run yet: the key frames enter in the order track linking picked them.
    if (entry.empty()) entry = linked;
  }
  if (entry.size() < 3) {
    tirn::RefuseSolve("The solve needs three key frames, %d given.\n", static_cast<int>(entry.size()));
    return {};
  }
  return entry;
}

bool StopRequested(StructureMotion* model) {
  if (model->KeepRunning()) return false;
  model->ResetSolution();
  std::printf("Stop Track!\n");
  tirn::NoteSolveRefusal("the solve was stopped");
  return true;
}

using FreeMoveStageClock = tirn::StageClock<tirn::FreeMoveStageSeconds>;

}  // namespace

namespace tirn {

void FaceSceneForward(StructureMotion* model, const std::vector<int32_t>& keys) {
  const DepthSigns signs = CountObservationsBehind(*model, keys);
  if (signs.behind <= signs.in_front) return;
  std::printf("%lld of %lld observations lie behind the key frames: the scene is mirrored to face "
              "them.\n",
              static_cast<long long>(signs.behind),
              static_cast<long long>(signs.in_front + signs.behind));
  model->TransformTrackPoints(tirn::Vec4(-1.0, -1.0, -1.0, 1.0).asDiagonal().toDenseMatrix());
  for (VideoFrame* frame : model->frames) frame->pose.block<3, 1>(0, 3) *= -1.0;
  model->UpdateInversePoses();
}



void ReportFrameFocalSpread(StructureMotion* model, const std::vector<int32_t>& keys) {
  double largest = 0.0;
  for (double spread : FrameFocalSpreads(model, keys)) largest = std::max(largest, spread);
  model->solved_focal_spread = largest;
  std::printf("The tracks fix the key frames' focal lengths to a relative spread of %.3g at "
              "most.\n",
              largest);
  if (!FocalDetermined(*model)) {
    std::printf("The pictures do not determine the focal lengths of the key frames (relative "
                "spread up to %.3g). Give the focal length and solve with it known.\n",
                largest);
  }
}

void MeasureKeyFrameFocalSpread(StructureMotion& model, const std::vector<int32_t>& keys) {
  model.solved_focal_spread = SharedFocalSpread(&model, keys);
  if (!FocalDetermined(model)) {
    std::printf("The pictures do not determine the focal length: the %.1f px found may be far off "
                "(relative spread %.3g). Give the focal length and solve with it known.\n",
                model.fx * model.focal_scale, model.solved_focal_spread);
  }
}

}  // namespace tirn

namespace {

double InitFromKeyTripleFocalConstantScanned(StructureMotion* model, int32_t k0, int32_t k1,
                                             int32_t k2);

// Iterations of the adjustment of every frame when the key frames leave the focal length open;
// it stops earlier once its steps settle.
constexpr int32_t kOpenFocalIterations = 50;

// The adjustment of every frame is tried only when the key frames' relative focal spread is at
// most this. Shots whose every frame fixed the focal length left the key frames at spreads of
// about 0.03; a camera that only trucks or pushes leaves them at 0.1 and far above (or at
// infinity), where no frame set fixes it and the adjustment of every frame would only double the
// solve's time.
constexpr double kMaxOpenFocalSpreadForAllFrames = 0.08;

// Outlier factor of every frame's tracks once all frames are adjusted: the initial triple's.
constexpr double kAllFramesOutlierFactor = 3.5;
// No track whose reprojection error exceeds this comes back, however large the frames' errors.
constexpr double kAllFramesRestoreCapPx = 10.0;

// The tracks that the adjustment of every frame starts from were marked by the steps before it,
// each against its own cameras and factor (the pose fits of the frames between key frames, the
// key frames' adjustments and settling at eight times their RMSE). Over every frame of a rendered
// forward walk that set held the focal length 1.3% off; marking each frame's tracks beyond 3.5
// times its RMSE alone moved it to 0.6%, and marking and restoring at that factor over every frame
// to 0.08%. So every frame's tracks beyond 3.5 times that frame's RMSE are marked, the outliers
// that fit within 3.5 times the frames' mean RMSE come back, and every frame is adjusted again
// when that changed a track. Once: a second round moved the walk's focal length by another 0.05%
// and costs a whole adjustment again (12 s on a walk of 240 frames).
void TightenAllFrameOutliers(StructureMotion* model, const std::vector<int32_t>& frames) {
  std::vector<VideoFrame*> posed;
  for (int32_t f : frames) posed.push_back(model->GetFrame(f));
  int32_t marked = 0;
  for (VideoFrame* frame : posed) {
    // A frame without points has no RMSE, and a threshold that is not a number marks nothing.
    marked += MarkOutlierTracksInFrame(frame, 1, 2,
                                       kAllFramesOutlierFactor * frame->ComputeReprojectionRMSE());
  }
  const int32_t restored =
      RestoreOutlierTracks(posed, frames, kAllFramesOutlierFactor, kAllFramesRestoreCapPx);
  if (marked == 0 && restored == 0) return;
  GlobalBundleAdjustFocalConstant(model, frames, false, kOpenFocalIterations);
  model->ApplyIntrinsicsToAllFrames();
}

// The focal length is held this much lower and higher to see whether the tracks fix it.
constexpr double kProfileFocalFactors[] = {0.8, 1.25};
// Smallest relative rise of the RMSE, with the focal length held off, that counts as the
// pictures fixing it. Cameras that only truck sideways rose by 1e-5 to 2e-5 (rendered, and
// simulated tracks with 0.01 px of noise); shots that fix it rose by 0.6% (a simulated walk that
// turns by a degree, 0.5 px of noise) to 30% (sixteen frames of a small rendered orbit).
constexpr double kMinProfileRmseRise = 0.001;
constexpr int32_t kProfileIterations = 20;

// True when every frame, adjusted again with the focal length held 20% lower or 25% higher,
// fits its tracks about as well as at the solved focal length. The spread is taken from the
// curvature at the solution, so it scales with the tracks' noise: a camera that only trucks, whose
// pictures look the same through every focal length, measured 0.019 over every frame with
// nearly noiseless tracks. Holding the focal length off and fitting again sees such a valley
// whatever the noise. `frames` lists the adjusted frames. The model is left as it was.
bool FocalProfileFlat(StructureMotion* model, const std::vector<int32_t>& frames) {
  const tirn::SolutionSnapshot solved(*model);
  const auto held_rmse = [&](double factor) {
    solved.Restore(model);
    model->ApplyIntrinsicsToAllFrames();
    model->ApplyIntrinsicsToFrames(frames, factor);
    return GlobalBundleAdjustFocalKnown(model, frames, false, kProfileIterations);
  };
  const double at_solution = held_rmse(1.0);
  bool flat = false;
  for (double factor : kProfileFocalFactors) {
    const double held = held_rmse(factor);
    std::printf("Focal length held at %.2f times: RMSE %.6g px against %.6g px.\n", factor, held,
                at_solution);
    if (!(held > at_solution * (1.0 + kMinProfileRmseRise))) flat = true;
  }
  solved.Restore(model);
  return flat;
}

// The key frames alone may leave the focal length open (a forward walk that turns by a degree
// between three keys) while every posed frame's tracks fix it, and three or four key frames that
// do fix it rest on so few pictures that their minimum lies up to 0.8% off (the kit's walk, at a
// spread of 0.019): all frames are adjusted with the focal length free, and the verdict is taken
// again over all of them. Not when every frame is a key frame: the same tracks, adjusted further,
// would only measure the same spread again, a little differently (the small sample of few,
// drifting tracks measured 0.034 and then 0.015).
// A long shot is adjusted through a bounded sample of its frames (the key frames among them) and
// its other frames are then posed against the adjusted points, so that the step costs the same
// whatever the shot's length and the per-frame fits grow linearly with it.
void AdjustFocalOverAllFrames(StructureMotion* model) {
  if (!(model->solved_focal_spread <= kMaxOpenFocalSpreadForAllFrames)) return;
  // When every frame is a key frame, the other frames add no tracks to the key frames' verdict.
  if (model->linked_key_frames.size() >= static_cast<size_t>(model->GetFrameCount())) return;
  const std::vector<int32_t> frames = tirn::AdjustedFrames(*model, model->linked_key_frames);
  GlobalBundleAdjustFocalConstant(model, frames, false, kOpenFocalIterations);
  model->ApplyIntrinsicsToAllFrames();
  TightenAllFrameOutliers(model, frames);
  const double key_spread = model->solved_focal_spread;
  const bool keys_fix_it = tirn::FocalDetermined(*model);
  model->solved_focal_spread = tirn::SharedFocalSpread(model, frames);
  // Where only every frame's spread says the focal length is fixed, it must also show.
  if (tirn::FocalDetermined(*model) && !keys_fix_it && FocalProfileFlat(model, frames)) {
    std::printf("Every frame's tracks fit as well with the focal length held 20%% lower or 25%% "
                "higher: the pictures do not fix it.\n");
    model->solved_focal_spread = key_spread;
  } else if (tirn::FocalDetermined(*model)) {
    std::printf("Every frame's tracks fix the focal length: %.1f px (relative spread %.3g).\n",
                model->fx * model->focal_scale, model->solved_focal_spread);
  }
  tirn::PoseFramesOutside(model, frames, tirn::BundleTunables().BundleOutlierFactor);
}

// Rounds of outlier tracks tried again against the adjusted key frames; a round in which no
// track comes back ends early.
constexpr int32_t kOutlierSettleRounds = 3;
// No track whose reprojection error over the key frames exceeds this comes back, however large
// the key frames' own error.
constexpr double kOutlierSettleCapPx = 10.0;
// Only a solve with at most this many key frames settles its outliers. With more, a few tracks
// do not move the focal length, and the tracks brought back cost accuracy: the sample and the
// orbit of the pipeline benchmark (nine and twelve key frames) turned 0.06 and 0.05 degrees worse.
constexpr size_t kMostKeyFramesToSettle = 4;

// A solve of so few key frames settles its outliers and takes its focal length from every frame.
bool FewKeyFrames(const std::vector<int32_t>& keys) {
  return keys.size() <= kMostKeyFramesToSettle;
}

// Starts of the initial triple that ended this far apart, with fits about as good, leave the
// focal length open in a shot whose every frame is one of three or four key frames.
constexpr double kMaxAgreeingStartsFocalRatio = 1.2;

// A shot of three or four frames, every one a key frame, is little more than its initial triple,
// and can settle in a minimum of its own that only its start leads to: three frames of the
// rendered sample started at 0.6 times the focal length stayed there (40% off, with a spread of
// 0.003, since the curvature at such a minimum is steep), while every other start measured 0.06
// to 0.08 and a 10% better fit. The focal starts of the initial triple show it: those that fit
// within 10% of the kept one ended at focal lengths from 169 to 662 px. Longer shots leave it to
// their later key frames and to every frame.
void KeepTheFocalOpenWhereTheStartsDisagree(StructureMotion* model,
                                            const std::vector<int32_t>& keys, double ratio) {
  if (!tirn::FocalDetermined(*model) || !FewKeyFrames(keys) ||
      keys.size() < static_cast<size_t>(model->GetFrameCount()) ||
      !(ratio > kMaxAgreeingStartsFocalRatio)) {
    return;
  }
  std::printf("The initial triple fits its tracks about as well from focal lengths %.2f times "
              "apart: the pictures do not determine the focal length, and the %.1f px found may be "
              "far off. Give the focal length and solve with it known.\n",
              ratio, model->fx * model->focal_scale);
  model->solved_focal_spread = std::numeric_limits<double>::infinity();
}

// The outliers marked on the way to the key frames' solution depend on the start focal length:
// the initial triple marks them from its reconstruction before any adjustment, at the start's
// focal length, and each adjustment from wherever it stopped. Over three or four key frames a few
// tracks more or less move the focal length by a third of a percent, so a forward walk ended
// 0.28% or 0.63% off depending on its start, each run at a minimum of its own tracks. The marked
// tracks are tried once more against the adjusted key frames, with the adjustment's own outlier
// factor, and the key frames adjusted again with those that fit, so that the tracks kept depend
// on the solution and not on the way to it.
void SettleKeyFrameOutliers(StructureMotion* model, const std::vector<int32_t>& keys) {
  if (!FewKeyFrames(keys)) return;
  std::vector<VideoFrame*> frames;
  for (int32_t k : keys) frames.push_back(model->GetFrame(k));
  for (int32_t round = 0; round < kOutlierSettleRounds; ++round) {
    const int32_t restored = RestoreOutlierTracks(
        frames, keys, tirn::BundleTunables().BundleOutlierFactor, kOutlierSettleCapPx);
    if (restored == 0) return;
    GlobalBundleAdjustFocalConstant(model, keys, false, kKeyFrameIterations);
  }
}

// Tries to place a key frame once more from other samples when the first placement ends far
// from its tracks.
constexpr int32_t kKeyFramePlacements = 2;

// Adds the key frame; a placement that does not fit its tracks (KeyFramePlacedOnItsTracks) is
// undone and tried again from other resection samples. False, after a line, when none fits: the
// reconstruction would be bent to a frame placed anywhere.
bool AddConfirmedKeyFrame(StructureMotion* model, const FreeMoveFocalModel& focal,
                          std::vector<int32_t>* solved, int32_t key, double floor_px) {
  const tirn::SolutionSnapshot before(*model);
  const std::vector<int32_t> keys_before = *solved;
  for (int32_t attempt = 1;; ++attempt) {
    focal.add_key_frame(model, solved, key, kKeyFrameIterations);
    if (tirn::KeyFramePlacedOnItsTracks(*model, key, keys_before, floor_px)) return true;
    const double error_px = tirn::KeyFramesRmsePx(*model, {key});
    if (attempt == kKeyFramePlacements) {
      tirn::RefuseSolve("Key frame %d reprojects its tracks with an RMSE of %.2f px after its "
                        "resection, while the tracks stray %.2f px: no camera placed from its "
                        "points fits them.\n",
                        key, error_px, floor_px);
      return false;
    }
    std::printf("Key frame %d reprojects its tracks with an RMSE of %.2f px after its "
                "resection, while the tracks stray %.2f px: it is placed again.\n",
                key, error_px, floor_px);
    before.Restore(model);
    *solved = keys_before;
  }
}

// One solve of the key frames from the model's seed; `placement_failed` says whether it ended on a
// key frame that no resection placed on its tracks, which other draws may place.
bool TrackFreeMoveFocalDrawn(StructureMotion* model, const FreeMoveFocalModel& focal,
                             tirn::FreeMoveStageSeconds* seconds, bool* placement_failed) {
  *placement_failed = false;
  using Stage = tirn::FreeMoveStageSeconds;
  tirn::StageClock<Stage> clock(seconds);
  if (focal.constant) {
    SetSolveProgress(model, 0.0);
  } else {
    std::printf("Intrinsic Known Camera Tracking!\n");
  }
  // With a solve seed the whole solve draws the same samples whatever ran before it in the
  // process, so a seeded solve repeats; the constant-focal solve reseeds after its start as well.
  if (model->solve_random_seed >= 0) tirn::SeedRand15(static_cast<uint32_t>(model->solve_random_seed));
  const std::vector<int32_t> linked = model->linked_key_frames;
  const std::vector<int32_t> entry = KeyFrameEntryOrder(model);
  clock.Lap(&Stage::selection);
  if (entry.empty()) return false;
  if (focal.constant) SetSolveProgress(model, kSolveProgressStart);

  const size_t n = entry.size();
  const double start_fx = model->fx, start_fy = model->fy, start_focal_scale = model->focal_scale;
  const bool solved_all = RunSolveSteps(model, [&] {
    model->ApplyIntrinsicsToAllFrames();
    // 1 unless the initial triple's focal starts ended apart with fits about as good.
    double triple_focal_ratio = 1.0;
    if (focal.constant) {
      triple_focal_ratio =
          InitFromKeyTripleFocalConstantScanned(model, entry[0], entry[1], entry[2]);
    } else {
      InitFromKeyTripleFocalKnown(model, entry[0], entry[1], entry[2], kInitialTripleIterations);
    }
    clock.Lap(&Stage::initial_triple);
    std::vector<int32_t> solved = {entry[0], entry[1], entry[2]};
    SetSolveProgress(model, KeyFrameProgress(2, n));
    if (focal.constant) {
      const int64_t seed = model->solve_random_seed;
      tirn::SeedRand15(seed >= 0 ? static_cast<uint32_t>(seed)
                                 : static_cast<uint32_t>(std::time(nullptr)));
    }
    const double floor_px = tirn::TrackNoiseFloorPx(*model, linked);
    for (size_t i = 3; i < n; ++i) {
      if (focal.constant && StopRequested(model)) return false;
      if (!AddConfirmedKeyFrame(model, focal, &solved, entry[i], floor_px)) {
        *placement_failed = true;
        // Leave nothing of the rejected cameras, their focal length included.
        model->fx = start_fx;
        model->fy = start_fy;
        model->focal_scale = start_focal_scale;
        model->ResetSolution();
        return false;
      }
      NormalizeSceneScale(model, solved);
      SetSolveProgress(model, KeyFrameProgress(i, n));
    }
    clock.Lap(&Stage::key_frames);
    focal.global_adjust(model, solved, false, kKeyFrameIterations);
    if (focal.constant) {
      SettleKeyFrameOutliers(model, solved);
      tirn::MeasureKeyFrameFocalSpread(*model, solved);
      KeepTheFocalOpenWhereTheStartsDisagree(model, solved, triple_focal_ratio);
      model->ApplyIntrinsicsToAllFrames();
    } else {
      SetSolveProgress(model, kSolveProgressFrames);
    }
    clock.Lap(&Stage::global_adjustment);
    tirn::ResectLeadingFrames(model, linked, focal.leading_resection_px, false);
    FitCarriedFrames(model, linked, focal.carried_fit_factor);
    clock.Lap(&Stage::frame_poses);
    if (focal.constant) {
      SetSolveProgress(model, kSolveProgressFrames);
      std::printf("To final bundle Adjust!");
      if (StopRequested(model)) return false;
    }
    if (model->full_adjustment) {
      focal.full_adjust(model, focal.constant ? model->full_adjust_iterations : 10);
    }
    if (focal.constant && (!tirn::FocalDetermined(*model) || FewKeyFrames(solved))) {
      AdjustFocalOverAllFrames(model);
    }
    clock.Lap(&Stage::full_adjustment);
    return true;
  });
  if (!solved_all) return false;
  tirn::FaceSceneForward(model, linked);
  SetSolveProgress(model, 1.0);
  return true;
}

// A key frame that no resection places on its tracks often fails on the samples drawn, not on the
// tracks: one walk's solve failed so from one seed in three. Such a solve is tried again from the
// draws of other seeds (RedrawSeeds) before it ends, the model's own seed kept.
bool TrackFreeMoveFocal(StructureMotion* model, const FreeMoveFocalModel& focal,
                        tirn::FreeMoveStageSeconds* seconds) {
  bool placement_failed = false;
  if (TrackFreeMoveFocalDrawn(model, focal, seconds, &placement_failed)) return true;
  const int64_t own = model->solve_random_seed;
  bool solved = false;
  for (const int64_t seed : tirn::RedrawSeeds(own)) {
    if (!placement_failed || StopRequested(model)) break;
    std::printf("The key frames are solved again from the draws of seed %lld.\n",
                static_cast<long long>(seed));
    model->solve_random_seed = seed;
    solved = TrackFreeMoveFocalDrawn(model, focal, seconds, &placement_failed);
    if (solved) break;
  }
  model->solve_random_seed = own;
  return solved;
}

// The triple from frame k2's pose relative to k0: the middle frame resected, the points of both
// halves triangulated, the triple adjusted when asked and each frame's outliers marked.
void CompleteKeyTriple(StructureMotion* model, int32_t k0, int32_t k1, int32_t k2,
                       int32_t iterations, bool adjust) {
  ResectFrame(model, k1, kInitialTripleResectionPx);
  TriangulateNewPoints(model, k0, k1, model->GetFrame(k0)->pose, model->GetFrame(k1)->pose);
  TriangulateNewPoints(model, k1, k2, model->GetFrame(k1)->pose, model->GetFrame(k2)->pose);
  if (adjust) GlobalBundleAdjustFocalKnown(model, {k0, k1, k2}, false, iterations);
  for (int32_t k : {k0, k1, k2}) {
    VideoFrame* frame = model->GetFrame(k);
    MarkOutlierTracksInFrame(frame, 1, 2,
                             kInitialTripleOutlierFactor * frame->ComputeReprojectionRMSE());
  }
}

// A triple whose frames reproject their tracks within this after its start fits well enough that
// no other two-view pose is tried.
constexpr double kPlanarRetryTripleRmsePx = 1.0;
// Another two-view pose replaces the epipolar one when the triple fits this much better from it.
constexpr double kPlanarRetryGain = 0.5;

void InitFromKeyTriple(StructureMotion* model, int32_t k0, int32_t k1, int32_t k2,
                       int32_t iterations, bool adjust) {
  const std::vector<int32_t> triple = {k0, k1, k2};
  const tirn::SolutionSnapshot unstarted(*model);
  InitTwoViewPose(model, k0, k2);
  CompleteKeyTriple(model, k0, k1, k2, iterations, adjust);
  double best_rmse = tirn::KeyFramesRmsePx(*model, triple);
  if (!(best_rmse > kPlanarRetryTripleRmsePx)) return;
  // The tracks of a plane fit the epipolar geometry of two relative poses equally well, and the
  // epipolar start may keep the one the middle frame cannot follow (a rendered ground plane left
  // the triple at 2.5 px and advised a zoom of 30 px). Each pose the plane's homography allows is
  // tried, and the one the whole triple fits clearly best goes on.
  const std::vector<tirn::Mat4> poses = PlanarTwoViewPoses(*model, k0, k2);
  if (poses.empty()) return;
  for (const tirn::Mat4& pose : poses) {
    const tirn::SolutionSnapshot kept(*model);
    unstarted.Restore(model);
    try {
      SetTwoViewPose(model, k0, k2, pose);
      CompleteKeyTriple(model, k0, k1, k2, iterations, adjust);
    } catch (const InsufficientPointsException&) {
      kept.Restore(model);
      continue;
    }
    const double rmse = tirn::KeyFramesRmsePx(*model, triple);
    if (rmse < kPlanarRetryGain * best_rmse) {
      tirn::PrintText("The initial triple fits its tracks at %.3f px from a start that a plane "
                      "explains, against %.3f px from its epipolar start.\n",
                      rmse, best_rmse);
      best_rmse = rmse;
      continue;
    }
    kept.Restore(model);
  }
}

// The initial triple of the focal-constant solve, reconstructed and adjusted (focal length
// free) from the start focal length and from others around it. From a start far from the true
// focal length the two-view and resection steps build a scene that no later adjustment can bend
// back (an orbit from 0.6 times the true focal length ends 4 px off), so the start is not taken
// on trust: the triple that fits its tracks clearly best starts the solve.
// Returns the ratio of the focal lengths the starts that fit about as well ended at.
double InitFromKeyTripleFocalConstantScanned(StructureMotion* model, int32_t k0, int32_t k1,
                                             int32_t k2) {
  const std::vector<int32_t> triple = {k0, k1, k2};
  model->ApplyIntrinsicsToAllFrames();
  const double focal_ratio = tirn::ReconstructFromBestFocalStart(
      model, triple, [](StructureMotion* trial) { trial->ApplyIntrinsicsToAllFrames(); },
      [&](StructureMotion* trial) {
        InitFromKeyTripleFocalConstant(trial, k0, k1, k2);
        GlobalBundleAdjustFocalConstant(trial, triple, false, kKeyFrameIterations);
      });
  model->ApplyIntrinsicsToAllFrames();
  return focal_ratio;
}

bool SolveFramePoses(StructureMotion* model, const FreeMoveFocalModel& focal) {
  const std::vector<int32_t> linked = model->linked_key_frames;
  if (linked.empty()) {
    std::printf("No key frames: the frames cannot be posed.\n");
    return false;
  }
  model->ApplyIntrinsicsToAllFrames();
  tirn::ResectLeadingFrames(model, linked, focal.leading_resection_px, true);
  FitCarriedFrames(model, linked, 20.0);
  model->UpdateInversePoses();
  return true;
}

double RefineWorstKeyFrame(StructureMotion* model, const FreeMoveFocalModel& focal) {
  std::vector<int32_t> keys = model->linked_key_frames;
  const int32_t worst = tirn::WorstKeyFrameAfterFirst(*model, keys);
  if (worst < 0) return 0.0;
  std::vector<int32_t> variables = {worst};
  return focal.accumulate(model, &keys, &variables, kKeyFrameIterations);
}

bool RefineAll(StructureMotion* model, int32_t count, const FreeMoveFocalModel& focal) {
  for (int32_t i = 0; i < count; ++i) {
    if (tirn::AdjustmentStopped(model, i, count)) return false;
    RefineWorstKeyFrame(model, focal);
  }
  if (tirn::AdjustmentStopped(model, count, count)) return false;
  return SolveFramePoses(model, focal);
}

}  // namespace

namespace tirn {

void ResectLeadingFrames(StructureMotion* model, const std::vector<int32_t>& linked,
                         double threshold_px, bool keep_going) {
  for (int32_t f = 0; f < linked.front(); ++f) {
    try {
      ResectFrame(model, f, threshold_px);
    } catch (const InsufficientPointsException&) {
      if (!keep_going) throw;
      std::printf("Frame %d sees too few points for a resection: it keeps its pose.\n", f);
    }
  }
}

bool AdjustmentStopped(StructureMotion* model, int32_t done, int32_t count) {
  if (!model->StopRequested()) return false;
  std::printf("Adjustment stopped after %d of %d key-frame refinements.\n", done, count);
  return true;
}

int32_t WorstKeyFrameAfterFirst(const StructureMotion& model, const std::vector<int32_t>& keys) {
  if (keys.size() < 2) {
    std::printf("The refinement needs two key frames, %d given.\n", static_cast<int>(keys.size()));
    return -1;
  }
  int32_t worst = keys[1];
  double largest = 0.0;
  for (size_t p = 1; p < keys.size(); ++p) {
    const double e = model.GetFrame(keys[p])->ComputeReprojectionRMSE();
    if (e > largest) {
      largest = e;
      worst = keys[p];
    }
  }
  return worst;
}

}  // namespace tirn

bool RunSolveSteps(StructureMotion* model, const std::function<bool()>& steps) {
  try {
    if (!steps()) return false;
    model->AlignWorldToFrame(0);
    model->UpdateInversePoses();
    return true;
  } catch (const InsufficientPointsException&) {
    std::printf("Insufficient error!\n");
    tirn::NoteSolveRefusal(tirn::kTooFewPointsRefusal);
    model->UpdateInversePoses();
    return false;
  }
}

std::vector<int32_t> KeyFrameEntryOrder(StructureMotion* model) {
  const std::vector<int32_t> linked = model->linked_key_frames;
  std::vector<int32_t> entry;
  try {
    model->ResetSolution();
    entry = EntryOrder(model, linked);
  } catch (const InsufficientPointsException&) {
    // The selection scores a triple without enough points as 0; nothing else there throws, but
    // a solve must never end the process.
    std::printf("Insufficient error!\n");
    tirn::NoteSolveRefusal(tirn::kTooFewPointsRefusal);
    entry.clear();
  }
  model->ResetSolution();
  return entry;
}

bool TrackFocalKnown(StructureMotion* model, tirn::FreeMoveStageSeconds* seconds) {
  return TrackFreeMoveFocal(model, kFocalKnownModel, seconds);
}

bool TrackFocalConstant(StructureMotion* model, tirn::FreeMoveStageSeconds* seconds) {
  return TrackFreeMoveFocal(model, kFocalConstantModel, seconds);
}

void InitFromKeyTripleFocalKnown(StructureMotion* model, int32_t k0, int32_t k1, int32_t k2,
                                 int32_t iterations) {
  InitFromKeyTriple(model, k0, k1, k2, iterations, true);
}

void InitFromKeyTripleFocalConstant(StructureMotion* model, int32_t k0, int32_t k1, int32_t k2) {
  InitFromKeyTriple(model, k0, k1, k2, 0, false);
}

bool SolveFramePosesFocalKnown(StructureMotion* model) {
  return SolveFramePoses(model, kFocalKnownModel);
}

bool SolveFramePosesFocalConstant(StructureMotion* model) {
  return SolveFramePoses(model, kFocalConstantModel);
}

double RefineWorstKeyFrameFocalKnown(StructureMotion* model) {
  return RefineWorstKeyFrame(model, kFocalKnownModel);
}

double RefineWorstKeyFrameFocalConstant(StructureMotion* model) {
  return RefineWorstKeyFrame(model, kFocalConstantModel);
}

bool RefineAllFocalKnown(StructureMotion* model, int32_t count) {
  return RefineAll(model, count, kFocalKnownModel);
}

bool RefineAllFocalConstant(StructureMotion* model, int32_t count) {
  return RefineAll(model, count, kFocalConstantModel);
}
