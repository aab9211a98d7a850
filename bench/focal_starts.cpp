// The constant-focal free-move solve (camera model 0x1112) from several start focal lengths on kit
// tracks (0.25 px noise, 5% outlier tracks, seed 1): the true focal length, the model's default
// start (1.586 x width), 2 x and 0.6 x the truth, on the orbit, sample and walk presets, and the
// truck and push, whose pictures fix no focal length. Prints per run the solved focal length's
// error, the mean rotation error after a similarity alignment, whether the solve found the focal
// length determined (relative spread at most 0.02), and the process CPU seconds of the solve.
// `bench_focal_starts [PRESET...]` keeps only the named presets.
#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "support/solve_bench.h"

namespace {

namespace kit = tirn::kit;

double ProcessCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
         1e-6 * static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec);
}

double Extra(const kit::SolveBenchResult& result, const char* name) {
  for (const auto& [key, value] : result.extra) {
    if (key == name) return value;
  }
  return NAN;
}

const kit::SolveBenchStep* FreeMoveStep() {
  for (const kit::SolveBenchStep& step : kit::SolveBenchSteps()) {
    if (std::strcmp(step.name, "freemove") == 0) return &step;
  }
  return nullptr;
}

kit::SolveBenchOptions PresetOptions(const char* preset) {
  kit::SolveBenchOptions options;
  options.step = "freemove";
  options.preset = preset;
  options.noise_px = 0.25;
  options.outliers = 0.05;
  options.seed = 1;
  return options;
}

// The preset's true focal length in pixels (first frame), or 0 when it cannot be built.
double TrueFocal(const char* preset) {
  kit::SolveBenchScene scene;
  std::string error;
  if (!kit::BuildSolveBenchScene(PresetOptions(preset), kit::ModelOptions{}, &scene, &error)) return 0.0;
  return scene.truth.cameras[0].K(0, 0);
}

}  // namespace

int main(int argc, char** argv) {
  const std::vector<const char*> all = {"orbit", "sample", "walk", "truck", "push"};
  std::vector<const char*> presets;
  for (int i = 1; i < argc; ++i) presets.push_back(argv[i]);
  if (presets.empty()) presets = all;
  const kit::SolveBenchStep* step = FreeMoveStep();
  if (step == nullptr) return 1;
  struct Start {
    const char* name;
    double factor;  // of the true focal length; 0 keeps the model's default start
  };
  const Start starts[] = {{"truth", 1.0}, {"default", 0.0}, {"2x", 2.0}, {"0.6x", 0.6}};
  std::FILE* discard = std::fopen("/dev/null", "w");
  std::printf("%-8s %-8s %10s %10s %10s %10s %11s %8s\n", "preset", "start", "start px", "focal px",
              "focal err", "rot deg", "determined", "CPU s");
  for (const char* preset : presets) {
    const double truth = TrueFocal(preset);
    if (truth <= 0.0) {
      std::printf("%-8s cannot be built\n", preset);
      continue;
    }
    for (const Start& start : starts) {
      kit::SolveBenchOptions options = PresetOptions(preset);
      if (start.factor > 0.0) {
        options.step_options["start-focal"] = std::to_string(start.factor * truth);
      }
      kit::SolveBenchResult result;
      std::string error;
      const double cpu = ProcessCpuSeconds();
      bool ran = false;
      {
        kit::ScopedStdoutRedirect quiet(discard);
        ran = step->run(options, &result, &error);
      }
      const double cpu_seconds = ProcessCpuSeconds() - cpu;
      if (!ran) {
        std::printf("%-8s %-8s %s\n", preset, start.name, error.c_str());
        continue;
      }
      const double spread = Extra(result, "focal_spread");
      char start_px[32] = "default";
      if (start.factor > 0.0) std::snprintf(start_px, sizeof start_px, "%.1f", start.factor * truth);
      if (!result.success) {
        std::printf("%-8s %-8s %10s %10s %10s %10s %11s %8.2f  (%s)\n", preset, start.name,
                    start_px, "-", "-", "-", "-", cpu_seconds, result.message.c_str());
        continue;
      }
      std::printf("%-8s %-8s %10s %10.2f %9.3f%% %10.4f %11s %8.2f\n", preset, start.name,
                  start_px, Extra(result, "focal_px"), 100.0 * result.focal_err_rel.value_or(NAN),
                  Extra(result, "rot_err_mean_deg"), spread > 0.02 ? "no" : "yes", cpu_seconds);
      std::fflush(stdout);
    }
  }
  std::fclose(discard);
  return 0;
}
