// The scene benchmarks' output folder and first solve.
#include "support/bench_runs.h"

#include "model/camera_motion.h"
#include "solve/freemove_solve.h"
#include "solve/unposed_frames.h"

namespace tirn::bench {

// Gives a scene benchmark its output folder, either the one named on the command line or a scratch
// folder the caller keeps alive, and runs its first solve on a prepared model.
std::filesystem::path OutputFolder(int argc, char** argv, int index, const char* name,
                                   std::unique_ptr<kit::TempFolder>* scratch) {
  if (argc > index) {
    const std::filesystem::path folder = std::filesystem::absolute(argv[index]);
    std::filesystem::create_directories(folder);
    return folder;
  }
  *scratch = std::make_unique<kit::TempFolder>(name);
  return (*scratch)->path();
}

bool SolveFromDefaultFocal(CameraMotion* model) {
  model->RebuildManualFeatures();
  model->SetDefaultIntrinsics();
  model->solve_random_seed = 1;
  model->SetRunning();
  FreeMoveStageSeconds stages;
  const bool solved = TrackFocalConstant(model, &stages);
  model->Stop();
  // Runs after a failed solve too, and its return value is the one reported.
  return tirn::FinishSolve(model, solved);
}

}  // namespace tirn::bench
