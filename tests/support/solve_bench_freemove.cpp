// tirn-solve-bench step of the free-move solve: the whole solve from kit tracks (noise and
// outlier tracks as asked), key frames chosen by track linking, scored like tirn-eval scores a
// solved camera file.
#include <cmath>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "solve/freemove_solve.h"
#include "solve/motion_checks.h"
#include "solve/solve_services.h"
#include "support/evaluation.h"
#include "support/solve_bench.h"
#include "tracking/tracking_services.h"

namespace tirn::kit {

namespace {

double FreeMoveReprojectionRmse(const CameraMotion& model) {
  double sum = 0.0;
  long count = 0;
  for (const VideoFrame* frame : model.frames) {
    for (const FeaturePoint& feature : frame->features) {
      if (!feature.track || !feature.track->HasPoint()) continue;
      const double e = frame->ComputeReprojectionError(feature);
      sum += e * e;
      ++count;
    }
  }
  return count > 0 ? std::sqrt(sum / static_cast<double>(count)) : NAN;
}

}  // namespace

// --known 1 solves with the true focal length (camera model 0x1111), otherwise one unknown focal
// length (0x1112) from --start-focal (default: the model's 1.586 x width). --selection 0 keeps the
// linked order of the key frames; --full-adjust 1 adds the adjustment of every frame.
bool RunFreeMoveStep(const SolveBenchOptions& options, SolveBenchResult* result,
                     std::string* error) {
  double known = 0.0, start_focal = 0.0, selection = 1.0, full_adjust = 0.0;
  if (!options.Number("known", 0.0, &known, error) ||
      !options.Number("start-focal", 0.0, &start_focal, error) ||
      !options.Number("selection", 1.0, &selection, error) ||
      !options.Number("full-adjust", 0.0, &full_adjust, error)) {
    return false;
  }
  InstallTrackingServices();
  InstallSolveServices();
  SolveBenchScene scene;
  ModelOptions model_options;
  model_options.true_intrinsics = known != 0.0;
  if (!BuildSolveBenchScene(options, model_options, &scene, error)) return false;
  CameraMotion& model = *scene.model;
  model.camera_model = known != 0.0 ? kCameraAllKnown : kCameraFocalConstant;
  model.focal_estimated = known != 0.0 || start_focal > 0.0 ? 0 : 1;
  if (start_focal > 0.0) model.fx = model.fy = start_focal;
  model.optimize_initial_frames = selection != 0.0;
  model.full_adjustment = full_adjust != 0.0;
  model.solve_random_seed = static_cast<int64_t>(options.seed);
  if (!model.SelectKeyFrames()) {
    result->message = "track linking picked no key frames";
    return true;
  }

  const double start = SolveBenchClock();
  result->success = model.SolveCamera();
  result->seconds = SolveBenchClock() - start;
  const std::vector<int32_t> posed = PosedFrames(model);
  result->frames_posed = static_cast<int>(posed.size());
  result->reproj_rmse_px = FreeMoveReprojectionRmse(model);
  result->extra.emplace_back("frames", model.GetFrameCount());
  result->extra.emplace_back("key_frames", static_cast<double>(model.linked_key_frames.size()));
  result->extra.emplace_back("focal_px", model.fx * model.focal_scale);
  // Relative standard deviation of the focal length the solve measured (above 0.02: open).
  result->extra.emplace_back("focal_spread", model.solved_focal_spread);
  // How the key frames fit their tracks, against how far the tracks stray from the epipolar lines
  // of the first two keys (after a refused solve the first is not a number).
  const std::vector<int32_t>& keys = model.linked_key_frames;
  result->extra.emplace_back("key_rmse_px", KeyFramesRmsePx(model, keys));
  if (keys.size() >= 2) {
    result->extra.emplace_back("epipolar_px", EpipolarNoisePx(model, keys[0], keys[1]));
  }
  if (!result->success) {
    result->message = "the solve failed";
    return true;
  }
  const std::vector<Camera> all = ModelCameras(model);
  std::vector<Camera> estimate;
  for (int32_t f : posed) estimate.push_back(all[f]);
  CameraEvaluation evaluation;
  if (estimate.empty() || !EvaluateCameras(scene.truth.cameras, estimate, {}, &evaluation, error)) {
    result->success = false;
    result->message = estimate.empty() ? "no frame is posed" : *error;
    error->clear();
    return true;
  }
  result->centre_err_rel = evaluation.centre.max;
  result->rot_err_deg = evaluation.rotation.max;
  result->focal_err_rel = evaluation.focal.max;
  result->extra.emplace_back("centre_err_mean", evaluation.centre.mean);
  result->extra.emplace_back("rot_err_mean_deg", evaluation.rotation.mean);
  std::vector<bool> planted, marked;
  for (const MatchSet* track : model.linker->all_tracks) {
    planted.push_back(scene.truth.track_outliers[track->index]);
    marked.push_back(track->status == 3);
  }
  OutlierScore score;
  ScoreOutliers(planted, marked, &score);
  if (score.planted > 0) result->outlier_recall = score.recall;
  return true;
}

}  // namespace tirn::kit
