// Focal-known adjustment of the key frames that also pulls camera centres onto straight lines.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"

class StructureMotion;

// Each runs the focal-known global adjustment of the key list (first key fixed, tracks seen in
// two or more keys, manual tracks with the model's manual-track weight, 8.0 outlier marking of
// every key afterwards) with line terms added to the same solve, and returns the reprojection
// RMSE after the solve in pixels (line terms counted). Every listed frame must exist; a list
// naming a missing frame, or one too short for the variant, is refused with a printed line, the
// model is left as it was and the result is not a number. So is a problem without any term.

// Holds the keys between the one nearest `start_frame` (never the first key) and, excluding it,
// the one nearest `end_frame` on the line through those two keys' centres, each with its own
// line parameter; weight / (distance of the end key's centre from the first key's) weighs the
// line terms. Needs two keys; prints "Keyframe Index Range: %d,%d\n" with the two positions.
double StraightenCameraPath(StructureMotion* model, const std::vector<int32_t>& keys,
                            int32_t start_frame, int32_t end_frame, double weight,
                            int32_t iterations);

// Holds every inner key on the line from the first key's centre through the last key's, weight
// 1 / (length of that chord); after the write-back prints every inner key's distance from the
// chord of the adjusted centres ("%f\t"). With fewer than three keys there is no line term.
// With `restore`, outlier tracks that fit again afterwards are restored.
double StraightenCameraPathEndToEnd(StructureMotion* model, const std::vector<int32_t>& keys,
                                    bool restore, int32_t iterations);

// Holds every inner key on the chord as above with weight 0.2 / length, and each inner key also
// on the line through its neighbours (the second key: the first key's centre and the third key)
// with weight 10 / length. Needs three keys. With `restore`, as above.
double StraightenCameraPathNeighbours(StructureMotion* model, const std::vector<int32_t>& keys,
                                      bool restore, int32_t iterations);

namespace tirn {

// The line parameter of G's projection onto the line from S through H: 0 when S and H coincide
// (closer than 1e-10), since such a line has no direction.
double LineParameterOfProjection(const Vec3& g, const Vec3& s, const Vec3& h);

}  // namespace tirn
