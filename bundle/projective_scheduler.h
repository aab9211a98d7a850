// Growing a projective reconstruction of the key frames: the scheduler that spreads hierarchical
// projective adjustments outward from newly added key frames, and the key-frame additions.
#pragma once

#include <cstdint>
#include <vector>

#include "bundle/accumulation_scheduler.h"

class StructureMotion;

// Hierarchical projective passes over `variables`, widening with each pass, then the global
// projective adjustment (followed by "\nProjective GBA\n") once every key frame but the first is
// variable. Another pass follows while there are at most 5 key frames or the pass ended above
// 5.0 px; a first pass of at least the error unit adds 1 to the projective error counter, and
// at 15 the counter is reset ("Accumlated Projective BA!\n") and another pass follows. Key frames
// above the reference RMSE are listed after "Large error frames: " and made variable; their
// summed RMSE above the alarm level ("Alarm: large error occurs!\n") or a random draw ("Random
// Projective BA!\n") forces another pass. A pass that widens nothing goes on to the global
// adjustment.
void AccumulationProjectiveBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                                        std::vector<int32_t>& variables, int32_t iterations);

// Resects the new frame's projective camera (RANSAC, 3.0 px), triangulates new points with the
// next key frame, then with the previous one, appends it to `keys`, runs the global projective
// adjustment and marks every key frame's outliers at 4.0. The resection's
// InsufficientPointsException passes through, and `keys` then stays as it was.
void AddKeyFrameProjectiveDirect(StructureMotion* model, std::vector<int32_t>& keys, int32_t frame,
                                 int32_t iterations);
// The same first steps, then the scheduler with the new frame as the only variable key frame.
void AddKeyFrameProjective(StructureMotion* model, std::vector<int32_t>& keys, int32_t frame,
                           int32_t iterations);

namespace tirn {

// The projective scheduler's policy for the loop of accumulation_scheduler.h.
AccumulationPolicy MakeProjectiveAccumulationPolicy(StructureMotion* model,
                                                    const std::vector<int32_t>& keys,
                                                    int32_t iterations);

}  // namespace tirn
