// tirn-solve-bench steps of the metric bundle adjustment: a global adjustment from a perturbed
// start, and a hierarchical pass from one disturbed key frame.
#include <cmath>
#include <string>
#include <vector>

#include "bundle/global_adjustment.h"
#include "bundle/hierarchy_adjustment.h"
#include "bundle/key_frame_addition.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/perturbed_scene.h"
#include "support/solve_bench.h"

namespace tirn::kit {

namespace {

constexpr double kBundleBenchPi = 3.14159265358979323846;

// The key errors, the outlier recall and the error figures of an adjustment over `keys`.
void ReportBundleFigures(const PerturbedScene& scene, const std::vector<int32_t>& keys,
                         int focal_parameters, double after, SolveBenchResult* result) {
  const KeyErrors errors = MeasureKeyErrors(*scene.model, scene.truth, keys);
  result->frames_posed = static_cast<int>(keys.size());
  result->reproj_rmse_px = after;
  result->rot_err_deg = errors.max_rotation_deg;
  result->centre_err_rel = errors.max_centre_error_scene;
  result->focal_err_rel = errors.max_focal_error;
  const OutlierFlags flags = CountOutlierFlags(*scene.model, scene.truth);
  if (flags.planted > 0)
    result->outlier_recall = static_cast<double>(flags.planted_marked) / flags.planted;
  result->extra.emplace_back("clean_tracks_marked", flags.clean_marked);
  result->extra.emplace_back("centre_err_path", errors.max_centre_error);
  result->extra.emplace_back("rmse_after", after);
  const ProblemSize size = GlobalProblemSize(*scene.model, keys, focal_parameters);
  result->extra.emplace_back("observations", size.observations);
  result->extra.emplace_back("parameters", size.parameters);
}

}  // namespace

bool MakeBundleBenchScene(const SolveBenchOptions& options, PerturbedSceneOptions scene_options,
                          PerturbedScene* scene, std::string* error) {
  double tracks = 0.0;
  if (!options.Number("tracks", 300.0, &tracks, error)) return false;
  if (tracks < 1.0) {
    *error = "--tracks must be at least 1";
    return false;
  }
  scene_options.preset = options.preset;
  scene_options.frames = options.frames;
  scene_options.tracks = static_cast<int>(tracks);
  scene_options.noise_px = options.noise_px;
  scene_options.outlier_track_fraction = options.outliers;
  scene_options.seed = options.seed;
  try {
    *scene = MakePerturbedScene(scene_options);
  } catch (const std::exception& e) {
    *error = e.what();
    return false;
  }
  return true;
}

// A global adjustment of every frame from a start 1.5 degrees, 3% of the scene size and (focal
// constant and variable) 10% of focal length off; --model known, constant or variable.
bool RunBundleAdjustStep(const SolveBenchOptions& options, SolveBenchResult* result,
                         std::string* error) {
  const auto model = options.step_options.find("model");
  const std::string name = model == options.step_options.end() ? "known" : model->second;
  StartFocal focal = StartFocal::kTrue;
  int focal_parameters = 0;
  double (*adjust)(StructureMotion*, const std::vector<int32_t>&, bool, int32_t) =
      GlobalBundleAdjustFocalKnown;
  if (name == "constant") {
    focal = StartFocal::kShared;
    adjust = GlobalBundleAdjustFocalConstant;
  } else if (name == "variable") {
    focal = StartFocal::kPerFrame;
    adjust = GlobalBundleAdjustFocalVariable;
  } else if (name != "known") {
    *error = "--model must be known, constant or variable";
    return false;
  }
  double iterations = 0.0;
  if (!options.Number("iterations", 20.0, &iterations, error)) return false;
  PerturbedSceneOptions disturbed;
  disturbed.focal = focal;
  PerturbedScene scene;
  if (!MakeBundleBenchScene(options, disturbed, &scene, error)) return false;
  if (focal == StartFocal::kShared) focal_parameters = 1;
  if (focal == StartFocal::kPerFrame) focal_parameters = static_cast<int>(scene.keys.size());
  const ProblemSize size = GlobalProblemSize(*scene.model, scene.keys, focal_parameters);

  const double start = SolveBenchClock();
  const double after = adjust(scene.model.get(), scene.keys, false, static_cast<int32_t>(iterations));
  result->seconds = SolveBenchClock() - start;
  result->success = std::isfinite(after);
  if (!result->success) result->message = "no track is seen in two frames";
  ReportBundleFigures(scene, scene.keys, focal_parameters, after, result);
  result->extra.emplace_back(
      "rmse_floor", NoiseFloorRmse(options.noise_px, size.parameters, size.observations));
  return true;
}

// True cameras and points; key --frame (default: the middle key) of every second frame is turned
// 2 degrees and moved 5% of the scene size, then one hierarchical pass adjusts it. The figures
// are that key's; next_variables counts the keys of the next pass.
bool RunHierarchyStep(const SolveBenchOptions& options, SolveBenchResult* result,
                      std::string* error) {
  double iterations = 0.0;
  if (!options.Number("iterations", 20.0, &iterations, error)) return false;
  PerturbedSceneOptions true_start = TrueStartOptions();
  PerturbedScene scene;
  if (!MakeBundleBenchScene(options, true_start, &scene, error)) return false;
  CameraMotion& model = *scene.model;
  std::vector<int32_t> keys;
  for (int32_t f = 0; f < model.GetFrameCount(); f += 2) keys.push_back(f);
  const int32_t key = options.frame >= 0 ? options.frame : keys[keys.size() / 2];
  if (key <= 0 || key >= model.GetFrameCount() || key % 2 != 0) {
    *error = "--frame must be an even frame number above 0 and below the frame count";
    return false;
  }
  VideoFrame* frame = model.GetFrame(key);
  const Camera& truth = scene.truth.cameras[static_cast<size_t>(key)];
  const Eigen::Matrix3d r =
      AxisAngle(Eigen::Vector3d(1.0, 2.0, 3.0).normalized(), 2.0 * kBundleBenchPi / 180.0) *
      truth.R;
  const Eigen::Vector3d centre =
      truth.Centre() + 0.05 * scene.truth.scene_size * Eigen::Vector3d(0.6, 0.0, 0.8);
  frame->SetPose(r, -r * centre);
  frame->SetInversePose(r.transpose(), centre);

  // The problem's size: tracks seen by the key and another key, their observations in the keys.
  int tracks = 0, observations = 0;
  for (const MatchSet* track : model.linker->selected_tracks) {
    const int seen = track->CountObservedFrames(keys);
    if (!track->HasPoint() || track->GetFeatureIndex(key) == -1 || seen < 2) continue;
    ++tracks;
    observations += seen;
  }
  std::vector<int32_t> variables = {key};
  const double begin = SolveBenchClock();
  const double after = HierarchyBundleAdjustFocalKnown(&model, &keys, &variables,
                                                       static_cast<int32_t>(iterations));
  result->seconds = SolveBenchClock() - begin;
  result->success = std::isfinite(after);
  if (!result->success) result->message = "the key sees no track that another key sees";
  result->frames_posed = 1;
  result->reproj_rmse_px = after;
  result->rot_err_deg = RotationAngleDeg(frame->GetRotation() * truth.R.transpose());
  result->centre_err_rel = (frame->GetCameraCenter() - truth.Centre()).norm() / scene.truth.scene_size;
  result->extra.emplace_back("next_variables", static_cast<double>(variables.size()));
  result->extra.emplace_back("rmse_after", after);
  result->extra.emplace_back("rmse_floor",
                             NoiseFloorRmse(options.noise_px, 6 + 3 * tracks, observations));
  return true;
}

// A reconstruction grown as a solve grows it: the first three of --keys key frames (default 12,
// spread over the frames) start from their true cameras, the others are added one at a time by
// AddKeyFrameFocalKnown, or by AddKeyFrameFocalConstant (--model constant) or
// AddKeyFrameFocalVariable (--model variable; the first three keys then adjusted with variable
// focal lengths), the focal lengths starting 10% off. The figures are those of the key frames at
// the end.
bool RunGrowStep(const SolveBenchOptions& options, SolveBenchResult* result, std::string* error) {
  double count = 0.0;
  if (!options.Number("keys", 12.0, &count, error)) return false;
  const auto model_option = options.step_options.find("model");
  const std::string name =
      model_option == options.step_options.end() ? "known" : model_option->second;
  if (name != "known" && name != "constant" && name != "variable") {
    *error = "--model must be known, constant or variable";
    return false;
  }
  PerturbedSceneOptions true_start = TrueStartOptions();
  if (name == "constant") true_start.focal = StartFocal::kShared;
  if (name == "variable") true_start.focal = StartFocal::kPerFrame;
  PerturbedScene scene;
  if (!MakeBundleBenchScene(options, true_start, &scene, error)) return false;
  const int frames = scene.model->GetFrameCount();
  if (count < 3.0 || count > frames) {
    *error = "--keys must lie between 3 and the frame count";
    return false;
  }
  const double begin = SolveBenchClock();
  const std::vector<int32_t> keys = GrowFromFirstThreeKeys(
      *scene.model, SpreadKeyFrames(frames, static_cast<int>(count)),
      name == "variable" ? GlobalBundleAdjustFocalVariable : GlobalBundleAdjustFocalKnown,
      name == "known"      ? AddKeyFrameFocalKnown
      : name == "constant" ? AddKeyFrameFocalConstant
                           : AddKeyFrameFocalVariable);
  result->seconds = SolveBenchClock() - begin;
  const double rmse = KeyReprojectionRmse(*scene.model, keys);
  result->success = std::isfinite(rmse);
  const int focal_parameters =
      name == "known" ? 0 : name == "constant" ? 1 : static_cast<int>(keys.size());
  ReportBundleFigures(scene, keys, focal_parameters, rmse, result);
  const ProblemSize size = GlobalProblemSize(*scene.model, keys, focal_parameters);
  result->extra.emplace_back(
      "rmse_floor", NoiseFloorRmse(options.noise_px, size.parameters, size.observations));
  return true;
}

}  // namespace tirn::kit
