// The camera of one frame: intrinsics, pose in both directions, image transforms and features.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "estimation/feature_point.h"

class MatchSet;
class StructureMotion;

// One frame of the sequence. Abstract: loading the picture belongs to CameraFrame.
// Poses are rigid: [R, t; 0, 0, 0, 1]. The effective K is the stored K with K00, K01 and K11
// multiplied by the focal scale; every projection uses the effective K.
class VideoFrame {
 public:
  explicit VideoFrame(StructureMotion* owner);
  virtual ~VideoFrame();
  VideoFrame(const VideoFrame&) = delete;
  VideoFrame& operator=(const VideoFrame&) = delete;

  virtual bool LoadImage() = 0;

  // Intrinsics.
  Eigen::Matrix3d GetIntrinsicMatrix() const;  // the effective K
  // Stores K, resets the focal scale to 1 and refreshes the normalised feature coordinates.
  void SetIntrinsicMatrix(Eigen::Matrix3d K);
  double GetHorizontalFieldOfView() const;  // degrees
  double GetVerticalFieldOfView() const;    // degrees; divides by the effective fx, as the x one

  // Pose. The pose setters leave the inverse pose as it was unless stated.
  Eigen::Matrix3d GetRotation() const;
  Eigen::Vector3d GetTranslation() const;
  void SetRotation(const Eigen::Matrix3d& R);
  void SetPose(Eigen::Matrix3d R, Eigen::Vector3d t);
  Eigen::Matrix3d GetInverseRotation() const;
  Eigen::Vector3d GetCameraCenter() const;  // translation of the inverse pose
  void SetInversePose(Eigen::Matrix3d R, Eigen::Vector3d t);
  void SetInverseRotation(const Eigen::Matrix3d& R);
  // (x, y, z Z-Y-X Euler angles of R in radians, tx, ty, tz): six values.
  void GetPoseParameters(double* out6) const;
  // Focal scale, then the six pose parameters: seven values.
  void GetPoseAndScaleParameters(double* out7) const;
  // Sets the pose from six parameters and the inverse pose to its rigid inverse.
  void SetPoseFromParameters(const double* params6);
  // As SetPoseFromParameters after storing the focal scale from element 0. The normalised
  // feature coordinates are not refreshed.
  void SetPoseAndScaleFromParameters(const double* params7);
  // Multiplies the translation columns of the pose and the inverse pose.
  void ScaleTranslations(double factor);
  // Pose, inverse pose and both image transforms become identity; the frame loses its unposed
  // mark with the pose it was given for.
  void ResetTransforms();

  // Features and errors.
  void AddFeature(const FeaturePoint& feature) { features.push_back(feature); }
  void ClearFeatures() { features.clear(); }
  // Recomputes both normalised pairs of every automatic and manual feature from the stored K.
  void UpdateNormalizedCoordinates();
  void PixelToNormalized(double& x, double& y) const;
  // Pixel distance between the feature and the projection of its track's point (track required).
  double ComputeReprojectionError(const FeaturePoint& feature) const;
  double ComputePointReprojectionError(double u, double v, double X, double Y, double Z) const;
  // RMS error over the features of both arrays whose track has a point; NaN when there is none.
  double ComputeReprojectionRMSE() const;
  double MeanSquaredManualReprojectionError() const;  // 0 when there is none
  double CountTrackedFeatures() const;                // tracks of state 0 or 2
  double CountTrackedFeaturesAnyState() const;        // tracks of state 0 to 2
  void ResetTrackStatuses();  // tracks (state 0 to 2) of the automatic features lose their point
  void ResetFeatureLinks();
  // Writes the poses to the file and prints angles, both K and the RMSE on the standard output.
  void DumpTransforms(std::FILE* file) const;

  std::string image_file_name;
  int32_t width = 0;
  int32_t height = 0;
  Eigen::Matrix3d K = Eigen::Matrix3d::Identity();  // stored K, upper triangular
  double focal_scale = 1.0;
  Eigen::Matrix4d pose = Eigen::Matrix4d::Identity();          // world to camera
  Eigen::Matrix4d inverse_pose = Eigen::Matrix4d::Identity();  // camera to world
  Eigen::Matrix3d relative_transform = Eigen::Matrix3d::Identity();     // to the previous frame
  Eigen::Matrix3d accumulated_transform = Eigen::Matrix3d::Identity();  // to frame 0
  StructureMotion* owner = nullptr;
  int32_t frame_number = 0;
  // Set when the last solve left this frame unposed: its pose is no result (see IsFramePosed).
  bool left_unposed = false;
  std::vector<FeaturePoint> features;         // automatic features
  std::vector<FeaturePoint> manual_features;  // rebuilt from the manual tracks
};

// Root mean square of the track's reprojection errors over its observations; NaN without any.
double ComputeTrackRMSE(const MatchSet& track);
