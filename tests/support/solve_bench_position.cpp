// tirn-solve-bench step of a camera turning about one position: the fixed-position solve from
// manual tracks of known points.
#include <algorithm>
#include <cmath>

#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/video_frame.h"
#include "solve/position_constant_solve.h"
#include "solve/solve_services.h"
#include "support/known_point_tracks.h"
#include "support/solve_bench.h"
#include "tracking/tracking_services.h"

namespace tirn::kit {

// TrackPositionConstantCamera on a rotation-only preset (e.g. tripod) with its automatic tracks
// and --known known points seen in every frame (default 12), from identity poses and default
// intrinsics. The rotating-camera
// solve in its middle is the exact one (true rotations about frame 0) unless --rotating-solve 1
// asks for the model's installed solve.
bool RunPositionConstantStep(const SolveBenchOptions& options, SolveBenchResult* result,
                             std::string* error) {
  double known = 0.0, installed = 0.0;
  if (!options.Number("known", 12.0, &known, error)) return false;
  if (!options.Number("rotating-solve", 0.0, &installed, error)) return false;
  if (known < 6.0) {
    *error = "--known must be at least 6";
    return false;
  }
  KnownPointOptions points;
  points.count = static_cast<int>(known);
  points.noise_px = options.noise_px;
  points.seed = options.seed;
  TrackOptions tracks;
  tracks.noise_px = options.noise_px;
  tracks.outlier_fraction = options.outliers;
  tracks.seed = options.seed;
  // The model made next owns a tracker over the installed solves (the rotating one included).
  if (installed != 0.0) {
    InstallTrackingServices();
    InstallSolveServices();
  }
  KnownPointScene scene;
  if (!MakeKnownPointScene(options.preset, options.frames, points, false, &tracks, &scene, error))
    return false;
  if (!scene.sequence.rotation_only) {
    *error = "preset '" + options.preset + "' moves its camera; use a rotation-only preset";
    return false;
  }
  if (static_cast<int>(scene.points.size()) < points.count) {
    *error = "only " + std::to_string(scene.points.size()) + " points are seen in every frame";
    return false;
  }

  Random15 random(static_cast<uint32_t>(options.seed));
  ScopedProcessRandom scoped(random);
  CameraMotion& model = *scene.model;
  const double start = SolveBenchClock();
  result->success = installed != 0.0
                        ? TrackPositionConstantCamera(&model)
                        : TrackPositionConstantCamera(&model,
                                                      TrueRotationsAboutFirstFrame(scene));
  result->seconds = SolveBenchClock() - start;
  if (!result->success) {
    result->message = "the solve failed";
    return true;
  }
  result->frames_posed = model.GetFrameCount();
  result->rot_err_deg = WorstRotationErrorDeg(model, scene.sequence);
  double focal_error = 0.0, centre_error = 0.0, sum = 0.0;
  int count = 0;
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) {
    const VideoFrame* frame = model.GetFrame(f);
    const Camera& truth = scene.sequence.cameras[static_cast<size_t>(f)];
    focal_error =
        std::max(focal_error, std::fabs(frame->GetIntrinsicMatrix()(0, 0) / truth.K(0, 0) - 1.0));
    centre_error = std::max(centre_error, (frame->GetCameraCenter() - truth.Centre()).norm());
    const double rmse = frame->ComputeReprojectionRMSE();
    if (std::isfinite(rmse)) {
      sum += rmse * rmse;
      ++count;
    }
  }
  result->focal_err_rel = focal_error;
  result->centre_err_rel = centre_error / scene.truth.scene_size;
  if (count > 0) result->reproj_rmse_px = std::sqrt(sum / count);
  result->extra.emplace_back("known_points", static_cast<double>(scene.points.size()));
  return true;
}

}  // namespace tirn::kit
