// tirn-solve-bench steps of the focal-variable fits: resection with an unknown focal length and
// the focal smoothing pass.
#include <cmath>
#include <string>
#include <vector>

#include "estimation/insufficient_points.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "pose/resection_focal.h"
#include "solve/focal_smoothing.h"
#include "support/focal_scenes.h"
#include "support/pinhole_camera.h"
#include "support/solve_bench.h"

namespace tirn::kit {

namespace {

// Means over the frames of the rotation error, the centre error over the scene size and the
// relative focal error against the truth (the model's world is the truth's).
struct FocalPathErrors {
  double rotation_deg = 0.0;
  double centre_rel = 0.0;
  double focal_rel = 0.0;
};

FocalPathErrors MeasureFocalPath(const CameraMotion& model, const ModelTruth& truth) {
  FocalPathErrors errors;
  const int n = model.GetFrameCount();
  for (int f = 0; f < n; ++f) {
    const VideoFrame* frame = model.GetFrame(f);
    const Camera& camera = truth.cameras[f];
    const Eigen::Matrix3d R = frame->GetRotation();
    errors.rotation_deg += RotationAngleDeg(R * camera.R.transpose()) / n;
    errors.centre_rel +=
        (-R.transpose() * frame->GetTranslation() - camera.Centre()).norm() / truth.scene_size / n;
    errors.focal_rel +=
        std::fabs(frame->GetIntrinsicMatrix()(0, 0) / camera.K(0, 0) - 1.0) / n;
  }
  return errors;
}

// The preset with its true poses and points, every frame's focal length in its focal scale over
// the shared stored K.
bool BuildFocalScene(const SolveBenchOptions& options, SolveBenchScene* scene, std::string* error) {
  ModelOptions model_options;
  model_options.true_poses = true;
  model_options.true_points = true;
  if (!BuildSolveBenchScene(options, model_options, scene, error)) return false;
  ShareStoredIntrinsics(scene->truth, scene->model.get());
  return true;
}

}  // namespace

// One frame resected from the true points, starting from the previous frame's true pose (the
// guess) and a focal length --focal-factor times too short, as a key frame joins a focal-variable
// reconstruction.
bool RunResectFocalStep(const SolveBenchOptions& options, SolveBenchResult* result,
                        std::string* error) {
  double factor = 0.0, threshold = 0.0;
  if (!options.Number("focal-factor", 1.3, &factor, error) ||
      !options.Number("threshold", 3.0, &threshold, error)) {
    return false;
  }
  if (factor <= 0.0) {
    *error = "--focal-factor must be positive";
    return false;
  }
  SolveBenchScene scene;
  if (!BuildFocalScene(options, &scene, error)) return false;
  CameraMotion& model = *scene.model;
  int frame = 0;
  if (!ChooseSolveBenchFrame(options, model, &frame, error)) return false;
  VideoFrame* target = model.GetFrame(frame);
  const Eigen::Matrix4d guess = model.GetFrame(frame > 0 ? frame - 1 : frame + 1)->pose;
  target->pose = guess;
  target->focal_scale /= factor;
  target->UpdateNormalizedCoordinates();
  std::vector<MatchSet*> seen;
  for (const FeaturePoint& feature : target->features) {
    if (feature.track != nullptr && feature.track->HasPoint()) seen.push_back(feature.track);
  }

  const double entry_focal = target->GetIntrinsicMatrix()(0, 0);
  const double start = SolveBenchClock();
  try {
    ResectFrameWithFocal(&model, frame, guess, threshold);
    result->success = target->pose.allFinite() && std::isfinite(target->focal_scale);
  } catch (const InsufficientPointsException& e) {
    result->message = e.what();
  }
  result->seconds = SolveBenchClock() - start;

  result->extra.emplace_back("frame", frame);
  result->extra.emplace_back("candidates", static_cast<double>(seen.size()));
  result->extra.emplace_back("focal_factor", factor);
  result->extra.emplace_back("entry_focal_px", entry_focal);
  ScoreMarkedTracks(seen, scene.truth, result);
  if (!result->success) return true;
  result->reproj_rmse_px = target->ComputeReprojectionRMSE();
  ScorePosedFrame(*target, scene.truth.cameras[frame], scene.truth.scene_size, result);
  result->extra.emplace_back("focal_px", target->GetIntrinsicMatrix()(0, 0));
  result->extra.emplace_back("true_focal_px", scene.truth.cameras[frame].K(0, 0));
  return true;
}

// Every frame's focal length off by --jitter (relative, Gaussian) and its pose refitted to that
// focal length, as frame-by-frame fits leave a zoom; then the smoothing pass over the sequence.
bool RunSmoothFocalStep(const SolveBenchOptions& options, SolveBenchResult* result,
                        std::string* error) {
  double jitter = 0.0;
  if (!options.Number("jitter", 0.03, &jitter, error)) return false;
  SolveBenchScene scene;
  if (!BuildFocalScene(options, &scene, error)) return false;
  CameraMotion& model = *scene.model;
  const int n = model.GetFrameCount();
  JitterFocalLengthsAndRefitPoses(jitter, options.seed, &model);

  const double d2_before = SecondDifferenceRms(FocalLengthsPx(model));
  const double rmse_before = SequenceReprojectionRmse(model);
  const FocalPathErrors before = MeasureFocalPath(model, scene.truth);
  const double start = SolveBenchClock();
  SmoothFramePosesFocalVariable(&model, 0, n - 1);
  result->seconds = SolveBenchClock() - start;
  const double d2_after = SecondDifferenceRms(FocalLengthsPx(model));
  const double rmse_after = SequenceReprojectionRmse(model);
  const FocalPathErrors after = MeasureFocalPath(model, scene.truth);

  result->success = std::isfinite(rmse_after) && std::isfinite(d2_after);
  result->frames_posed = n;
  result->reproj_rmse_px = rmse_after;
  result->rot_err_deg = after.rotation_deg;
  result->centre_err_rel = after.centre_rel;
  result->focal_err_rel = after.focal_rel;
  result->extra.emplace_back("jitter", jitter);
  result->extra.emplace_back("focal_d2_rms_before_px", d2_before);
  result->extra.emplace_back("focal_d2_rms_after_px", d2_after);
  result->extra.emplace_back("focal_d2_drop", 1.0 - d2_after / d2_before);
  result->extra.emplace_back("reproj_rmse_before_px", rmse_before);
  result->extra.emplace_back("reproj_rise", rmse_after / rmse_before - 1.0);
  result->extra.emplace_back("focal_err_rel_before", before.focal_rel);
  result->extra.emplace_back("rot_err_deg_before", before.rotation_deg);
  result->extra.emplace_back("centre_err_rel_before", before.centre_rel);
  result->extra.emplace_back("true_focal_d2_rms_px", SecondDifferenceRms(TrueFocalLengthsPx(scene.truth)));
  return true;
}

}  // namespace tirn::kit
