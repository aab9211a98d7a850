// Two shots of one scene, each tracked and solved on its own, brought into one frame: the kit's
// textured set filmed by an orbit and by a sideways truck (different paths, so the two solves
// come out in different frames and scales). The shots are matched through their SIFT tracks (as
// tirn-cli match-videos does), the transform of the second into the first is estimated from the
// shared 3D points, and both are moved and registered jointly (as tirn-cli register
// --estimate-transforms does). Both shots' cameras are then scored together against the truth
// after one similarity, as tirn-eval scores a single shot.
//
// Usage: bench_video_registration [FRAMES_PER_SHOT] [WIDTHxHEIGHT] [OUT_FOLDER]
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "advanced/video_set.h"
#include "advanced/video_set_alignment.h"
#include "advanced/video_set_registration.h"
#include "advanced/video_shots.h"
#include "export/solved_camera_file.h"
#include "model/camera_motion.h"
#include "model/track_linker.h"
#include "solve/freemove_solve.h"
#include "solve/solve_services.h"
#include "support/evaluation.h"
#include "support/quiet_output.h"
#include "support/scene_kit.h"
#include "support/scene_model.h"
#include "support/temp_folder.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/tracking_services.h"

namespace {

using Clock = std::chrono::steady_clock;
using tirn::kit::Camera;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

struct Shot {
  std::string name;
  tirn::kit::SyntheticSequence sequence;
  std::string project;
};

bool TrackAndSolve(Shot& shot, const std::filesystem::path& folder) {
  const std::filesystem::path pictures = folder / shot.name;
  tirn::kit::RenderReport render;
  std::string error;
  if (!tirn::kit::RenderSequence(shot.sequence.scene, shot.sequence.cameras,
                                 shot.sequence.render, pictures, &render, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return false;
  }
  const int frames = static_cast<int>(shot.sequence.cameras.size());
  CameraMotion model;
  model.Initialize();
  const auto start = Clock::now();
  bool solved = false;
  {
    tirn::test::QuietOutput quiet;
    model.SetupImageSequence(
        {(pictures / shot.sequence.cameras[0].name).string(), 0, frames - 1, 1});
    model.TrackFeatures(-1, -1);
    if (model.SelectTracks() && model.SelectKeyFrames()) {
      model.RebuildManualFeatures();
      model.SetDefaultIntrinsics();
      model.solve_random_seed = 1;
      model.SetRunning();
      tirn::FreeMoveStageSeconds stages;
      solved = TrackFocalConstant(&model, &stages);
      model.Stop();
    }
  }
  std::printf("  %s: %d frames, %zu tracks, %s, %zu frames posed; %.1f s\n", shot.name.c_str(),
              frames, model.linker->all_tracks.size(), solved ? "solved" : "solve FAILED",
              tirn::PosedFrames(model).size(), SecondsSince(start));
  shot.project = (folder / (shot.name + ".tir")).string();
  return solved && model.SaveProject(shot.project);
}

// A shot's true and posed cameras, named by shot and picture.
void CollectCameras(const Shot& shot, std::vector<Camera>& truth, std::vector<Camera>& estimate) {
  CameraMotion model;
  model.Initialize();
  {
    tirn::test::QuietOutput quiet;
    model.LoadProject(shot.project, false);
  }
  for (Camera camera : shot.sequence.cameras) {
    camera.name = shot.name + "/" + camera.name;
    truth.push_back(camera);
  }
  const std::vector<Camera> all = tirn::kit::ModelCameras(model);
  for (int32_t f : tirn::PosedFrames(model)) {
    Camera camera = all[static_cast<size_t>(f)];
    camera.name = shot.name + "/" + camera.name;
    estimate.push_back(camera);
  }
}

void Score(const char* label, const std::vector<Shot>& shots) {
  std::vector<Camera> truth, estimate;
  for (const Shot& shot : shots) CollectCameras(shot, truth, estimate);
  tirn::kit::CameraEvaluation evaluation;
  std::string error;
  if (!tirn::kit::EvaluateCameras(truth, estimate, {}, &evaluation, &error)) {
    std::printf("  %s: cannot be scored: %s\n", label, error.c_str());
    return;
  }
  std::printf("  %s, one similarity for both shots: %d of %d frames posed; centre error mean "
              "%.5f max %.5f of the scene size; rotation mean %.3f max %.3f deg\n",
              label, evaluation.frames_posed, evaluation.frames_total, evaluation.centre.mean,
              evaluation.centre.max, evaluation.rotation.mean, evaluation.rotation.max);
  for (const Shot& shot : shots) {
    double sum = 0.0, worst = 0.0;
    int n = 0;
    for (const tirn::kit::FrameEvaluation& f : evaluation.frames) {
      if (f.name.rfind(shot.name + "/", 0) != 0 || !f.posed) continue;
      sum += f.centre_error;
      worst = std::max(worst, f.centre_error);
      ++n;
    }
    std::printf("    %s: centre error mean %.5f max %.5f of the scene size over %d frames\n",
                shot.name.c_str(), n ? sum / n : 0.0, worst, n);
  }
}

}  // namespace

int main(int argc, char** argv) {
  using namespace tirn::kit;
  PresetOptions options;
  if (argc > 1) options.frames = std::atoi(argv[1]);
  if (argc > 2 && std::sscanf(argv[2], "%dx%d", &options.width, &options.height) != 2) {
    std::fprintf(stderr, "usage: bench_video_registration [FRAMES_PER_SHOT] [WIDTHxHEIGHT] "
                         "[OUT_FOLDER]\n");
    return 2;
  }
  std::unique_ptr<TempFolder> scratch;
  std::filesystem::path folder;
  if (argc > 3) {
    folder = std::filesystem::absolute(argv[3]);
    std::filesystem::create_directories(folder);
  } else {
    scratch = std::make_unique<TempFolder>("tirn-bench-videos");
    folder = scratch->path();
  }
  tirn::InstallTrackingServices();
  tirn::InstallSolveServices();
  FeatureTrackingManager::Instance()->SetMode(0);  // SIFT: the tracks carry descriptors
  FeatureTrackingManager::Instance()->ApplyParameters();

  std::vector<Shot> shots(2);
  shots[0].name = "orbit";
  shots[1].name = "truck";
  for (Shot& shot : shots) {
    std::string error;
    if (!MakePreset(shot.name, options, &shot.sequence, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
  }
  std::printf("Two shots of the textured set, each solved on its own (SIFT tracks)\n");
  for (Shot& shot : shots) {
    if (!TrackAndSolve(shot, folder)) return 1;
  }
  Score("as solved", shots);

  const std::string list = (folder / "shots.txt").string();
  {
    std::FILE* f = std::fopen(list.c_str(), "w");
    if (!f) return 1;
    std::fprintf(f, "<Camera Tracks>\n2\norbit.tir\ntruck.tir\n</Camera Tracks>\n");
    std::fclose(f);
  }
  auto start = Clock::now();
  tirn::VideoShots matched;
  tirn::VideoMatchingReport matching;
  {
    tirn::test::QuietOutput quiet;
    matching = tirn::MatchVideos(matched, list);
  }
  std::printf("  matching: %d track matches; %.1f s\n", matching.matches, SecondsSince(start));
  if (!matching.written) {
    std::fprintf(stderr, "%s\n", matching.problem.c_str());
    return 1;
  }

  start = Clock::now();
  tirn::VideoSet set;
  tirn::GlobalTransformReport moved;
  std::vector<std::string> notes;
  {
    tirn::test::QuietOutput quiet;
    set.Load(list);
    tirn::EstimateGlobalTransforms(set, &notes);
    tirn::ApplyLoadedTransforms(set, moved);
  }
  std::printf("  transforms: %d projects moved (scale of the truck into the orbit %.4f); %.1f s\n",
              moved.saved, set.VideoCount() > 1 ? set.transforms[1].s : 0.0, SecondsSince(start));
  for (const std::string& note : notes) std::printf("    %s\n", note.c_str());
  Score("after the transforms", shots);

  start = Clock::now();
  tirn::RegistrationReport joined;
  {
    tirn::test::QuietOutput quiet;
    set.good_matches = set.matches;
    tirn::RegisterRepeatedly(set, 1, joined);
  }
  std::printf("  joint registration: %d videos; %.1f s\n", joined.registered, SecondsSince(start));
  Score("after joint registration", shots);
  std::printf("  folder: %s\n", folder.c_str());
  return 0;
}
