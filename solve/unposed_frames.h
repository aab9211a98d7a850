// The frames a finished solve leaves unposed: the rule that picks them and the step that marks
// them in the model at the end of every solve route, so that the writers and the views leave
// them out.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class StructureMotion;

namespace tirn {

// A frame whose camera is no result, and the line that says why; no line for a frame the solve
// never placed (a pose or reprojection RMSE that is not finite).
struct UnposedFrame {
  int32_t frame = 0;
  std::string reason;
};

// The frames to leave unposed, in frame order: those whose pose or reprojection RMSE is not a
// finite number, and those posed far worse than the key frames (FramesPosedFarWorseThanKeys).
std::vector<UnposedFrame> FramesToLeaveUnposed(const StructureMotion& model);

// The last step of every solve route. After a solve that found cameras, the frames
// FramesToLeaveUnposed names, and only those, are marked as left unposed, each reason is printed
// and then how many frames were left unposed for one. A solve that failed leaves every frame
// unposed: none of its cameras is a result. Returns `solved`.
bool FinishSolve(StructureMotion* model, bool solved);

}  // namespace tirn
