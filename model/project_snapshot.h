// ProjectSnapshot: a copy of everything a processing run may change in a project (cameras,
// intrinsics, automatic and manual tracks with the frames' features, key frames, colours, stage
// bits), taken before the run and put back when the run is abandoned.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "estimation/feature_point.h"
#include "model/camera_motion.h"

namespace tirn {

class ProjectSnapshot {
 public:
  // Copies the model's project content; nothing may change the model meanwhile. The copied
  // features point at the copied tracks.
  explicit ProjectSnapshot(const CameraMotion& model);
  ~ProjectSnapshot();
  ProjectSnapshot(const ProjectSnapshot&) = delete;
  ProjectSnapshot& operator=(const ProjectSnapshot&) = delete;

  // Puts the copy back into the model it was taken of and deletes the tracks made since; the
  // copy is used up. Nothing may read or change the model meanwhile. False, with the model
  // unchanged, when the model no longer has the frames the copy was taken of (or it was used).
  bool RestoreInto(CameraMotion& model);

 private:
  // The values of one frame that tracking and solving write.
  struct FrameState {
    int32_t width = 0;
    int32_t height = 0;
    Eigen::Matrix3d K;
    double focal_scale = 1.0;
    Eigen::Matrix4d pose;
    Eigen::Matrix4d inverse_pose;
    Eigen::Matrix3d relative_transform;
    Eigen::Matrix3d accumulated_transform;
    std::vector<FeaturePoint> features;
    std::vector<FeaturePoint> manual_features;
    // The warp values of a CameraFrame.
    Eigen::Matrix4d reference_camera;
    Eigen::Matrix3d warp_homography;
    double reference_focal = 0.0;
    double constant_depth = 0.0;
  };

  std::vector<FrameState> frames_;
  std::vector<std::unique_ptr<MatchSet>> automatic_tracks_;
  std::vector<MatchSet*> selected_tracks_;  // among automatic_tracks_
  std::vector<std::unique_ptr<MatchSet>> manual_tracks_;
  bool has_linker_ = false;
  bool taken_ = true;

  // The model's own values.
  int32_t status_ = 0;
  int32_t motion_type_ = 0;
  int32_t camera_model_ = 0;
  int32_t focal_estimated_ = 0;
  int32_t image_width_ = 0;
  int32_t image_height_ = 0;
  double solved_focal_spread_ = 0.0;
  std::vector<int32_t> linked_key_frames_;
  std::vector<int32_t> solve_key_frames_;
  double fx_ = 0.0;
  double fy_ = 0.0;
  double cx_ = 0.0;
  double cy_ = 0.0;
  double skew_ratio_ = 0.0;
  double focal_scale_ = 1.0;
  double aspect_ratio_ = 1.0;
  int32_t min_track_length_ = 0;
  TrackingRunReport tracking_report_;
  std::vector<TrackColor> track_colors_;
};

}  // namespace tirn
