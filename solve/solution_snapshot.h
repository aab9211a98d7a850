// A copy of what a solve changes in the model (frame intrinsics and poses, the shared
// intrinsics, track points and statuses), to try an alternative and go back to the better one.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"

class StructureMotion;

namespace tirn {

class SolutionSnapshot {
 public:
  explicit SolutionSnapshot(const StructureMotion& model);
  // Puts the copied state back; the model must have the frames and tracks it had.
  void Restore(StructureMotion* model) const;

 private:
  struct FrameState {
    Mat4 pose, inverse_pose;
    Mat3 K;
    double focal_scale;
  };
  struct TrackState {
    Vec3 point;
    int32_t status;
  };
  std::vector<FrameState> frames_;
  std::vector<TrackState> tracks_;
  double fx_, fy_, focal_scale_;
};

}  // namespace tirn
