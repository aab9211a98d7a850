// tirn-solve-bench steps of a rotating camera: the rotation (and focal) fit of one frame.
#include <algorithm>
#include <cmath>

#include "estimation/insufficient_points.h"
#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "pose/rotation_fit.h"
#include "support/evaluation.h"
#include "support/rotation_scene.h"
#include "support/solve_bench.h"

namespace tirn::kit {

// One frame of a rotation-only preset with true rays, solved from the identity rotation by
// SolveFrameRotation; with --focal-factor K != 1 the frame's focal scale starts K times off and
// SolveFrameRotationFocal fits it as well.
bool RunRotationFrameStep(const SolveBenchOptions& options, SolveBenchResult* result,
                          std::string* error) {
  double focal_factor = 1.0;
  if (!options.Number("focal-factor", 1.0, &focal_factor, error)) return false;
  // The negated test also turns away NaN, which a plain "focal_factor <= 0.0" would let through.
  if (!(focal_factor > 0.0)) {
    *error = "--focal-factor must be positive";
    return false;
  }
  RotationSceneOptions scene_options;
  scene_options.preset = options.preset;
  scene_options.frames = options.frames;
  scene_options.noise_px = options.noise_px;
  scene_options.outlier_fraction = options.outliers;
  scene_options.seed = options.seed;
  CameraMotion model;
  RotationScene scene;
  if (!MakeRotationModel(scene_options, &model, &scene, error)) return false;
  // A negative frame option picks the middle frame, so a 12-frame scene solves frame 6.
  const int frame_index = options.frame >= 0 ? options.frame : model.GetFrameCount() / 2;
  if (frame_index >= model.GetFrameCount()) {
    *error = "--frame " + std::to_string(frame_index) + " is past the last frame";
    return false;
  }
  VideoFrame& frame = *model.GetFrame(frame_index);
  // Read before the focal scale is disturbed, because the relative focal error below is measured
  // against it.
  const double true_focal = frame.GetIntrinsicMatrix()(0, 0);
  frame.SetRotation(Eigen::Matrix3d::Identity());
  frame.focal_scale *= focal_factor;
  // The features' normalized coordinates depend on the focal length, so they are recomputed after
  // the scale changes and before the fit reads them.
  frame.UpdateNormalizedCoordinates();
  std::vector<MatchSet*> candidates;
  for (FeaturePoint& f : frame.features) {
    if (f.track != nullptr && f.track->HasPoint()) candidates.push_back(f.track);
  }

  // Seeded from the options so that a repeated run draws the same samples; the clock starts only
  // after this setup.
  Random15 random(static_cast<uint32_t>(options.seed));
  ScopedProcessRandom scoped(random);
  const double start = SolveBenchClock();
  try {
    // The exact comparison works because an option left out yields the literal 1.0.
    if (focal_factor == 1.0) {
      SolveFrameRotation(&model, frame_index);
    } else {
      SolveFrameRotationFocal(&model, frame_index);
    }
  } catch (const InsufficientPointsException&) {
    // Too few rays is an outcome of the run, not a bad option, so the step returns true with a
    // message and leaves the error string alone.
    result->message = "fewer than four rays in the frame";
    return true;
  }
  result->seconds = SolveBenchClock() - start;

  // One NaN or infinite entry makes the sum non-finite, so this single test covers the whole
  // matrix.
  result->success = std::isfinite(frame.GetRotation().sum());
  result->frames_posed = 1;
  result->reproj_rmse_px = frame.ComputeReprojectionRMSE();
  result->rot_err_deg = RotationErrorDeg(frame.GetRotation(), scene.rotations[frame_index]);
  result->focal_err_rel = std::fabs(frame.GetIntrinsicMatrix()(0, 0) - true_focal) / true_focal;
  result->extra.emplace_back("frame", frame_index);
  result->extra.emplace_back("candidates", static_cast<double>(candidates.size()));
  // Computed from the candidate count, not measured in the fit: 60 candidates give 60, 250 give
  // 100.
  result->extra.emplace_back("ransac_iterations", std::min<double>(candidates.size(), 100.0));
  ScoreMarkedTracks(candidates, scene.truth, result);
  if (!result->success) result->message = "the rotation is not finite";
  return true;
}

}  // namespace tirn::kit
