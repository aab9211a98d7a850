// Whole-sequence feature tracking throughput: the model's tracking stage with the KLT sequence
// tracker (picture reading, selection, tracking, epipolar filter, refill, links and track linking)
// on the bundled sample's orbit rendered at 640x360 and 1280x720. Prints frames per second and
// the tracks' accuracy against the true projections.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "support/quiet_output.h"
#include "support/scene_kit.h"
#include "support/temp_folder.h"
#include "support/track_accuracy.h"
#include "tracking/klt/klt_matcher.h"
#include "tracking/match_linker.h"

namespace {

using Clock = std::chrono::steady_clock;

// Figures of a single tracking run. They are kept together so that the printed times, track counts
// and accuracy all come from the same run.
struct Run {
  double seconds = 0.0;
  double cpu_seconds = 0.0;  // the process's processor time: less sensitive to a busy machine
  size_t tracks = 0;
  size_t selected = 0;
  double mean_length = 0.0;
  std::vector<tirn::kit::TrackedFeature> tracked;
};

// Builds a new model, linker and tracker on each call, so a repeat does not start with the tracks
// of the run before. Only TrackFeatures is timed; the setup and the copying of the tracks stay
// outside the clocks.
Run TrackOnce(const std::vector<std::string>& files) {
  CameraMotion model;
  model.CreateFrames(static_cast<int32_t>(files.size()));
  for (size_t i = 0; i < files.size(); ++i) model.frames[i]->image_file_name = files[i];
  model.linker = std::make_unique<CMatchLinker>();
  model.linker->SetOwner(&model);
  // The model gets the address of this local object, so it has to stay alive until TrackFeatures
  // has returned.
  KLTMatcher klt;
  klt.SetParameters(70, 1000, 9, true);  // the tracking manager's defaults
  model.tracker = &klt;

  Run run;
  {
    tirn::test::QuietOutput quiet;
    const auto start = Clock::now();
    // Processor time adds up over the threads of the process, so it can exceed the wall time when
    // tracking runs in parallel.
    const std::clock_t cpu_start = std::clock();
    model.TrackFeatures(-1, -1);
    run.cpu_seconds = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    run.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  }
  long observations = 0;
  // The model and its linker are local to this call, so the observations are copied into plain
  // values that outlive them.
  for (const MatchSet* t : model.linker->all_tracks) {
    observations += t->GetObservationCount();
    tirn::kit::TrackedFeature track;
    for (int32_t k = 0; k < t->GetObservationCount(); ++k) {
      const TrackObservation* r = t->GetObservation(k);
      track.push_back({r->frame, r->x, r->y});
    }
    run.tracked.push_back(std::move(track));
  }
  run.tracks = model.linker->all_tracks.size();
  run.selected = model.linker->selected_tracks.size();
  // Without tracks the mean stays 0 instead of dividing by zero. Three tracks of 4, 6 and 8
  // observations give 18 / 3 = 6.0.
  run.mean_length = run.tracks ? static_cast<double>(observations) / run.tracks : 0.0;
  return run;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tirn::kit;
  // Text that is not a number reads as 0 and is raised to 2, the fewest frames that still form a
  // pair to track between.
  const int frames = argc > 1 ? std::max(2, std::atoi(argv[1])) : 60;
  const int repeats = argc > 2 ? std::max(1, std::atoi(argv[2])) : 3;
  std::printf("KLT sequence tracking, %d frames of the sample orbit, best of %d runs, 1000 features per frame\n",
              frames, repeats);
  TempFolder folder("tirn-bench-tracking");
  const std::pair<int, int> sizes[] = {{640, 360}, {1280, 720}};
  for (const auto& [width, height] : sizes) {
    PresetOptions options;
    options.frames = frames;
    options.width = width;
    options.height = height;
    SyntheticSequence sequence;
    std::string error;
    if (!MakePreset("sample", options, &sequence, &error)) return 1;
    // Each size renders into its own folder, so the pictures of the two sizes do not mix.
    const auto where = folder.path() / (std::to_string(width) + "x" + std::to_string(height));
    RenderReport report;
    if (!RenderSequence(sequence.scene, sequence.cameras, sequence.render, where, &report, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    std::vector<std::string> files;
    // Following the camera order makes model frame i show the view of camera i.
    for (const Camera& c : sequence.cameras) files.push_back((where / c.name).string());

    Run best;
    for (int r = 0; r < repeats; ++r) {
      Run run = TrackOnce(files);
      // The first run is taken unconditionally because best.seconds starts at 0, which no later
      // time would beat. Wall times of 2.1, 1.9 and 2.0 s keep the second run, whose processor
      // time need not be the lowest.
      if (r == 0 || run.seconds < best.seconds) best = std::move(run);
    }
    const TrackAccuracy step =
        MeasureTrackAccuracy(sequence.scene, sequence.cameras, best.tracked, TrackReference::kPreviousObservation);
    const TrackAccuracy drift =
        MeasureTrackAccuracy(sequence.scene, sequence.cameras, best.tracked, TrackReference::kFirstObservation);
    std::printf("%4dx%-4d %6.3f s  %6.1f frames/s  (processor time %.3f s, %.1f frames/s)\n", width,
                height, best.seconds, frames / best.seconds, best.cpu_seconds, frames / best.cpu_seconds);
    std::printf("          %zu tracks, %zu selected, mean length %.1f frames\n", best.tracks,
                best.selected, best.mean_length);
    std::printf("          step error median %.3f px, 95%% %.3f px; drift from track start median %.3f px, 95%% %.3f px\n",
                step.median_px, step.p95_px, drift.median_px, drift.p95_px);
  }
  return 0;
}
