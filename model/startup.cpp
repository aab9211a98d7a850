// The process-wide objects, created in a fixed order by an explicit start-up call from main.
#include "model/startup.h"

#include <algorithm>
#include <atomic>

#include "base/numeric_helpers.h"
#include "model/batch_tracking.h"
#include "model/camera_motion.h"
#include "model/general_parameter.h"
#include "model/global_model.h"
#include "model/key_camera_animation.h"
#include "model/scene_coord_manager.h"

namespace tirn {
namespace {

std::atomic<GeneralParameter*> global_parameters{nullptr};

}  // namespace

GeneralParameter* GlobalParameters() { return global_parameters.load(); }

void DeleteGlobalModel() {
  CameraMotion* model = GlobalModel();
  SetGlobalModel(nullptr);
  delete model;
}

std::vector<StartupStep> CoreStartupSteps(StartupOptions options) {
  std::vector<StartupStep> steps;
  // Each run starts with an empty key list and the identity scene frame without points.
  steps.push_back({kRowKeyCameraAnimation, "key-camera animation", [] { Animation().keys.clear(); }, nullptr});
  // Made once for the process and never released.
  steps.push_back({kRowBatchRunner, "batch runner", [] { SysManger::CreateBatchRunner(); }, nullptr});
  steps.push_back({kRowProjectModel, "project model", [] { SetGlobalModel(new CameraMotion()); }, nullptr});
  if (options.settings_store) {
    steps.push_back({kRowSettingsStore, "settings store",
                     [] { global_parameters.store(new GeneralParameter("params", "\t=\t")); },
                     [] { delete global_parameters.exchange(nullptr); }});  // saves "params"
  }
  // Both tables are released together once neither is needed.
  steps.push_back({kRowAtanTable, "arctangent table", [] { BuildAtanLookupTable(); },
                   [] { ReleaseLookupTables(); }});
  steps.push_back({kRowExpTable, "exponential table", [] { BuildExpLookupTable(); }, nullptr});
  steps.push_back({kRowApplication, "project model release", nullptr, [] { DeleteGlobalModel(); }});
  steps.push_back({kRowSceneCoordinates, "scene coordinates",
                   [] { SceneCoordManager() = SysManger::CSceneCoordManager(); }, nullptr});
  return steps;
}

ProcessGlobals::ProcessGlobals(std::vector<StartupStep> steps) {
  std::stable_sort(steps.begin(), steps.end(),
                   [](const StartupStep& a, const StartupStep& b) { return a.row < b.row; });
  created_.reserve(steps.size());
  try {
    for (StartupStep& step : steps) {
      if (step.create) step.create();
      created_.push_back(std::move(step));
    }
  } catch (...) {
    // What exists is released in reverse, as at a normal exit.
    for (auto step = created_.rbegin(); step != created_.rend(); ++step) {
      if (step->destroy) step->destroy();
    }
    throw;
  }
}

ProcessGlobals::~ProcessGlobals() {
  for (auto step = created_.rbegin(); step != created_.rend(); ++step) {
    if (step->destroy) step->destroy();
  }
}

}  // namespace tirn
