// The solved cameras as a plain per-frame list: picture name, size, K, R and t, world to camera,
// the layout the ground-truth files of rendered sequences use, so a solve can be scored directly.
#pragma once

#include <optional>
#include <string>

#include "model/camera_motion.h"

namespace tirn {

// The automatic and manual tracks that have a 3D point.
int32_t CountTrackPoints(const CameraMotion& model);
// Root mean square reprojection error over every feature of every posed frame (PosedFrames) whose
// track has a point; nothing without a posed frame: the cameras of the others are no result.
std::optional<double> OverallReprojectionRmse(const CameraMotion& model);

// One line per posed frame: the picture's file name without its folder, width, height, the
// effective K, then R and t with x ~ K (R X + t), each number in the shortest text that reads back
// to the same double. Written through a temporary sibling; false, with a line, when it cannot be
// or the project's cameras are not solved.
bool WriteSolvedCameraFile(const CameraMotion& model, const std::string& path);

}  // namespace tirn
