// The process-wide objects, created in a fixed order by an explicit start-up call from main.
#pragma once

#include <functional>
#include <string>
#include <vector>

class GeneralParameter;

namespace tirn {

// Rows of the start-up order. Objects are created in ascending row order and destroyed in the
// reverse order; steps of one row run in the order they are listed. Subsystems that own a
// process-wide object add a step at their row when they land (animation 1-3, batch runner 4,
// masks 11, video relation 13, stabilisation 14, video sets 15, frame warp 16, output name 17,
// application object 18, scene coordinates 19, view and solver work arrays 20-21).
enum StartupRow : int {
  kRowKeyCameraAnimation = 1,
  kRowAnimationDialog = 2,
  kRowAnimationImagePath = 3,
  kRowBatchRunner = 4,
  kRowBenchmarkTimers = 5,
  kRowProjectModel = 6,
  kRowSettingsStore = 7,
  kRowLookupConstants = 8,
  kRowAtanTable = 9,
  kRowExpTable = 10,
  kRowObjectMasks = 11,
  kRowSplineWorkspace = 12,
  kRowVideoRelation = 13,
  kRowStabilisation = 14,
  kRowVideoSets = 15,
  kRowFrameWarp = 16,
  kRowOutputSequenceName = 17,
  kRowApplication = 18,
  kRowSceneCoordinates = 19,
  kRowViewSelection = 20,
  kRowSolverWorkspace = 21,
};

struct StartupOptions {
  // The desktop application keeps its display settings in "params"; the command-line tool has
  // none to keep and leaves the directory it runs in untouched.
  bool settings_store = true;
};

struct StartupStep {
  int row = 0;
  std::string name;
  std::function<void()> create;   // may be empty: nothing to construct
  std::function<void()> destroy;  // may be empty: never released
};

// What the core creates: the batch runner (row 4, made once, never released), the project model (row 6, reached through GlobalModel()), the settings
// store "params" with the separator "\t=\t" in the current directory (row 7, loads at once and
// saves when destroyed), the arctangent and exponential lookup tables (rows 9 and 10), and, at
// the application object's row 18, the release of the model. The desktop application's object
// deletes the model itself at that row; DeleteGlobalModel makes the second release a no-op.
// So "params" is always written after the model is gone.
std::vector<StartupStep> CoreStartupSteps(StartupOptions options = {});

// Deletes the global model, if any, and clears the pointer.
void DeleteGlobalModel();

// The global settings store, or null outside the start-up lifetime.
GeneralParameter* GlobalParameters();

// Runs the create steps in row order on construction and the destroy steps of every created
// step in reverse order on destruction. One instance lives in main for the whole run.
class ProcessGlobals {
 public:
  explicit ProcessGlobals(std::vector<StartupStep> steps);
  ~ProcessGlobals();
  ProcessGlobals(const ProcessGlobals&) = delete;
  ProcessGlobals& operator=(const ProcessGlobals&) = delete;

 private:
  std::vector<StartupStep> created_;
};

}  // namespace tirn
