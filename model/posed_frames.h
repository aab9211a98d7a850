// Which frames hold a camera: the unposed marks a solve leaves on frames, and the queries every
// writer and view asks before it uses a frame's camera.
#pragma once

#include <cstdint>
#include <vector>

class StructureMotion;
class VideoFrame;

namespace tirn {

// True when the frame holds a camera: the last solve did not leave it unposed. The solves mark
// every frame whose pose is no result, those that see no point or hold no finite pose among them;
// a frame no solve has judged keeps what it holds, so a damaged pose still reaches the checks of
// the writers.
bool IsFramePosed(const VideoFrame& frame);

// The numbers of the posed frames, in frame order.
std::vector<int32_t> PosedFrames(const StructureMotion& model);

// Marks exactly the listed frames as left unposed; every other frame loses its mark. Numbers
// outside the model's frames are ignored.
void MarkFramesUnposed(StructureMotion* model, const std::vector<int32_t>& frames);

}  // namespace tirn
