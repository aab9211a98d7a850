// The problem of a metric bundle adjustment: parameter vector, variable records and reprojection
// terms built from a model and a frame list, and the write-back of the solved cameras.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "base/math_types.h"
#include "bundle/ba_variable.h"
#include "estimation/residual_interfaces.h"

class MatchSet;
class StructureMotion;

namespace tirn {

// The accepted intrinsic models: focal length known, constant or variable (freely moving and
// rotating cameras alike).
enum class FocalModel { kKnown, kConstant, kVariable };

// How the frame at one list position takes part in the problem.
struct PositionRole {
  // Index of the camera's ax in the parameter vector; -1 holds the camera fixed.
  int camera = -1;
  // Index of the focal variable that scales its projections; -1 for the focal-known terms.
  int focal = -1;
  // The focal variable is the frame's own focal scale: its observations are then the
  // coordinates under the stored intrinsic matrix, before the focal scale.
  bool own_focal = false;
};

// Which tracks enter and with what weight a manual track's residuals count (automatic: 1.0).
struct TrackEntry {
  std::function<bool(const MatchSet& track)> enters;
  double manual_weight = 1.0;
  // Called after the residuals and the point of each entered manual track.
  std::function<void(const MatchSet& track)> after_manual_track;
};

// Builds and owns one problem. The driver appends its camera variables, gives every list
// position a role, then enters the tracks: the selected automatic tracks, then the manual ones,
// those with a point (status 1 or 2) that `enters` accepts. An entered track appends three point
// variables (X, Y, Z) and an x and a y residual for every list position that observes it.
class MetricBundleProblem {
 public:
  // Reads every listed frame's six pose parameters for the terms of fixed cameras. The list is
  // used in its order, duplicates included.
  MetricBundleProblem(StructureMotion* model, const std::vector<int32_t>& frames);
  ~MetricBundleProblem();
  MetricBundleProblem(const MetricBundleProblem&) = delete;
  MetricBundleProblem& operator=(const MetricBundleProblem&) = delete;

  // The shared focal factor of the focal-constant model, record {0, null, 0}; returns its index.
  int AddSharedFocal(double value);
  // The focal scale of a frame without camera variables (the fixed first frame of a
  // focal-variable adjustment), record {0, null, 0}; written back with the cameras.
  int AddFrameFocal(int32_t frame);
  // The frame's camera block: its focal scale first when asked, then its six pose parameters;
  // returns the index of the block's first variable.
  int AddCameraBlock(int32_t frame, bool with_focal_scale);
  void SetRole(size_t position, const PositionRole& role) { roles_[position] = role; }
  void AddTracks(const TrackEntry& entry);

  // Sets the pose (and focal scale) of every camera block, in the order of the blocks, from the
  // solved vector; a frame's own focal scale also refreshes its normalised coordinates. With a
  // format, each pose's six values are printed with it after it is set.
  void WriteBackCameras(const VecX& x, const char* pose_format = nullptr) const;
  // Deletes every term.
  void ReleaseTerms();

  VecX Parameters() const;
  // Half the number of terms: the observation count of the printed error figures.
  int ObservationCount() const { return static_cast<int>(terms.size() / 2); }

  const std::vector<int32_t>& frames() const { return frames_; }
  const VecX& camera_parameters(size_t position) const { return cameras_[position]; }

  std::vector<double> values;
  std::vector<BAVariable> variables;
  std::vector<CSparseFunction*> terms;
  // Per list position: an entered track has an observation there.
  std::vector<bool> reached;
  int entered_tracks = 0;

 private:
  struct CameraBlock {
    int32_t frame = 0;
    int first = 0;
    bool with_focal_scale = false;
    bool focal_only = false;
  };
  void AddObservationTerms(const PositionRole& role, const VecX& camera, double ox, double oy,
                           double weight, int point_index);

  StructureMotion* model_;
  std::vector<int32_t> frames_;
  std::vector<VecX> cameras_;
  std::vector<PositionRole> roles_;
  std::vector<CameraBlock> blocks_;
};

// sqrt(cost / count) * unit, the printed error figure; not a number when count is 0.
double ScaledRmse(double cost, int count, double unit);

}  // namespace tirn
