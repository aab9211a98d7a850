// The frames an adjustment "of every frame" takes on a long shot, and the poses of the frames it
// leaves out fitted again to the adjusted points afterwards.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

class StructureMotion;

namespace tirn {

// Most frames one adjustment of every frame takes. Every camera of such an adjustment sees the
// shot's long tracks, so its camera block is dense and its factorisation grows with the cube of
// the frame count (45 s for the first step at 1,000 frames). Shots of up to this many frames are
// adjusted whole; longer ones through a sample of this many, the rest posed against its points.
constexpr size_t kMostAdjustedFrames = 80;

// Every frame when the shot has at most `most` frames; otherwise frame 0 (the adjustment keeps
// the first listed camera fixed), the key frames, the last frame and evenly spaced frames between
// them, at most `most` in all (all the key frames when they alone are more), in frame order.
std::vector<int32_t> AdjustedFrames(const StructureMotion& model, const std::vector<int32_t>& keys,
                                    size_t most = kMostAdjustedFrames);

// Fits again, each from its own pose, the pose of every frame not in `adjusted` to the points of
// its tracks, the points and intrinsics held; frames on several threads. Each fit marks its
// frame's tracks beyond `outlier_factor` times its RMSE as outliers, applied in frame order once
// every fit has ended, so the result does not depend on the thread count. Nothing happens when
// `adjusted` lists every frame.
void PoseFramesOutside(StructureMotion* model, const std::vector<int32_t>& adjusted,
                       double outlier_factor);

}  // namespace tirn
