// Evenly spaced key frames.
#include "solve/uniform_key_frames.h"

#include <algorithm>
#include <cstdio>

#include "model/structure_motion.h"

void SelectUniformKeyFrames(StructureMotion* model, std::vector<int32_t>& keys) {
  keys.clear();
  const int32_t count = model->GetFrameCount();
  if (count > 0) {
    // A window below 3 would give a step of 0 and never reach the last frame: every frame is a
    // key frame then.
    const int32_t step = std::max(1, (model->min_track_length - 1) / 2);
    for (int32_t frame = 0; frame < count - 1; frame += step) keys.push_back(frame);
    keys.push_back(count - 1);
  }
  for (int32_t k : keys) std::printf("%d\t", k);
  std::printf("\n");
  model->solve_key_frames = keys;
}
