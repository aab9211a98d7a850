// Global rotation adjustment of a rotating camera on kit pan scenes of 5, 15 and 40 key frames
// from a disturbed start, for the three intrinsic models: time per adjustment of 10 iterations,
// the optimizer's accepted steps, the fit against its noise floor, and rotation and focal errors.
#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "bundle/rotation_adjustment.h"
#include "model/camera_motion.h"
#include "model/video_frame.h"
#include "support/bench_process.h"
#include "support/perturbed_scene.h"
#include "support/rotation_scene.h"

namespace {

using tirn::bench::CapturedStdout;

// The `adjust` pointer also serves as the tag main compares to choose the starting focal error: a
// row that matches neither the constant nor the variable function starts from the scene's own
// focal lengths.
struct RotationBenchModel {
  const char* name;
  double (*adjust)(StructureMotion*, const std::vector<int32_t>&, int32_t);
  double focal_ramp;  // of the true focal length over the frames
};

}  // namespace

int main() {
  const RotationBenchModel models[] = {
      {"known", RotationGlobalBundleAdjustFocalKnown, 0.0},
      {"constant", RotationGlobalBundleAdjustFocalConstant, 0.0},
      {"variable", RotationGlobalBundleAdjustFocalVariable, 0.3},
  };
  std::printf("Rotation global adjustment, 10 iterations, pan preset of 40 frames, 1 px noise;\n"
              "start: keys turned 0.5 deg, rays moved 0.002, focal 5%% long (constant) or each key\n"
              "4%% off a 30%% ramp (variable); median time of 5 runs\n");
  std::printf("%9s %5s %7s %8s %9s %7s %9s %9s %9s %9s\n", "model", "keys", "tracks", "observ.",
              "time [s]", "steps", "rmse px", "floor px", "rot deg", "focal");
  for (const RotationBenchModel& m : models) {
    for (const int count : {5, 15, 40}) {
      std::vector<double> times;
      int steps = 0;
      double rmse = 0.0, floor = 0.0, rotation = 0.0, focal = 0.0;
      tirn::kit::KeyFit fit;
      for (int run = 0; run < 5; ++run) {
        // Model and scene are built anew from the same seed in each run, so the adjustment of an
        // earlier run never becomes the start of the next one and the five times measure the same
        // problem.
        tirn::kit::RotationSceneOptions options;
        options.frames = 40;
        options.noise_px = 1.0;
        options.seed = 3;
        options.focal_ramp = m.focal_ramp;
        CameraMotion model;
        tirn::kit::RotationScene scene;
        std::string error;
        if (!tirn::kit::MakeRotationModel(options, &model, &scene, &error)) {
          std::fprintf(stderr, "%s\n", error.c_str());
          return 1;
        }
        const std::vector<int32_t> keys = tirn::kit::SpreadKeyFrames(40, count);
        int focal_parameters = 0;
        // `focal_parameters` counts the focal unknowns for the noise floor below: none when known,
        // one shared by the sequence here, one per key frame in the variable case.
        if (m.adjust == RotationGlobalBundleAdjustFocalConstant) {
          model.fx *= 1.05;
          model.fy *= 1.05;
          model.ApplyIntrinsicsToAllFrames();
          focal_parameters = 1;
        } else if (m.adjust == RotationGlobalBundleAdjustFocalVariable) {
          for (size_t k = 0; k < keys.size(); ++k) {
            VideoFrame& frame = *model.GetFrame(keys[k]);
            // Neighbouring keys err in opposite directions, 1.04 then 0.96, so no single common
            // factor can undo the disturbance. The normalized coordinates depend on the focal
            // length and must be refreshed after it changes.
            frame.focal_scale = k % 2 == 0 ? 1.04 : 0.96;
            frame.UpdateNormalizedCoordinates();
          }
          focal_parameters = count;
        }
        tirn::kit::DisturbRotations(&model, keys, 0.5, 0.002, 5);
        const auto start = std::chrono::steady_clock::now();
        {
          // The steps are counted from what the adjustment prints, so its output is captured; the
          // block ends the capture before the table row is printed. The clock is read before the
          // lines are searched, which keeps that search out of the time.
          CapturedStdout captured;
          m.adjust(&model, keys, 10);
          times.push_back(
              std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
          // Reset in each run, so the row shows the last run's steps and not the sum of five.
          // `rfind` from position 0 matches only at the start of a line.
          steps = 0;
          for (const std::string& line : captured.Lines()) steps += line.rfind("f: ", 0) == 0;
        }
        fit = tirn::kit::MeasureRotationFit(model, keys);
        rmse = fit.rmse_px;
        // Free parameters: three per key rotation less one key, since turning all keys and rays
        // together changes no projection, and two per ray direction. With 15 keys and variable
        // focal that is 3 * 14 + 2 * tracks + 15.
        floor = tirn::kit::NoiseFloorRmse(
            1.0, 3 * (count - 1) + 2 * fit.tracks + focal_parameters, fit.observations);
        // Both errors are those of the worst key, not means; the focal one is relative, so 5% long
        // reads 0.05.
        rotation = focal = 0.0;
        for (int32_t key : keys) {
          rotation = std::max(rotation, tirn::kit::RotationErrorDeg(
                                            model.GetFrame(key)->GetRotation(),
                                            scene.rotations[static_cast<size_t>(key)]));
          const double truth = scene.truth.cameras[static_cast<size_t>(key)].K(0, 0);
          focal = std::max(focal,
                           std::fabs(model.GetFrame(key)->GetIntrinsicMatrix()(0, 0) / truth - 1));
        }
      }
      // Of five times the third smallest lands at index 2, which is the median; the rest need no
      // order.
      std::nth_element(times.begin(), times.begin() + 2, times.end());
      std::printf("%9s %5d %7d %8d %9.4f %7d %9.4f %9.4f %9.4f %9.5f\n", m.name, count, fit.tracks,
                  fit.observations, times[2], steps, rmse, floor, rotation, focal);
    }
  }
  return 0;
}
