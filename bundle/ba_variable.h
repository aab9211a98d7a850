// The record that says what each variable of a sparse bundle adjustment is, and the write-back of
// adjusted track points through it.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"

class MatchSet;
class StructureMotion;

// One variable of a sparse bundle adjustment, kept in a list parallel to the parameter vector
// (record i describes variable i). What `kind` means depends on the adjustment family:
// - metric adjustments: 0 a focal variable (the shared focal factor or a frame's focal scale),
//   1 to 6 the camera's ax, ay, az, tx, ty, tz, 7 to 9 the point's X, Y, Z;
// - projective adjustments: 0 to 11 the entries of a 3x4 camera, 12 to 14 the point;
// - the homography adjustment: 0 to 7 the first eight entries of a homography, 8 and 9 the
//   plane point;
// - rotation adjustments: 0 the focal factor, 1 to 3 the angles, 7 and 8 the direction's X, Y.
// `frame` names the key frame of a camera or focal variable (0 for a shared focal factor);
// `track` is null for every variable that is not a point coordinate.
struct BAVariable {
  int32_t frame = 0;
  MatchSet* track = nullptr;
  int32_t kind = 0;
};

namespace tirn {

// Kinds of the metric adjustments.
inline constexpr int32_t kFocalVariableKind = 0;
inline constexpr int32_t kFirstCameraKind = 1;  // ax; tz is 6
inline constexpr int32_t kPointXKind = 7;
inline constexpr int32_t kPointYKind = 8;
inline constexpr int32_t kPointZKind = 9;

// The kinds that stand for a point's X, Y and Z in one adjustment family; -1 for a coordinate
// that no variable holds. With unit_z the stored Z is 1 (points of a rotating camera and plane
// points of a homography camera).
struct PointKinds {
  int32_t x = kPointXKind;
  int32_t y = kPointYKind;
  int32_t z = kPointZKind;
  bool unit_z = false;
};

// For every record with a track, in order: the track's point with the record's coordinate
// replaced by the variable is stored with status 1; "update error!\n" follows when the track had
// been rejected by the length test (state -1), so a track is stored, and may be reported, once
// per coordinate. Records without a track are skipped.
void WriteBackPointVariables(const VecX& x, const std::vector<BAVariable>& variables,
                             const PointKinds& kinds);

}  // namespace tirn

// The metric adjustments' write-back of points (kinds 7, 8, 9). The model is not otherwise used.
void WriteBackTrackPoints(StructureMotion* model, const tirn::VecX& x,
                          const std::vector<BAVariable>& variables);
