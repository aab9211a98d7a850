// Frames spoiled on purpose.
#include "support/spoiled_frames.h"

#include <random>

#include "model/video_frame.h"

namespace tirn::kit {

void JitterFrameFeatures(VideoFrame* frame, double sigma_px, uint32_t seed) {
  std::mt19937 random(seed);
  std::normal_distribution<double> noise(0.0, sigma_px);
  for (FeaturePoint& feature : frame->features) {
    feature.x += noise(random);
    feature.y += noise(random);
  }
  // Runs once after all the moves, since the normalised coordinates would otherwise still describe
  // the old positions.
  frame->UpdateNormalizedCoordinates();
}

// Clears the links on the frame's side alone; the features stay in the list with their positions.
void UnlinkFrameFeatures(VideoFrame* frame) {
  for (FeaturePoint& feature : frame->features) feature.track = nullptr;
}

}  // namespace tirn::kit
