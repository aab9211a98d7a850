// The process-wide objects of the advanced tools.
#include "advanced/advanced_startup.h"

#include "advanced/frame_rotation_warp.h"
#include "advanced/video_relation_manager.h"
#include "advanced/video_sets_manager.h"
#include "advanced/video_stabilization_manager.h"

namespace tirn {

// Builds four start-up steps, each pairing a function that creates one heap object and publishes
// it through a global pointer with a function that undoes both. Nothing is created while the list
// is built; an object appears when its step's first function runs. The lambdas capture nothing, so
// the global pointer is the one link between a step's creation and its teardown.
std::vector<StartupStep> AdvancedStartupSteps() {
  std::vector<StartupStep> steps;
  steps.push_back({kRowVideoRelation, "video relation manager",
                   [] { SetVideoRelationManager(new CVideoRelationManager()); },
                   [] {
                     // The delete must read the pointer before it is cleared; the other order
                     // would pass null to delete, which does nothing, and leak the object.
                     delete VideoRelationManager();
                     SetVideoRelationManager(nullptr);
                   }});
  steps.push_back({kRowStabilisation, "stabilisation manager",
                   [] { SetGlobalStabilizationManager(new SysManger::CVideoStabilizationManger()); },
                   [] {
                     delete GlobalStabilizationManager();
                     SetGlobalStabilizationManager(nullptr);
                   }});
  steps.push_back({kRowVideoSets, "video sets manager",
                   [] { SetGlobalVideoSetsManager(new TirnVideoSetsManager()); },
                   [] {
                     delete GlobalVideoSetsManager();
                     SetGlobalVideoSetsManager(nullptr);
                   }});
  steps.push_back({kRowFrameWarp, "frame warper",
                   [] { SetGlobalFrameRotationWarper(new FrameRotationWarper()); },
                   [] {
                     delete GlobalFrameRotationWarper();
                     SetGlobalFrameRotationWarper(nullptr);
                   }});
  return steps;
}

}  // namespace tirn
