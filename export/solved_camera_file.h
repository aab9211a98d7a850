// The solved cameras as a plain per-frame list: picture name, size, K, R and t, world to camera,
// the layout the ground-truth files of rendered sequences use, so a solve can be scored directly.
#pragma once

#include <string>
#include <vector>

#include "model/camera_motion.h"

class VideoFrame;

namespace tirn {

// True when the solve placed the frame: its pose is finite and it sees at least one track with a
// 3D point, so the pose rests on something.
bool IsFramePosed(const VideoFrame& frame);

// The numbers of the posed frames, in frame order, without those posed far worse than the key
// frames (FramesPosedFarWorseThanKeys): their cameras are no result.
std::vector<int32_t> PosedFrames(const CameraMotion& model);

// The automatic and manual tracks that have a 3D point.
int32_t CountTrackPoints(const CameraMotion& model);
// Root mean square reprojection error over every feature of every frame whose track has a point;
// 0 without one.
double OverallReprojectionRmse(const CameraMotion& model);

// One line per posed frame: the picture's file name without its folder, width, height, the
// effective K, then R and t with x ~ K (R X + t), each number in the shortest text that reads back
// to the same double. Written through a temporary sibling; false, with a line, when it cannot be
// or the project's cameras are not solved.
bool WriteSolvedCameraFile(const CameraMotion& model, const std::string& path);

}  // namespace tirn
