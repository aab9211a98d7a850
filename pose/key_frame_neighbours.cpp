// The nearest key frames on either side of a frame.
#include "pose/key_frame_neighbours.h"

#include <cstdlib>

// Finds both neighbours in one pass over keys in any order by keeping the closest distance so far
// on each side; keys 30, 10, 20 around frame 15 give next 20 and previous 10.
void FindNeighbourKeyFrames(std::vector<int32_t> keys, int32_t frame, int32_t& next,
                            int32_t& previous) {
  next = previous = -1;
  int32_t best_after = 1000000, best_before = -1000000;
  for (int32_t key : keys) {
    const int32_t d = key - frame;
    if (d > 0 && d < std::abs(best_after)) {
      next = key;
      best_after = d;
    }
    if (d < 0 && std::abs(d) < std::abs(best_before)) {
      previous = key;
      best_before = d;
    }
  }
}
