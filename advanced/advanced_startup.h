// The process-wide objects of the advanced tools, at their rows of the start-up order.
#pragma once

#include <vector>

#include "model/startup.h"

namespace tirn {

// The video-relation manager (row 13), reached through VideoRelationManager().
std::vector<StartupStep> AdvancedStartupSteps();

}  // namespace tirn
