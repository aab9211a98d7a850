// The process-wide objects of the advanced tools, at their rows of the start-up order.
#pragma once

#include <vector>

#include "model/startup.h"

namespace tirn {

// The video-relation manager (row 13), the stabilisation manager (row 14), the video sets' shot
// table (row 15) and the frame warper of the warp-initial-image command (row 16), each reached
// through its global pointer while it lives.
std::vector<StartupStep> AdvancedStartupSteps();

}  // namespace tirn
