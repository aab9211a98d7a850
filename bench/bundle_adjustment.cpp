// Metric global bundle adjustment on kit scenes of 50, 200 and 1,000 key frames from a perturbed
// start: time per adjustment and per optimizer iteration, iterations, peak memory and accuracy;
// and, for comparison, the bare sparse optimizer on the bundle-like problem of the same camera
// count (the problem bench_sparse_lm times). Then the projective global adjustment at 50 and 200
// key frames from a projective start (the true cameras times G, scaled by +-[0.5, 3], entries
// perturbed 1%), per iteration against the metric one on the scene of the same size.
#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <vector>

#include "bundle/global_adjustment.h"
#include "bundle/projective_adjustment.h"
#include "estimation/sparse_lm.h"
#include "support/bench_process.h"
#include "support/bundle_like_problem.h"
#include "support/perturbed_scene.h"
#include "support/projective_scenes.h"

namespace {

using tirn::bench::CapturedStdout;

double Seconds(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The optimizer's trial steps among the captured lines.
int CountTrials(CapturedStdout& captured) {
  int trials = 0;
  for (const std::string& line : captured.Lines()) trials += line.rfind("f: ", 0) == 0 ? 1 : 0;
  return trials;
}

tirn::kit::PerturbedSceneOptions BenchSceneOptions(int frames) {
  tirn::kit::PerturbedSceneOptions options;
  options.frames = frames;
  options.tracks = 10 * frames;
  options.min_lifetime = 5;
  options.max_lifetime = 20;
  return options;
}

}  // namespace

int main() {
  std::printf("Global adjustment, focal known, 20 iterations at most, 1 px noise, start 1.5 deg /"
              " 3%% off\n");
  std::printf("%6s %7s %8s %8s %9s %6s %9s %9s %9s %9s %8s %9s %8s\n", "keys", "tracks",
              "observ.", "unknowns", "time [s]", "iters", "s/iter", "rmse px", "floor px",
              "rot deg", "centre", "peak MB", "like s/it");
  std::map<int, double> metric_per_iteration;
  for (const int frames : {50, 200, 1000}) {
    const tirn::kit::PerturbedSceneOptions options = BenchSceneOptions(frames);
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
    const int trials = CountTrials(captured);
    metric_per_iteration[frames] = seconds / (trials + 1);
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

  std::printf("\nProjective global adjustment, 20 iterations at most, 1 px noise, projective start"
              " (cameras times G, scaled, entries 1%% off)\n");
  std::printf("%6s %7s %8s %8s %9s %6s %9s %9s %9s %11s %7s\n", "keys", "tracks", "observ.",
              "unknowns", "time [s]", "iters", "s/iter", "rmse px", "floor px", "metric s/it",
              "ratio");
  for (const int frames : {50, 200}) {
    tirn::kit::PerturbedSceneOptions options = BenchSceneOptions(frames);
    options.angle_sigma_deg = 0.0;
    options.translation_fraction = 0.0;
    options.point_fraction = 0.0;
    tirn::kit::PerturbedScene scene = tirn::kit::MakePerturbedScene(options);
    tirn::kit::ProjectiveStartOptions start;
    start.scales = tirn::kit::SpreadProjectiveScales();
    start.perturbation = 0.01;
    tirn::kit::MakeProjectiveStart(scene.model.get(), scene.keys, start, nullptr);
    const tirn::kit::ProblemSize size = tirn::kit::GlobalProblemSize(*scene.model, scene.keys, 0);
    const int n = static_cast<int>(scene.keys.size());
    const int unknowns = 12 * (n - 1) + 3 * size.tracks;
    const double floor = tirn::kit::NoiseFloorRmse(1.0, unknowns - (n + 3), size.observations);

    const auto begin = std::chrono::steady_clock::now();
    CapturedStdout captured;
    const double after = ProjectiveGlobalBundleAdjust(scene.model.get(), scene.keys, 20);
    const double seconds = Seconds(begin);
    const int trials = CountTrials(captured);
    const double per_iteration = seconds / (trials + 1);
    std::printf("%6d %7d %8d %8d %9.3f %6d %9.4f %9.4f %9.4f %11.4f %7.2f\n", frames,
                size.tracks, size.observations, unknowns, seconds, trials, per_iteration, after,
                floor, metric_per_iteration[frames], per_iteration / metric_per_iteration[frames]);
    std::fflush(stdout);
  }
  return 0;
}
