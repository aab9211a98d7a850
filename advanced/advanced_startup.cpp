// Start-up and release of the advanced tools' process-wide objects.
#include "advanced/advanced_startup.h"

#include "advanced/video_relation_manager.h"

namespace tirn {

std::vector<StartupStep> AdvancedStartupSteps() {
  return {
      {kRowVideoRelation, "video relation manager",
       [] { SetVideoRelationManager(new CVideoRelationManager()); },
       [] {
         delete VideoRelationManager();
         SetVideoRelationManager(nullptr);
       }},
  };
}

}  // namespace tirn
