// tirn-solve-bench step of the zoom solve: the free-move solve with a focal length per frame from
// the kit's tracks, key frames by track linking, from the default focal length, scored against
// the truth with the per-frame focal errors and the seconds of each stage.
#include <cmath>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "solve/focal_variable_solve.h"
#include "solve/solve_services.h"
#include "solve/unposed_frames.h"
#include "support/evaluation.h"
#include "support/focal_scenes.h"
#include "support/solve_bench.h"
#include "tracking/tracking_services.h"

namespace tirn::kit {

// --selection 0 starts from the first three linked key frames; --smooth 1 and --full-adjust 1
// switch on the smoothing pass and the adjustment of every frame; --start-focal F starts from F
// pixels instead of the default 1.586 x width.
bool RunZoomSolveStep(const SolveBenchOptions& options, SolveBenchResult* result,
                      std::string* error) {
  double selection = 1.0, smooth = 0.0, full_adjust = 0.0, start_focal = 0.0;
  if (!options.Number("selection", 1.0, &selection, error) ||
      !options.Number("start-focal", 0.0, &start_focal, error) ||
      !options.Number("smooth", 0.0, &smooth, error) ||
      !options.Number("full-adjust", 0.0, &full_adjust, error)) {
    return false;
  }
  InstallTrackingServices();
  InstallSolveServices();
  SolveBenchScene scene;
  ModelOptions model_options;
  model_options.true_intrinsics = false;
  if (!BuildSolveBenchScene(options, model_options, &scene, error)) return false;
  CameraMotion& model = *scene.model;
  model.camera_model = kCameraFocalVariable;
  model.focal_estimated = 1;
  model.optimize_initial_frames = selection != 0.0;
  model.smoothness_constraint = smooth != 0.0;
  model.full_adjustment = full_adjust != 0.0;
  if (!model.SelectKeyFrames()) {
    result->message = "track linking picked no key frames";
    return true;
  }

  FocalVariableStageSeconds stages;
  model.RebuildManualFeatures();
  model.SetDefaultIntrinsics();
  if (start_focal > 0.0) model.fx = model.fy = start_focal;
  model.SetStatus(kRunRunning);  // the solve asks whether the run goes on before each key frame
  const double start = SolveBenchClock();
  result->success = TrackFocalVariable(&model, &stages);
  result->seconds = SolveBenchClock() - start;
  FinishSolve(&model, result->success);
  const std::vector<int32_t> posed = PosedFrames(model);
  result->frames_posed = static_cast<int>(posed.size());
  result->reproj_rmse_px = SequenceReprojectionRmse(model);
  const double frames = model.GetFrameCount();
  result->extra.emplace_back("frames", frames);
  result->extra.emplace_back("key_frames", static_cast<double>(model.linked_key_frames.size()));
  result->extra.emplace_back("projective_s_per_frame", stages.projective_reconstruction.wall / frames);
  result->extra.emplace_back("selfcal_s_per_frame", stages.self_calibration.wall / frames);
  result->extra.emplace_back("key_frames_s_per_frame", stages.key_frames.wall / frames);
  result->extra.emplace_back("global_ba_s_per_frame", stages.global_adjustment.wall / frames);
  result->extra.emplace_back("frame_fits_s_per_frame", stages.frame_fits.wall / frames);
  if (!result->success) {
    result->message = "the solve failed";
    return true;
  }
  CameraEvaluation evaluation;
  if (!EvaluateModel(model, scene.truth, &posed, &evaluation, error)) {
    result->success = false;
    result->message = *error;
    error->clear();
    return true;
  }
  result->centre_err_rel = evaluation.centre.max;
  result->rot_err_deg = evaluation.rotation.max;
  result->focal_err_rel = evaluation.focal.max;
  result->extra.emplace_back("focal_err_median", evaluation.focal.median);
  result->extra.emplace_back("centre_err_median", evaluation.centre.median);
  if (evaluation.outliers) result->outlier_recall = evaluation.outliers->recall;
  return true;
}

}  // namespace tirn::kit
