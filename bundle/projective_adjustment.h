// Bundle adjustment of a projective reconstruction of the key frames: general 3x4 cameras (the
// first three rows of each key frame's pose, on normalised image coordinates) and the points of
// the tracks they see, refined together by sparse Levenberg-Marquardt; and the outlier marking
// of one frame under its projective camera.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"
#include "bundle/ba_variable.h"

class StructureMotion;

// The scope of the projective adjustments; never instantiated (they are free functions).
class ProjectiveBA {
 public:
  virtual ~ProjectiveBA() = default;
  ProjectiveBA() = delete;
};

// The three adjustments share one build. Each variable camera enters as its twelve entries (left
// 3x3 row by row, then the fourth column) scaled so that their absolute values sum to 10, and is
// written back in that scale (the fourth pose row and the inverse pose are left alone); a fixed
// camera's terms use its pose as it was at the start. Tracks with a point (status 1 or 2) seen
// by two or more key frames enter, automatic ones first, manual ones with the same unit weight.
// Each prints its title, "pointNumber:%d\n" with the observation count, and "before:%.7lf\n" and
// "after:%.7lf\n" with the RMSE in pixels (the model's fx times its focal scale); the result is
// the after figure. When no track enters, the optimizer is skipped, the model is left as it was
// and the figures are not numbers.

// Every key frame but the first is variable.
double ProjectiveGlobalBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                                    int32_t iterations);
// Only the last key frame is variable, and only tracks it sees enter.
double ProjectiveLocalBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                                   int32_t iterations);
// The frames of `variables` (key frames, in that order) are variable, and only tracks one of
// them sees enter. Afterwards `variables` holds, in key order, the key frames other than the
// first that see an entered track.
double ProjectiveHierarchyBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                                       std::vector<int32_t>& variables, int32_t iterations);

// Stores the point coordinates (kinds 12, 13, 14) of the solved vector with status 1.
void WriteBackTrackPointsProjective(StructureMotion* model, const tirn::VecX& x,
                                    const std::vector<BAVariable>& variables);

// Measures the frame's automatic features whose track has a point under the frame's projective
// camera, in normalised coordinates, and marks as outliers the tracks whose distance exceeds
// factor times the RMSE of those distances (a locked track keeps its status but is counted).
// Prints "no:%d f:%f count=%d, RMSE=%f, threshold=%f  remove %d point\n". Returns the number
// counted.
int32_t RemoveOutlierPointsProjective(StructureMotion* model, int32_t frame, double factor);

namespace tirn {

// Kinds of the projective adjustments' variables.
inline constexpr int32_t kProjectiveCameraKinds = 12;  // 0 .. 11, the camera entries
inline constexpr int32_t kProjectivePointXKind = 12;

// 10 divided by the sum of the absolute values of the twelve entries of the camera in rows 0 to 2.
double ProjectiveCameraScale(const Mat4& pose);

}  // namespace tirn
