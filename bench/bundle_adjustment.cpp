// Metric global bundle adjustment on kit scenes of 50, 200 and 1,000 key frames from a perturbed
// start: time per adjustment and per optimizer iteration, iterations, peak memory and accuracy;
// and, for comparison, the bare sparse optimizer on the bundle-like problem of the same camera
// count (the problem bench_sparse_lm times).
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bundle/global_adjustment.h"
#include "estimation/sparse_lm.h"
#include "support/bench_process.h"
#include "support/bundle_like_problem.h"
#include "support/perturbed_scene.h"

namespace {

using tirn::bench::CapturedStdout;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main() {
  std::printf("Global adjustment, focal known, 20 iterations at most, 1 px noise, start 1.5 deg /"
              " 3%% off\n");
  std::printf("%6s %7s %8s %8s %9s %6s %9s %9s %9s %9s %8s %9s %8s\n", "keys", "tracks",
              "observ.", "unknowns", "time [s]", "iters", "s/iter", "rmse px", "floor px",
              "rot deg", "centre", "peak MB", "like s/it");
  for (const int frames : {50, 200, 1000}) {
    tirn::kit::PerturbedSceneOptions options;
    options.frames = frames;
    options.tracks = 10 * frames;
    options.min_lifetime = 5;
    options.max_lifetime = 20;
    tirn::kit::PerturbedScene scene = tirn::kit::MakePerturbedScene(options);
    const tirn::kit::ProblemSize size = tirn::kit::GlobalProblemSize(*scene.model, scene.keys, 0);
    const double floor = tirn::kit::NoiseFloorRmse(1.0, size.parameters, size.observations);

    const long base_kb = tirn::bench::ResetPeakResident();
    double after = 0.0;
    const auto start = std::chrono::steady_clock::now();
    CapturedStdout captured;
    after = GlobalBundleAdjustFocalKnown(scene.model.get(), scene.keys, false, 20);
    const double seconds = Seconds(start);
    const double peak_mb = (tirn::bench::PeakResidentKb() - base_kb) / 1024.0;
    int trials = 0;
    for (const std::string& line : captured.Lines()) trials += line.rfind("f: ", 0) == 0 ? 1 : 0;
    const tirn::kit::KeyErrors errors =
        tirn::kit::MeasureKeyErrors(*scene.model, scene.truth, scene.keys);

    // The bare optimizer on the bundle-like problem of as many cameras, same iteration rule.
    tirn::BundleLikeOptions like_options;
    like_options.cameras = frames;
    const tirn::BundleLikeProblem like(like_options);
    EquationOptimizer_LMSparse optimizer;
    optimizer.max_iterations = 20;
    tirn::VecX x = like.start;
    double cost = 0.0;
    const auto like_start = std::chrono::steady_clock::now();
    {
      tirn::bench::QuietStdout quiet;
      optimizer.Solve(like.terms(), x, &cost);
    }
    const double like_per_iteration = Seconds(like_start) / (optimizer.last_run().iterations + 1);

    // One more factorisation than trials: the final undamped step.
    std::printf("%6d %7d %8d %8d %9.3f %6d %9.4f %9.4f %9.4f %9.4f %8.5f %9.1f %8.4f\n", frames,
                size.tracks, size.observations, size.parameters, seconds, trials,
                seconds / (trials + 1), after, floor, errors.max_rotation_deg,
                errors.max_centre_error, peak_mb, like_per_iteration);
    std::printf("       per observation and iteration: %.2f us here, %.2f us on the bundle-like"
                " problem (%d points, %d observations)\n",
                1e6 * seconds / (trials + 1) / size.observations,
                1e6 * like_per_iteration / like.observation_count(), like.point_count(),
                like.observation_count());
    std::fflush(stdout);
  }
  return 0;
}
