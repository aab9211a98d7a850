// tirn-solve-bench step of the rotating-camera solve: the whole solve of a rotation-only preset
// from its kit tracks, key frames by track linking, scored against the true rotations and focal
// lengths, with the seconds of each stage.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/posed_frames.h"
#include "model/video_frame.h"
#include "solve/rotate_camera_solve.h"
#include "solve/unposed_frames.h"
#include "support/rotation_scene.h"
#include "support/solve_bench.h"
#include "tracking/tracking_services.h"

namespace tirn::kit {

// --model known|constant|variable (default constant) picks the camera model 0x1111, 0x1112 or
// 0x1114; an unknown focal length starts from the default 1.586 x width. --focal-ramp R lets the
// true focal length grow by R over the sequence; --full-adjust 1 adds the adjustment of all frames.
bool RunRotateSolveStep(const SolveBenchOptions& options, SolveBenchResult* result,
                        std::string* error) {
  double focal_ramp = 0.0, full_adjust = 0.0;
  if (!options.Number("focal-ramp", 0.0, &focal_ramp, error) ||
      !options.Number("full-adjust", 0.0, &full_adjust, error)) {
    return false;
  }
  const auto named = options.step_options.find("model");
  const std::string model_name = named == options.step_options.end() ? "constant" : named->second;
  int32_t camera_model = kCameraFocalConstant;
  if (model_name == "known") {
    camera_model = kCameraAllKnown;
  } else if (model_name == "variable") {
    camera_model = kCameraFocalVariable;
  } else if (model_name != "constant") {
    *error = "--model must be known, constant or variable";
    return false;
  }

  InstallTrackingServices();  // track linking picks the key frames
  CameraMotion model;
  RotationScene scene;
  if (!MakeRotationModel(RotationBenchSceneOptions(options, focal_ramp), &model, &scene, error))
    return false;
  model.camera_model = camera_model;
  model.full_adjustment = full_adjust != 0.0;
  if (camera_model != kCameraAllKnown) model.SetDefaultIntrinsics();
  if (!model.SelectKeyFrames()) {
    result->message = "track linking picked no key frames";
    return true;
  }
  Random15 random(static_cast<uint32_t>(options.seed));
  ScopedProcessRandom scoped(random);

  RotateCameraStageSeconds stages;
  const double start = SolveBenchClock();
  result->success = TrackRotateCamera(&model, &stages);
  result->seconds = SolveBenchClock() - start;
  FinishSolve(&model, result->success);
  const int frames = model.GetFrameCount();
  result->frames_posed = static_cast<int>(PosedFrames(model).size());
  result->extra.emplace_back("frames", frames);
  result->extra.emplace_back("key_frames", static_cast<double>(model.linked_key_frames.size()));
  const std::pair<const char*, double> stage_figures[] = {
      {"selection_s", stages.selection.wall},       {"homography_phase_s", stages.homography_phase.wall},
      {"calibration_s", stages.calibration.wall},   {"rotation_phase_s", stages.rotation_phase.wall},
      {"frame_fits_s", stages.frame_fits.wall},     {"full_adjustment_s", stages.full_adjustment.wall},
  };
  for (const auto& [name, seconds] : stage_figures) result->extra.emplace_back(name, seconds);
  if (!result->success) {
    result->message = "the solve failed";
    return true;
  }

  double rotation = 0.0, focal = 0.0, rmse_sum = 0.0;
  for (int32_t f = 0; f < frames; ++f) {
    const VideoFrame& frame = *model.GetFrame(f);
    rotation = std::max(rotation, RotationErrorDeg(frame.GetRotation(), scene.rotations[f]));
    const double fitted = std::fabs(frame.GetIntrinsicMatrix()(0, 0));
    focal = std::max(focal, std::fabs(fitted / scene.truth.cameras[f].K(0, 0) - 1.0));
    const double rmse = frame.ComputeReprojectionRMSE();
    if (std::isfinite(rmse)) rmse_sum += rmse * rmse;
  }
  result->rot_err_deg = rotation;
  result->focal_err_rel = focal;
  result->reproj_rmse_px = std::sqrt(rmse_sum / frames);
  result->extra.emplace_back("focal_px", std::fabs(model.GetFrame(0)->GetIntrinsicMatrix()(0, 0)));
  return true;
}

}  // namespace tirn::kit
