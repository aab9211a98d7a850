// The nearest key frames on either side of a frame.
#pragma once

#include <cstdint>
#include <vector>

// next = the key with the smallest frame number above `frame`, previous = the key with the
// largest number below it; -1 when there is none. A key equal to the frame is ignored, of two
// keys at one distance the first listed wins, and keys 1000000 or more frames away are never
// chosen.
void FindNeighbourKeyFrames(std::vector<int32_t> keys, int32_t frame, int32_t& next,
                            int32_t& previous);
