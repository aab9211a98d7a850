// Frames spoiled on purpose, for tests of how a solve copes with a frame that disagrees with the
// others or offers nothing to fit.
#pragma once

#include <cstdint>

class VideoFrame;

namespace tirn::kit {

// Moves every automatic feature of the frame by Gaussian noise of `sigma_px` in x and y (seeded)
// and refreshes its normalised coordinates: the frame keeps its points but disagrees with the
// other frames by about that much.
void JitterFrameFeatures(VideoFrame* frame, double sigma_px, uint32_t seed);

// Every automatic feature of the frame loses its track: a fit finds no point in it.
void UnlinkFrameFeatures(VideoFrame* frame);

}  // namespace tirn::kit
