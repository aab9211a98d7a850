// The free-move solve of a camera with a varying focal length.
#include "solve/focal_variable_solve.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <optional>
#include <unordered_set>
#include <vector>

#include "bundle/accumulation_scheduler.h"
#include "bundle/focal_spread.h"
#include "bundle/global_adjustment.h"
#include "bundle/key_frame_addition.h"
#include "estimation/insufficient_points.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_progress.h"
#include "model/video_frame.h"
#include "pose/pose_focal_fit.h"
#include "pose/reprojection_outliers.h"
#include "selfcalib/self_calibration_free_move.h"
#include "solve/camera_tracker.h"
#include "solve/focal_smoothing.h"
#include "solve/freemove_solve.h"
#include "solve/key_frame_selection.h"
#include "solve/motion_checks.h"
#include "solve/point_parallax.h"
#include "solve/solution_snapshot.h"
#include "solve/projective_reconstruction.h"
#include "solve/stage_clock.h"

namespace {

constexpr double kZoomProgressStart = 0.1;
constexpr double kZoomProgressSpan = 0.8;
constexpr double kZoomProgressFrames = 0.9;
constexpr int32_t kZoomCalibratedAdjustIterations = 30;
constexpr int32_t kZoomKeyFrameIterations = 20;
constexpr double kZoomKeyFrameOutlierFactor = 4.0;
constexpr double kZoomLeadingResectionPx = 3.0;
constexpr int32_t kZoomCarriedFitOutlierFactor = 4;
constexpr int32_t kZoomSolveCarriedFitIterations = 5;
constexpr int32_t kZoomRefitCarriedFitIterations = 10;
constexpr int32_t kZoomRefineIterations = 30;
constexpr int32_t kZoomUpgradeAdjustPassesMax = 6;
constexpr double kZoomUpgradeAdjustGain = 0.99;

void SetZoomProgress(StructureMotion* model, double fraction) {
  if (model->progress) model->progress->SetPos(fraction);
}

// Every frame from each linked key frame up to the next (the last one: up to the end of the
// sequence) starts from the focal scale and pose of the frame before it, so the focal length is
// carried forward frame by frame through a gap, and is fitted with its own focal scale.
// The plain carry fits each frame on every point it sees. Here the fits leave out the points that
// the key frames seeing them place from one centre (TracksWithoutParallax), as long as the other
// observations number at least 20 and at least half of the frame's (EnoughLeftIn); the outlier
// marking still judges them. Such a point's depth is a guess that fits its key frames' centre and
// no other, so it pulls a frame that has moved on back to that centre. Seed 66 of the 300-shot
// solve sweep with a varying focal length, a truck then a pan: before, 101 of 123 frames posed
// with centres up to 2.55 % of the path off; after, 123 of 123 with centres 0.24 % off at most
// and rotations 0.017 degrees. The half rule came from seed 266 (a dolly, a walk and a pan):
// left out while 20 others remained, the frames at the end of its pan were fitted on the few
// points with parallax and their centres drifted by up to 45 % of the path; with it, right again.
void FitFramesFocalVariable(StructureMotion* model, const std::vector<int32_t>& linked,
                            int32_t iterations) {
  const std::unordered_set<const MatchSet*> flat = tirn::TracksWithoutParallax(*model, linked);
  for (size_t p = 0; p < linked.size(); ++p) {
    const int32_t end = p + 1 < linked.size() ? linked[p + 1] : model->GetFrameCount();
    for (int32_t k = linked[p] + 1; k < end; ++k) {
      const VideoFrame* previous = model->GetFrame(k - 1);
      VideoFrame* frame = model->GetFrame(k);
      frame->focal_scale = previous->focal_scale;
      frame->UpdateNormalizedCoordinates();
      tirn::Mat4 pose = previous->pose;
      OptimizeFramePoseFocal(model, k, pose, false, true, kZoomCarriedFitOutlierFactor,
                             iterations, &flat);
    }
  }
}

// The solve's start position in the linked key list: the middle of the best triple, or 1 (the
// first three key frames); 0 when the selection finds no triple.
int32_t ZoomStartPosition(StructureMotion* model, std::vector<int32_t>* entry_order) {
  if (!model->optimize_initial_frames) return 1;
  const int32_t s = SelectKeyFrames(model, *entry_order);
  if (s == 0) tirn::RefuseSolve("No key-frame triple to start the solve from.\n");
  return s;
}

// A failure while the model holds projective cameras: they are no poses, so nothing is kept.
bool FailProjectiveStage(StructureMotion* model) {
  model->ResetSolution();
  return false;
}

// The absolute dual quadric cannot tell a scene from its point reflection through the first
// camera: both explain every picture alike, but in the reflection the points lie behind the
// cameras. Counts the depths of the key frames' points and, when most are negative, reflects
// the scene (every translation and point times -1), which turns every depth positive.
void PutSceneInFrontOfKeyFrames(StructureMotion* model, const std::vector<int32_t>& keys) {
  const tirn::DepthSigns signs = tirn::CountObservationsBehind(*model, keys);
  if (signs.behind <= signs.in_front) return;
  std::printf("The metric upgrade put %lld of %lld points behind the key frames: the scene is "
              "reflected through the first camera.\n",
              static_cast<long long>(signs.behind),
              static_cast<long long>(signs.behind + signs.in_front));
  model->ScaleScene(-1.0);
}

// Adjusts the key frames in passes of `iterations` while a pass still lowers the RMSE by more
// than 1%: a valley of focal lengths that the pictures barely fix is long, and one pass stops
// half-way down it.
void AdjustKeyFramesUntilSettled(StructureMotion* model, const std::vector<int32_t>& keys,
                                 bool restore, int32_t iterations) {
  double rmse = GlobalBundleAdjustFocalVariable(model, keys, restore, iterations);
  for (int32_t pass = 1; pass < kZoomUpgradeAdjustPassesMax; ++pass) {
    const double next = GlobalBundleAdjustFocalVariable(model, keys, restore, iterations);
    if (!(next < kZoomUpgradeAdjustGain * rmse)) break;
    rmse = next;
  }
}

// The key frames' adjustment right after the metric upgrade. The upgrade leans on the model's
// focal length, so from a start far from the true one it can land far off (twice the true focal
// length from the default start), and one adjustment of 30 iterations then stops half-way down
// a long valley with every focal length a few percent off.
void AdjustUpgradedKeyFrames(StructureMotion* model, const std::vector<int32_t>& keys) {
  AdjustKeyFramesUntilSettled(model, keys, true, kZoomCalibratedAdjustIterations);
}

// The key frames' projective cameras as they are with image coordinates divided by c: D P G^-1,
// D = diag(1/c, 1/c, 1), G = diag(1/c, 1/c, 1, 1), so that the first stays [I | 0].
tirn::Mat4 RenormalisedCamera(const tirn::Mat4& camera, double c) {
  const tirn::Mat4 image = tirn::Vec4(1.0 / c, 1.0 / c, 1.0, 1.0).asDiagonal();
  const tirn::Mat4 space_inverse = tirn::Vec4(c, c, 1.0, 1.0).asDiagonal();
  tirn::Mat4 result = image * camera * space_inverse;
  result.row(3) = camera.row(3);
  return result;
}

// Carries the projective reconstruction of the key frames over to image coordinates normalised
// by c times the model's focal length: the same reconstruction, seen by a self-calibration that
// starts from that focal length.
void RenormaliseProjective(StructureMotion* model, const std::vector<int32_t>& keys, double c) {
  for (size_t i = 1; i < keys.size(); ++i) {
    VideoFrame* frame = model->GetFrame(keys[i]);
    frame->pose = RenormalisedCamera(frame->pose, c);
  }
  model->TransformTrackPoints(tirn::Vec4(1.0 / c, 1.0 / c, 1.0, 1.0).asDiagonal().toDenseMatrix());
  model->ApplyIntrinsicsToAllFrames();
  model->fx *= c;
  model->fy *= c;
  model->ApplyIntrinsicsToAllFrames();
}

// The self-calibration holds the focal length near the one the image coordinates are
// normalised with (its focal terms keep the image of the quadric near the identity), and the
// adjustments after it climb from too short a focal length no better than the constant-focal
// ones (a zoom solved from 0.6 times its true focal length ends 50% off, from 1.1 to 2 times it
// lands on it). The upgrade and its adjustment run from the start focal length and from longer
// ones; the key frames that fit their tracks clearly best go on. False when no start gives a
// metric camera.
constexpr double kUpgradeFocalFactors[] = {1.0, 1.6, 2.5};
constexpr double kUpgradeFocalGain = 0.9;

bool UpgradeFromBestStart(StructureMotion* model, const std::vector<int32_t>& keys,
                          const tirn::MetricUpgrade& upgrade) {
  const tirn::SolutionSnapshot projective(*model);
  std::optional<tirn::SolutionSnapshot> chosen;
  double start_error = 0.0, chosen_error = 0.0, chosen_focal = 0.0;
  const double start = model->fx * model->focal_scale;
  for (double factor : kUpgradeFocalFactors) {
    projective.Restore(model);
    if (factor != 1.0) RenormaliseProjective(model, keys, factor);
    try {
      if (!upgrade(model, keys)) continue;
      PutSceneInFrontOfKeyFrames(model, keys);
      AdjustUpgradedKeyFrames(model, keys);
    } catch (const InsufficientPointsException&) {
      std::printf("Insufficient error!\n");
      continue;
    }
    const double error = tirn::MedianReprojectionErrorPx(*model, keys);
    if (!chosen) start_error = error;
    if (!chosen || (error < kUpgradeFocalGain * start_error && error < chosen_error)) {
      chosen.emplace(*model);
      chosen_error = error;
      chosen_focal = start * factor;
    }
  }
  if (!chosen) return false;
  chosen->Restore(model);
  if (chosen_focal != start) {
    std::printf("The self-calibration fits the key frames best from a focal length of %.1f px "
                "(median error %.3f px, %.3f px from the start %.1f px).\n",
                chosen_focal, chosen_error, start_error, start);
  }
  return true;
}

bool AddLeftOutKeyFrames(StructureMotion* model, const std::vector<int32_t>& entry_order,
                         std::vector<int32_t>* reconstructed) {
  const size_t n = entry_order.size();
  for (size_t i = reconstructed->size(); i < n; ++i) {
    if (!model->KeepRunning()) {
      model->ResetSolution();
      std::printf("Stop Track!\n");
      tirn::NoteSolveRefusal("the solve was stopped");
      return false;
    }
    AddKeyFrameFocalVariable(model, reconstructed, entry_order[i], kZoomKeyFrameIterations);
    for (int32_t k : *reconstructed) {
      ReportAndMarkFrameOutliers(model->GetFrame(k), 1, 2, kZoomKeyFrameOutlierFactor);
    }
    NormalizeSceneScale(model, *reconstructed);
    SetZoomProgress(model, kZoomProgressStart +
                               kZoomProgressSpan * static_cast<double>(i + 1) /
                                   static_cast<double>(n));
  }
  return true;
}

}  // namespace

bool TrackFocalVariable(StructureMotion* model, tirn::FocalVariableStageSeconds* seconds) {
  return TrackFocalVariableProjective(model, seconds);
}

bool TrackFocalVariableProjective(StructureMotion* model,
                                  tirn::FocalVariableStageSeconds* seconds) {
  return tirn::TrackFocalVariableWithUpgrade(model, seconds, SelfCalibration_FreeMove::Calibrate);
}

bool tirn::TrackFocalVariableWithUpgrade(StructureMotion* model,
                                         FocalVariableStageSeconds* seconds,
                                         const MetricUpgrade& upgrade) {
  using Stage = tirn::FocalVariableStageSeconds;
  tirn::StageClock<Stage> clock(seconds);
  model->ResetSolution();
  SetZoomProgress(model, 0.0);
  const std::vector<int32_t> linked = model->linked_key_frames;
  if (linked.size() < 3) {
    tirn::RefuseSolve("The solve needs three key frames, %d given.\n", static_cast<int>(linked.size()));
    return false;
  }
  std::vector<int32_t> entry_order = linked;
  std::vector<int32_t> reconstructed;
  try {
    const int32_t s = ZoomStartPosition(model, &entry_order);
    model->ResetSolution();
    if (s == 0) return false;
    SetZoomProgress(model, kZoomProgressStart);
    if (!ReconstructKeyFramesProjective(model, linked, s, &reconstructed, &entry_order)) {
      return FailProjectiveStage(model);
    }
  } catch (const InsufficientPointsException&) {
    std::printf("Insufficient error!\n");
    tirn::NoteSolveRefusal(tirn::kTooFewPointsRefusal);
    return FailProjectiveStage(model);
  }
  clock.Lap(&Stage::projective_reconstruction);

  try {
    if (!UpgradeFromBestStart(model, reconstructed, upgrade)) {
      tirn::RefuseSolve("The self-calibration found no metric camera: the solve stops.\n");
      return FailProjectiveStage(model);
    }
    clock.Lap(&Stage::self_calibration);
    if (!AddLeftOutKeyFrames(model, entry_order, &reconstructed)) return false;
    clock.Lap(&Stage::key_frames);
    // All key frames together settle as slowly: one pass of 20 iterations left a zooming walk's
    // cameras turned 1.8 degrees off (0.3 once settled) and a zooming dolly's centres 1.03% of
    // the path off (0.96%).
    AdjustKeyFramesUntilSettled(model, entry_order, false, kZoomKeyFrameIterations);
    tirn::ReportFrameFocalSpread(model, entry_order);
    SetZoomProgress(model, kZoomProgressFrames);
    clock.Lap(&Stage::global_adjustment);
    tirn::ResectLeadingFrames(model, linked, kZoomLeadingResectionPx, false);
    FitFramesFocalVariable(model, linked, kZoomSolveCarriedFitIterations);
    clock.Lap(&Stage::frame_fits);
    if (model->smoothness_constraint) {
      SmoothFramePosesFocalVariable(model, 0, model->GetFrameCount() - 1);
    }
    if (model->full_adjustment) FullBundleAdjustFocalVariable(model, 1);
    clock.Lap(&Stage::final_adjustments);
    model->AlignWorldToFrame(0);
  } catch (const InsufficientPointsException&) {
    std::printf("Insufficient error!\n");
    tirn::NoteSolveRefusal(tirn::kTooFewPointsRefusal);
    model->UpdateInversePoses();
    return false;
  }
  SetZoomProgress(model, 1.0);
  return true;
}

bool SolveFramePosesFocalVariable(StructureMotion* model) {
  const std::vector<int32_t> linked = model->linked_key_frames;
  if (linked.empty()) {
    std::printf("No key frames: the frames cannot be posed.\n");
    return false;
  }
  tirn::ResectLeadingFrames(model, linked, kZoomLeadingResectionPx, true);
  FitFramesFocalVariable(model, linked, kZoomRefitCarriedFitIterations);
  SmoothFramePosesFocalVariable(model, 0, model->GetFrameCount() - 1);
  model->UpdateInversePoses();
  return true;
}

double RefineWorstKeyFrameFocalVariable(StructureMotion* model) {
  std::vector<int32_t> keys = model->linked_key_frames;
  const int32_t worst = tirn::WorstKeyFrameAfterFirst(*model, keys);
  if (worst < 0) return 0.0;
  std::vector<int32_t> variables = {worst};
  return AccumulationBundleAdjustFocalVariable(model, &keys, &variables, kZoomRefineIterations);
}

bool RefineAllFocalVariable(StructureMotion* model, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    if (tirn::AdjustmentStopped(model, i, count)) return false;
    RefineWorstKeyFrameFocalVariable(model);
  }
  if (tirn::AdjustmentStopped(model, count, count)) return false;
  return SolveFramePosesFocalVariable(model);
}
