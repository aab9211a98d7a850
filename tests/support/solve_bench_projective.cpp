// tirn-solve-bench steps of the projective reconstruction: its global adjustment from a projective
// start, its metric upgrade by self-calibration, and the calibration score of a key-frame triple.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "bundle/projective_adjustment.h"
#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/video_frame.h"
#include "selfcalib/key_frame_triple.h"
#include "selfcalib/self_calibration_free_move.h"
#include "support/perturbed_scene.h"
#include "support/projective_scenes.h"
#include "support/solve_bench.h"

namespace tirn::kit {

namespace {

// The projective start of the bench: every key camera after the first times G, scaled by
// +-[0.5, 3] and, unless exact, every entry perturbed by up to 1%; the points by G^-1.
ProjectiveStartTruth MakeBenchProjectiveStart(CameraMotion* model, const std::vector<int32_t>& keys,
                                              bool exact, uint64_t seed) {
  ProjectiveStartOptions start;
  start.scales = SpreadProjectiveScales();
  start.perturbation = exact ? 0.0 : 0.01;
  start.seed = seed;
  ProjectiveStartTruth truth;
  MakeProjectiveStart(model, keys, start, &truth);
  return truth;
}

// The quadric parameters of the start's G for a camera of focal scale 1: (1, -g, |g|^2).
VecX QuadricOfG(const Mat4& g) {
  VecX x(5);
  x << 1.0, -g(3, 0), -g(3, 1), -g(3, 2), g.block<1, 3>(3, 0).squaredNorm();
  return x;
}

// `count` keys spread over the frames (the --keys option).
bool BenchKeys(const SolveBenchOptions& options, const CameraMotion& model, double fallback,
               std::vector<int32_t>* keys, std::string* error) {
  double count = 0.0;
  if (!options.Number("keys", fallback, &count, error)) return false;
  if (count < 3.0 || count > model.GetFrameCount()) {
    *error = "--keys must lie between 3 and the frame count";
    return false;
  }
  *keys = SpreadKeyFrames(model.GetFrameCount(), static_cast<int>(count));
  return true;
}

}  // namespace

// The global projective adjustment of every frame from the projective start; with outliers, the
// per-frame outlier marking at 4.0 follows. rmse_floor is the RMSE a perfect fit leaves on the
// noise: 12 (n - 1) + 3 P - (n + 3) free parameters.
bool RunProjectiveAdjustStep(const SolveBenchOptions& options, SolveBenchResult* result,
                             std::string* error) {
  double iterations = 0.0;
  if (!options.Number("iterations", 20.0, &iterations, error)) return false;
  PerturbedScene scene;
  if (!MakeBundleBenchScene(options, TrueStartOptions(), &scene, error)) return false;
  CameraMotion& model = *scene.model;
  MakeBenchProjectiveStart(&model, scene.keys, false, options.seed);
  const ProblemSize size = GlobalProblemSize(model, scene.keys, 0);
  const int n = static_cast<int>(scene.keys.size());
  const int parameters = 12 * (n - 1) + 3 * size.tracks - (n + 3);

  const double begin = SolveBenchClock();
  const double after =
      ProjectiveGlobalBundleAdjust(&model, scene.keys, static_cast<int32_t>(iterations));
  result->seconds = SolveBenchClock() - begin;
  if (options.outliers > 0.0)
    for (int32_t key : scene.keys) RemoveOutlierPointsProjective(&model, key, 4.0);
  result->success = std::isfinite(after);
  if (!result->success) result->message = "no track is seen in two frames";
  result->frames_posed = n;
  result->reproj_rmse_px = after;
  const OutlierFlags flags = CountOutlierFlags(model, scene.truth);
  if (flags.planted > 0)
    result->outlier_recall = static_cast<double>(flags.planted_marked) / flags.planted;
  result->extra.emplace_back("clean_tracks_marked", flags.clean_marked);
  result->extra.emplace_back("rmse_after", after);
  result->extra.emplace_back("rmse_floor",
                             NoiseFloorRmse(options.noise_px, parameters, size.observations));
  result->extra.emplace_back("observations", size.observations);
  result->extra.emplace_back("parameters", parameters);
  return true;
}

// Self-calibration of --keys key frames (default 8) from the projective start. --exact: exact
// cameras, and x_err is the largest difference of the fitted quadric parameters from those of
// G; otherwise the start is perturbed and first adjusted projectively (20 iterations), as a
// solve does. The figures are the key frames' errors after the upgrade and its refinement.
bool RunSelfCalibrationStep(const SolveBenchOptions& options, SolveBenchResult* result,
                            std::string* error) {
  const bool exact = options.step_options.count("exact") > 0;
  PerturbedScene scene;
  if (!MakeBundleBenchScene(options, TrueStartOptions(), &scene, error)) return false;
  CameraMotion& model = *scene.model;
  std::vector<int32_t> keys;
  if (!BenchKeys(options, model, 8.0, &keys, error)) return false;
  const ProjectiveStartTruth start = MakeBenchProjectiveStart(&model, keys, exact, options.seed);

  const double begin = SolveBenchClock();
  if (!exact) ProjectiveGlobalBundleAdjust(&model, keys, 20);
  std::vector<Mat4> cameras;
  for (size_t i = 1; i < keys.size(); ++i) cameras.push_back(model.GetFrame(keys[i])->pose);
  const VecX x = FitFreeMoveQuadric(cameras);
  result->success = SelfCalibration_FreeMove::Calibrate(&model, keys);
  result->seconds = SolveBenchClock() - begin;
  if (!result->success) result->message = "the quadric fit gave no metric upgrade";

  // Back from the first key's camera frame to the world of the truth (the scale aside, which
  // the error measure fits).
  const Camera& reference = scene.truth.cameras[static_cast<size_t>(keys[0])];
  Mat4 to_world = Mat4::Identity();
  to_world.block<3, 3>(0, 0) = reference.R.transpose();
  to_world.block<3, 1>(0, 3) = reference.Centre();
  model.TransformScene(to_world);
  const KeyErrors errors = MeasureKeyErrors(model, scene.truth, keys);
  result->frames_posed = static_cast<int>(keys.size());
  result->reproj_rmse_px = KeyReprojectionRmse(model, keys);
  result->rot_err_deg = errors.max_rotation_deg;
  result->centre_err_rel = errors.max_centre_error_scene;
  result->focal_err_rel = errors.max_focal_error;
  result->extra.emplace_back("focal_scale", std::sqrt(x[0]));
  if (exact) result->extra.emplace_back("x_err", (x - QuadricOfG(start.g)).cwiseAbs().maxCoeff());
  return true;
}

// The calibration score of the key-frame triple starting at --frame (default 0) with the next
// two frames --spacing (default 3) apart, from their projective cameras (--exact: exact).
bool RunTripleScoreStep(const SolveBenchOptions& options, SolveBenchResult* result,
                        std::string* error) {
  const bool exact = options.step_options.count("exact") > 0;
  double spacing = 0.0;
  if (!options.Number("spacing", 3.0, &spacing, error)) return false;
  PerturbedScene scene;
  if (!MakeBundleBenchScene(options, TrueStartOptions(), &scene, error)) return false;
  CameraMotion& model = *scene.model;
  const int first = options.frame >= 0 ? options.frame : 0;
  const int step = static_cast<int>(spacing);
  if (step < 1 || first + 2 * step >= model.GetFrameCount()) {
    *error = "--frame and --spacing must leave three frames inside the sequence";
    return false;
  }
  const std::vector<int32_t> keys = {first, first + step, first + 2 * step};
  const ProjectiveStartTruth start = MakeBenchProjectiveStart(&model, keys, exact, options.seed);

  KeyFrameTriple triple;
  triple.frame1 = static_cast<CameraFrame*>(model.GetFrame(keys[0]));
  triple.frame2 = static_cast<CameraFrame*>(model.GetFrame(keys[1]));
  triple.frame3 = static_cast<CameraFrame*>(model.GetFrame(keys[2]));
  const double begin = SolveBenchClock();
  SelfCalibration_FreeMove::CalibrateTriple(&model, &triple);
  result->seconds = SolveBenchClock() - begin;
  const VecX x = FitTripleQuadric({triple.frame2->pose, triple.frame3->pose});

  result->success = std::isfinite(triple.calibration_confidence);
  double focal_err = 0.0;
  for (double f : triple.focal_lengths) focal_err = std::max(focal_err, std::fabs(f / model.fx - 1.0));
  result->focal_err_rel = focal_err;
  result->extra.emplace_back("score", triple.calibration_confidence);
  result->extra.emplace_back("focal_scale", std::sqrt(x[0]));
  result->extra.emplace_back("x_err", (x - QuadricOfG(start.g)).cwiseAbs().maxCoeff());
  for (int i = 0; i < 3; ++i)
    result->extra.emplace_back("disagreement_" + std::to_string(i),
                               triple.focal_disagreements[i]);
  return true;
}

}  // namespace tirn::kit
