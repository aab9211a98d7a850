// The pose of one frame fitted to the tracks it sees that have points, points and intrinsics held.
#pragma once

#include <cstdint>
#include <unordered_set>
#include <vector>

#include "base/math_types.h"

class MatchSet;
class StructureMotion;

namespace tirn {

// The outlier marks of a run of pose fits, held back so that fits of other frames can run at the
// same time: the fits that share a HeldBackMarks leave out the tracks it holds as if they were
// marked, and nothing is written to the tracks until Apply.
class HeldBackMarks {
 public:
  bool Holds(const MatchSet* track) const { return marked_.count(track) != 0; }
  void Hold(MatchSet* track) {
    if (marked_.insert(track).second) order_.push_back(track);
  }
  // Marks every held track an outlier, in the order they were held.
  void Apply();

  // Tracks whose points the fits leave out while enough other points remain (see
  // OptimizeFramePose), without counting them as marked: a fit may still hold them. The set must
  // outlive the fits.
  void LeaveOut(const std::unordered_set<const MatchSet*>* tracks) { left_out_ = tracks; }
  bool LeavesOut(const MatchSet* track) const {
    return left_out_ != nullptr && left_out_->count(track) != 0;
  }

 private:
  std::unordered_set<const MatchSet*> marked_;
  std::vector<MatchSet*> order_;
  const std::unordered_set<const MatchSet*>* left_out_ = nullptr;
};

// A fit leaves out the tracks a HeldBackMarks names only when at least this many observations
// remain, and at least half of them; otherwise it takes them all. Left-out points that are the
// frame's majority are the ones that place it: a pan's points place the frames of that pan, and
// a zoom's fit on the few others drifted by up to 45% of the path.
constexpr int32_t kLeastObservationsLeftIn = 20;
inline bool EnoughLeftIn(int32_t left_in, int32_t all) {
  return left_in >= kLeastObservationsLeftIn && 2 * left_in >= all;
}

}  // namespace tirn

// Fits the rotation and translation of frame `frame` with ZOptimizerLM (`iterations`, damping
// 0.001) on ZRTSolution_Known3DExpress over its automatic, then manual, features whose track has
// status 1 or 2, starting from `pose` (its Z-Y-X Euler angles and translation). With
// `remove_outliers` set, at most two passes drop the observations above 3 times the current RMSE
// and refit (iterations / 3 each), and afterwards the frame's tracks above outlier_factor times
// the final RMSE are marked outliers. The frame's pose (not its inverse pose) and `pose` receive
// the result; the focal scale and intrinsics are not changed. Prints "no:%d bef:%.7lf ",
// "count:%d ", "aft:%.7lf ", per refit "count:%d again:%.7lf " and, with outlier removal, "\n"
// before the marking's counts. Returns the final RMSE in pixels (not a number when the frame sees
// no point). The lines go through tirn::PrintText. With `held`, tracks it holds count as marked and
// the marks go into it instead of onto the tracks; the fit then writes nothing but the frame's
// pose, and fits of frames that share no HeldBackMarks may run on other threads. The tracks it
// leaves out (LeaveOut) are left out of the fit, not of the marking, when enough observations
// remain (EnoughLeftIn).
double OptimizeFramePose(StructureMotion* model, int32_t frame, tirn::Mat4& pose,
                         bool remove_outliers, double outlier_factor, int32_t iterations,
                         tirn::HeldBackMarks* held = nullptr);
