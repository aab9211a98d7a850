// Evenly spaced key frames, an alternative to the ones track linking picks.
#pragma once

#include <cstdint>
#include <vector>

class StructureMotion;

// Frames 0, step, 2 step, ... below the last frame, then the last frame, with step half the
// key-frame window less one ((minimum track length - 1) / 2, at least 1). Prints each entry with
// "%d\t", then "\n", and stores the list as the model's solve key frames. An empty sequence gives
// an empty list.
void SelectUniformKeyFrames(StructureMotion* model, std::vector<int32_t>& keys);
