// Times the synthetic scene kit: drawing, PNG writing and observation generation per preset.
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>

#include "support/scene_kit.h"

namespace {

// Wall time, so work on other threads and waiting for the disk count as they pass; the steady
// clock is not moved by changes to the system time.
double Seconds(std::chrono::steady_clock::time_point since) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tirn::kit;
  // Must equal a preset's name exactly; a name that matches none prints no rows and still returns
  // 0.
  const std::string only = argc > 1 ? argv[1] : "";
  const std::filesystem::path folder = std::filesystem::temp_directory_path() / "tirn_bench_scene";
  for (const std::string& name : PresetNames()) {
    if (!only.empty() && name != only) continue;
    SyntheticSequence sequence;
    std::string error;
    if (!MakePreset(name, PresetOptions(), &sequence, &error)) return 1;
    const int frames = static_cast<int>(sequence.cameras.size());
    auto start = std::chrono::steady_clock::now();
    double draw = 0.0, write = 0.0;
    for (int f = 0; f < frames; ++f) {
      start = std::chrono::steady_clock::now();
      const Rgb8Image image = RenderFrame(sequence.scene, sequence.cameras[f], sequence.render, f, frames);
      draw += Seconds(start);
      start = std::chrono::steady_clock::now();
      // Counted in the PNG time. Each frame overwrites the same file, so the disk holds one
      // picture however long the preset.
      std::filesystem::create_directories(folder);
      if (!WritePng(folder / "frame.png", image, &error)) return 1;
      write += Seconds(start);
    }
    // Samples are per pixel: supersampling 3 prints as x9. Drawing 2 s and writing 1 s over 60
    // frames gives 50 ms per frame.
    std::printf("%-10s %3d frames %dx%d x%d samples: draw %.3f s, png %.3f s, total %.3f s (%.1f ms per frame)\n",
                name.c_str(), frames, sequence.cameras[0].width, sequence.cameras[0].height,
                sequence.render.supersampling * sequence.render.supersampling, draw, write,
                draw + write, 1000.0 * (draw + write) / frames);
  }
  // Removing a folder that was never made, as when no preset matched, is not an error.
  std::filesystem::remove_all(folder);
  return 0;
}
