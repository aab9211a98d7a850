// The entry point of the camera solve and the scene-scale normalisation.
#include "solve/camera_tracker.h"

#include "solve/position_constant_solve.h"

#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "base/timing.h"
#include "base/vformat.h"
#include "model/posed_frames.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "solve/motion_checks.h"
#include "solve/position_constant_solve.h"
#include "solve/solution_snapshot.h"
#include "solve/unposed_frames.h"

namespace {

// Depth the scene is scaled to after a free-move solve: the median Z seen from frame 0.
constexpr double kSolvedMedianDepth = 300.0;

std::mutex g_refusal_mutex;
std::string g_last_refusal;

bool RunSolve(const tirn::SolveEntryPoints::Solve& solve, StructureMotion* model,
              const char* name) {
  if (!solve) {
    tirn::RefuseSolve("No %s solve is installed.\n", name);
    return false;
  }
  return solve(model);
}

// s = Sf / St, the factor that makes the listed cameras' summed distance from the origin equal
// to the sum of their frame numbers; 0 when the scene needs no rescale or cannot have one.
double SceneScaleFactor(const StructureMotion& model, const std::vector<int32_t>& keys) {
  double distance_sum = 0.0, frame_sum = 0.0;
  for (int32_t k : keys) {
    const VideoFrame* frame = model.GetFrame(k);
    if (!frame) continue;
    distance_sum += frame->GetTranslation().norm();
    frame_sum += static_cast<double>(k);
  }
  const double s = 1.0 / (distance_sum / frame_sum);
  // Cameras all at the origin give infinity and frame 0 alone gives 0: scaling by either would
  // wipe out the scene, so only a finite positive factor may rescale it.
  if (!std::isfinite(s) || !(s > 0.0)) return 0.0;
  return (s < 0.01 || s > 100.0) ? s : 0.0;
}

}  // namespace

namespace tirn {

void InstallCameraTracker(SolveEntryPoints entry_points) {
  SetCameraSolverFactory([entry_points]() -> std::unique_ptr<CameraSolver> {
    // The model sets CameraSolver::model right after construction.
    return std::make_unique<CameraTracker>(nullptr, entry_points);
  });
}

void RefuseSolve(const char* format, ...) {
  va_list args;
  va_start(args, format);
  std::string line = tirn::VFormatC(format, args);
  va_end(args);
  std::fwrite(line.data(), 1, line.size(), stdout);
  while (!line.empty() && line.back() == '\n') line.pop_back();
  NoteSolveRefusal(line);
}

void NoteSolveRefusal(const std::string& reason) {
  const std::lock_guard<std::mutex> lock(g_refusal_mutex);
  g_last_refusal = reason;
}

std::string LastSolveRefusal() {
  const std::lock_guard<std::mutex> lock(g_refusal_mutex);
  return g_last_refusal;
}

void ClearSolveRefusal() { NoteSolveRefusal(""); }

}  // namespace tirn

CameraTracker::CameraTracker(StructureMotion* owner, tirn::SolveEntryPoints entry_points)
    : entry_points_(std::move(entry_points)) {
  model = owner;
}

bool CameraTracker::Track() {
  const double start = tirn::WallClockSeconds();
  PrepareForSolve();
  const StartIntrinsics intrinsics(*model);
  bool result = false;
  if (model->motion_type == ROTATION_ONLY) {
    result = RunSolve(entry_points_.track_rotate_camera, model, "rotating-camera");
    // A stopped run is not advised: the advice solves copies, and the user asked it to end.
    if (!result && model->KeepRunning()) {
      tirn::AdviseMovingCameraAfterFailedTurn(*model, entry_points_);
    }
  } else if (model->motion_type == FREE_MOVE) {
    result = TrackFreeMove();
  }
  if (result) result = Judged(intrinsics);
  tirn::FinishSolve(model, result);
  std::printf("\nTrack Camera Time:%f seconds\n", tirn::WallClockSeconds() - start);
  return result;
}

void CameraTracker::PrepareForSolve() {
  tirn::ClearSolveRefusal();
  // The marks of an earlier solve say nothing about the cameras this one finds.
  tirn::MarkFramesUnposed(model, {});
  model->solved_focal_spread = 0.0;
  model->projective_key_rmse_px = std::numeric_limits<double>::quiet_NaN();
  if (model->linked_key_frames.empty()) model->SelectKeyFrames();
  model->RebuildManualFeatures();
  if (model->focal_estimated == 1) model->SetDefaultIntrinsics();
}

bool CameraTracker::TrackFreeMove() {
  // Pictures of a camera that only turns hold no parallax: a freely moving solve of them invents
  // a translation and a focal length to go with it. With fewer than three key frames no solve,
  // moving or turning, can start: the solve below says so rather than advising another motion.
  if (tirn::RefuseTurnOfMovingCamera(*model, entry_points_)) return false;
  bool result = false;
  switch (model->camera_model) {
    case tirn::kCameraAllKnown:
      result = TrackFocalKnown();
      break;
    case tirn::kCameraFocalConstant:
      result = TrackFocalConstant();
      break;
    case tirn::kCameraFocalVariable:
      result = RunSolve(entry_points_.track_focal_variable, model, "focal-variable");
      break;
    default:
      tirn::RefuseSolve("Unsupport Type!\n");
      return false;
  }
  // The model refuses a median it cannot take (frame 0 sees no point) and says so; the solve's
  // own result stands either way.
  if (result) model->NormalizeMedianDepth(kSolvedMedianDepth);
  return result;
}

bool CameraTracker::TrackRotation() {
  return RunSolve(entry_points_.track_rotate_camera, model, "rotating-camera");
}

bool CameraTracker::TrackFocalKnown() {
  return RunSolve(entry_points_.track_focal_known, model, "focal-known");
}

bool CameraTracker::TrackFocalConstant() {
  return RunSolve(entry_points_.track_focal_constant, model, "focal-constant");
}

bool CameraTracker::TrackFocalVariableDirect() {
  const StartIntrinsics intrinsics(*model);
  if (tirn::RefuseTurnOfMovingCamera(*model, entry_points_)) return tirn::FinishSolve(model, false);
  if (!RunSolve(entry_points_.track_focal_variable_direct, model, "direct focal-variable")) {
    return tirn::FinishSolve(model, false);
  }
  const bool judged = Judged(intrinsics);
  const bool taken = tirn::TakeUsualRouteWhereItFitsClearlyBetter(model, entry_points_, judged);
  return tirn::FinishSolve(model, judged || taken);
}

bool CameraTracker::TrackPositionConstant() {
  tirn::ClearSolveRefusal();
  const StartIntrinsics intrinsics(*model);
  if (!TrackPositionConstantCamera(model, [this](StructureMotion*) { return TrackRotation(); })) {
    return false;
  }
  // The camera turns about the known position whatever motion the project names.
  const int32_t motion = model->motion_type;
  model->motion_type = ROTATION_ONLY;
  const bool kept = Judged(intrinsics);
  model->motion_type = motion;
  if (!kept) tirn::FinishSolve(model, false);
  return kept;
}

CameraTracker::StartIntrinsics::StartIntrinsics(const StructureMotion& model)
    : fx(model.fx), fy(model.fy), focal_scale(model.focal_scale) {}

bool CameraTracker::Judged(const StartIntrinsics& start) {
  if (!entry_points_.judge) {
    tirn::RefuseSolve("No verdict on the cameras is installed: the solve is not kept.\n");
  } else if (entry_points_.judge(model) != tirn::SolveOutcome::kRefused) {
    return true;
  }
  // Leave nothing of the rejected cameras, their focal length included.
  model->fx = start.fx;
  model->fy = start.fy;
  model->focal_scale = start.focal_scale;
  model->ResetSolution();
  return false;
}

bool CameraTracker::RefineAll() {
  if (model->linked_key_frames.empty()) model->SelectKeyFrames();
  // The refined cameras face the same verdict as the solve's; refused, the solve's stay.
  const tirn::SolutionSnapshot solved(*model);
  const double solved_spread = model->solved_focal_spread;
  std::vector<int32_t> solved_unposed;
  for (int32_t f = 0; f < model->GetFrameCount(); ++f) {
    if (!tirn::IsFramePosed(*model->GetFrame(f))) solved_unposed.push_back(f);
  }
  const int32_t iterations = model->full_adjust_iterations;
  const tirn::SolveEntryPoints::Refine* refine = nullptr;
  switch (model->camera_model) {
    case tirn::kCameraAllKnown:
      refine = &entry_points_.refine_all_focal_known;
      break;
    case tirn::kCameraFocalConstant:
      refine = &entry_points_.refine_all_focal_constant;
      break;
    case tirn::kCameraFocalVariable:
      refine = &entry_points_.refine_all_focal_variable;
      break;
    default:
      break;
  }
  if (refine && *refine) {
    (*refine)(model, iterations);
  } else if (refine) {
    std::printf("No camera refinement is installed.\n");
  }
  model->UpdateInversePoses();
  tirn::FinishSolve(model, true);
  if (!entry_points_.judge || entry_points_.judge(model) != tirn::SolveOutcome::kRefused) return true;
  std::printf("The refinement is not kept: the cameras are as the solve left them.\n");
  solved.Restore(model);
  model->UpdateInversePoses();
  model->solved_focal_spread = solved_spread;
  tirn::MarkFramesUnposed(model, solved_unposed);
  return false;
}

bool CameraTracker::SolveFramePosesFocalKnown() {
  return tirn::FinishSolve(
      model, RunSolve(entry_points_.solve_frame_poses_focal_known, model, "focal-known frame pose"));
}

bool CameraTracker::SolveFramePosesFocalConstant() {
  return tirn::FinishSolve(model, RunSolve(entry_points_.solve_frame_poses_focal_constant, model,
                                           "focal-constant frame pose"));
}

bool CameraTracker::SolveFramePosesFocalVariable() {
  return tirn::FinishSolve(model, RunSolve(entry_points_.solve_frame_poses_focal_variable, model,
                                           "focal-variable frame pose"));
}

void NormalizeSceneScale(StructureMotion* model, const std::vector<int32_t>& keys) {
  const double s = SceneScaleFactor(*model, keys);
  if (s == 0.0) return;
  model->ScaleSceneForFrames(keys, s);
  std::printf("scale=%f\n", s);
}

void NormalizeSceneScaleAll(StructureMotion* model, const std::vector<int32_t>& keys) {
  const double s = SceneScaleFactor(*model, keys);
  if (s == 0.0) return;
  model->ScaleScene(s);
  std::printf("scale=%f\n", s);
}
