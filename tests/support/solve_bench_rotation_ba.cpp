// tirn-solve-bench steps of a rotating camera's reconstruction: the homography adjustment, the
// rotation adjustment of the three intrinsic models and the self-calibration from homographies.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bundle/homography_adjustment.h"
#include "bundle/rotation_adjustment.h"
#include "estimation/nearest_rotation.h"
#include "estimation/random15.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/rotation_fit.h"
#include "selfcalib/self_calibration_rotation.h"
#include "support/perturbed_scene.h"
#include "support/rotation_scene.h"
#include "support/solve_bench.h"

namespace tirn::kit {

RotationSceneOptions RotationBenchSceneOptions(const SolveBenchOptions& options,
                                               double focal_ramp) {
  RotationSceneOptions scene_options;
  scene_options.preset = options.preset;
  if (options.frames > 0) scene_options.frames = options.frames;
  scene_options.noise_px = options.noise_px;
  scene_options.outlier_fraction = options.outliers;
  scene_options.seed = options.seed;
  scene_options.focal_ramp = focal_ramp;
  return scene_options;
}

namespace {

// The rotating-camera model of the shared options (default 12 frames) and the key count of
// --keys spread over its frames.
bool MakeRotationBenchModel(const SolveBenchOptions& options, double focal_ramp, double key_default,
                            CameraMotion* model, RotationScene* scene, std::vector<int32_t>* keys,
                            std::string* error) {
  double count = 0.0;
  if (!options.Number("keys", key_default, &count, error)) return false;
  if (!MakeRotationModel(RotationBenchSceneOptions(options, focal_ramp), model, scene, error))
    return false;
  const int frames = model->GetFrameCount();
  if (count < 2.0 || count > frames) {
    *error = "--keys must lie between 2 and the frame count (" + std::to_string(frames) + ")";
    return false;
  }
  *keys = SpreadKeyFrames(frames, static_cast<int>(count));
  return true;
}

bool IterationOption(const SolveBenchOptions& options, double fallback, int32_t* iterations,
                     std::string* error) {
  double value = 0.0;
  if (!options.Number("iterations", fallback, &value, error)) return false;
  if (value < 1.0) {
    *error = "--iterations must be at least 1";
    return false;
  }
  *iterations = static_cast<int32_t>(value);
  return true;
}

// The intrinsic model named by --model (default known); false with a message for another name.
bool FocalModelOption(const SolveBenchOptions& options, std::string* name, std::string* error) {
  const auto model = options.step_options.find("model");
  *name = model == options.step_options.end() ? "known" : model->second;
  if (*name == "known" || *name == "constant" || *name == "variable") return true;
  *error = "--model must be known, constant or variable";
  return false;
}

// Largest rotation and relative focal error of the keys against the truth.
void ReportRotationKeyErrors(const CameraMotion& model, const RotationScene& scene,
                             const std::vector<int32_t>& keys, SolveBenchResult* result) {
  double rotation = 0.0, focal = 0.0;
  for (int32_t key : keys) {
    const VideoFrame& frame = *model.frames[static_cast<size_t>(key)];
    rotation = std::max(rotation, RotationErrorDeg(frame.GetRotation(),
                                                   scene.rotations[static_cast<size_t>(key)]));
    const double truth = scene.truth.cameras[static_cast<size_t>(key)].K(0, 0);
    focal = std::max(focal, std::fabs(frame.GetIntrinsicMatrix()(0, 0) / truth - 1.0));
  }
  result->rot_err_deg = rotation;
  result->focal_err_rel = focal;
}

// The fit's RMSE, the noise floor of an adjustment of `parameters` unknowns (none when it is 0)
// and the problem's size as the step's figures.
void ReportRotationFit(const KeyFit& fit, int parameters, double noise_px,
                       SolveBenchResult* result) {
  result->reproj_rmse_px = fit.rmse_px;
  result->extra.emplace_back("rmse_after", fit.rmse_px);
  if (parameters > 0)
    result->extra.emplace_back("rmse_floor", NoiseFloorRmse(noise_px, parameters, fit.observations));
  result->extra.emplace_back("tracks", fit.tracks);
  result->extra.emplace_back("observations", fit.observations);
}

}  // namespace

// Keys of a pan in homography form; every key's homography but the first has its entries moved
// by 1% and every plane point by 2 px, then one homography adjustment runs. rot_err_deg is the
// largest angle between the true rotation and the one the adjusted homography implies with the
// true intrinsics.
bool RunHomographyAdjustStep(const SolveBenchOptions& options, SolveBenchResult* result,
                             std::string* error) {
  int32_t iterations = 0;
  if (!IterationOption(options, 10.0, &iterations, error)) return false;
  CameraMotion model;
  RotationScene scene;
  std::vector<int32_t> keys;
  if (!MakeRotationBenchModel(options, 0.0, 5.0, &model, &scene, &keys, error)) return false;
  ToHomographyForm(&model);
  DisturbHomographies(&model, keys, 0.01, 2.0, options.seed);
  const double begin = SolveBenchClock();
  HomographyBundleAdjust(&model, keys, iterations);
  result->seconds = SolveBenchClock() - begin;
  const KeyFit fit = MeasureHomographyFit(model, keys);
  result->success = fit.tracks > 0 && std::isfinite(fit.rmse_px);
  if (!result->success) result->message = "no track is seen in two key frames";
  result->frames_posed = static_cast<int>(keys.size());
  double rotation = 0.0;
  const Mat3 reference = scene.truth.cameras[static_cast<size_t>(keys[0])].K;
  for (int32_t key : keys) {
    const Mat3 K = scene.truth.cameras[static_cast<size_t>(key)].K;
    Mat3 implied = K.inverse() * model.frames[static_cast<size_t>(key)]->accumulated_transform *
                   reference;
    implied /= std::cbrt(implied.determinant());
    NearestRotation(implied, 1.0);
    rotation = std::max(rotation, RotationErrorDeg(implied, scene.rotations[static_cast<size_t>(key)]));
  }
  result->rot_err_deg = rotation;
  ReportRotationFit(fit, 8 * static_cast<int>(keys.size() - 1) + 2 * fit.tracks, options.noise_px,
                    result);
  return true;
}

// Keys of a pan with rays; every key but the first turned 1 degree (0.5 with a focal unknown),
// every ray moved, then one global rotation adjustment of the model: known, constant (the shared
// focal length starts 5% long) or variable (the true focal length ramps by 30% over the frames
// and each key starts 4% off its own, alternately long and short).
bool RunRotationAdjustStep(const SolveBenchOptions& options, SolveBenchResult* result,
                           std::string* error) {
  std::string name;
  if (!FocalModelOption(options, &name, error)) return false;
  int32_t iterations = 0;
  if (!IterationOption(options, 20.0, &iterations, error)) return false;
  CameraMotion model;
  RotationScene scene;
  std::vector<int32_t> keys;
  const double ramp = name == "variable" ? 0.3 : 0.0;
  if (!MakeRotationBenchModel(options, ramp, 5.0, &model, &scene, &keys, error)) return false;
  int focal_parameters = 0;
  double (*adjust)(StructureMotion*, const std::vector<int32_t>&, int32_t) =
      RotationGlobalBundleAdjustFocalKnown;
  if (name == "constant") {
    model.fx *= 1.05;
    model.fy *= 1.05;
    model.ApplyIntrinsicsToAllFrames();
    focal_parameters = 1;
    adjust = RotationGlobalBundleAdjustFocalConstant;
  } else if (name == "variable") {
    for (size_t k = 0; k < keys.size(); ++k) {
      VideoFrame& frame = *model.GetFrame(keys[k]);
      frame.focal_scale = k % 2 == 0 ? 1.04 : 0.96;
      frame.UpdateNormalizedCoordinates();
    }
    focal_parameters = static_cast<int>(keys.size());
    adjust = RotationGlobalBundleAdjustFocalVariable;
  }
  DisturbRotations(&model, keys, name == "known" ? 1.0 : 0.5, 0.002, options.seed);
  const double begin = SolveBenchClock();
  const double after = adjust(&model, keys, iterations);
  result->seconds = SolveBenchClock() - begin;
  result->success = std::isfinite(after);
  if (!result->success) result->message = "no track is seen in two key frames";
  result->frames_posed = static_cast<int>(keys.size());
  ReportRotationKeyErrors(model, scene, keys, result);
  const KeyFit fit = MeasureRotationFit(model, keys);
  ReportRotationFit(fit, 3 * static_cast<int>(keys.size() - 1) + 2 * fit.tracks + focal_parameters,
                    options.noise_px, result);
  return true;
}

// The self-calibration of a pan's first keys (default 5 of the first 7 frames, about 20 degrees)
// as the solve runs it: plane points from the first key's observed features, every other key's
// homography fitted to its own observations, the shared focal length --focal-factor (default
// 1.15) times too short, then InitRotationsFocalKnown (with the true focal length),
// CalibrateFocalConstant or CalibrateFocalVariable by --model.
bool RunRotationSelfCalibrationStep(const SolveBenchOptions& options, SolveBenchResult* result,
                                    std::string* error) {
  std::string name;
  if (!FocalModelOption(options, &name, error)) return false;
  double factor = 0.0;
  if (!options.Number("focal-factor", 1.15, &factor, error)) return false;
  if (!(factor > 0.0)) {
    *error = "--focal-factor must be positive";
    return false;
  }
  CameraMotion model;
  RotationScene scene;
  std::vector<int32_t> keys;
  if (!MakeRotationBenchModel(options, 0.0, 5.0, &model, &scene, &keys, error)) return false;
  const int span = std::min(model.GetFrameCount(), 7);
  if (static_cast<int>(keys.size()) > span) {
    *error = "--keys must not exceed " + std::to_string(span);
    return false;
  }
  keys = SpreadKeyFrames(span, static_cast<int>(keys.size()));
  ToHomographyForm(&model);
  if (name != "known") {
    model.fx /= factor;
    model.fy /= factor;
  }
  for (MatchSet* track : model.linker->all_tracks) track->ResetStatus();
  for (const FeaturePoint& f : model.GetFrame(keys[0])->features)
    if (f.track != nullptr) f.track->SetPoint(Vec3(f.x, f.y, 1.0), 2);

  Random15 random(static_cast<uint32_t>(options.seed));
  ScopedProcessRandom scoped(random);
  const double begin = SolveBenchClock();
  bool calibrated = true;
  for (size_t i = 1; i < keys.size(); ++i) EstimateFrameHomography(&model, keys[i]);
  if (name == "known") {
    SelfCalibration_Rotation::InitRotationsFocalKnown(&model, keys);
  } else if (name == "constant") {
    calibrated = SelfCalibration_Rotation::CalibrateFocalConstant(&model, keys);
  } else {
    calibrated = SelfCalibration_Rotation::CalibrateFocalVariable(&model, keys);
  }
  result->seconds = SolveBenchClock() - begin;
  result->success = calibrated;
  if (!calibrated) result->message = "the fitted focal square holds no focal length";
  result->frames_posed = static_cast<int>(keys.size());
  ReportRotationKeyErrors(model, scene, keys, result);
  // The directions come from the first key's noisy features and are not adjusted, so an
  // adjustment's noise floor does not apply.
  ReportRotationFit(MeasureRotationFit(model, keys), 0, options.noise_px, result);
  return true;
}

}  // namespace tirn::kit
