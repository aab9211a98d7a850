// Joint registration of a video set: each video's cameras and points refined with the help of
// the other videos that share tracks with it. All videos must already share one frame (as after
// ApplyGlobalTransforms).
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "advanced/video_set.h"

class CameraMotion;
class MatchSet;
class StructureMotion;

namespace tirn {

// The 3D point of one track fitted to its observations in every video that sees it: per
// observation a weight (the frame's mean focal length in pixels), the normalised image point and
// the frame's world-to-camera pose.
struct SharedPointFit {
  Eigen::Vector3d X = Eigen::Vector3d::Zero();
  std::vector<double> weights;
  std::vector<Eigen::Vector2d> normalised;
  std::vector<Eigen::Matrix4d> poses;
  size_t ViewCount() const { return weights.size(); }
};

// An observation of a registered video's track by a partner video's frame, whose camera stays
// fixed in the adjustment.
struct FixedCameraObservation {
  double x = 0.0;  // normalised by the frame's effective K
  double y = 0.0;
  MatchSet* track = nullptr;  // the registered video's track
  Eigen::Matrix3d K = Eigen::Matrix3d::Identity();
  Eigen::Matrix3d R = Eigen::Matrix3d::Identity();
  Eigen::Vector3d t = Eigen::Vector3d::Zero();
};

// What a registration run did.
struct RegistrationReport {
  bool read = false;
  std::string problem;
  int32_t registered = 0;  // videos refined and saved
  std::vector<std::string> skipped;
};

// Appends every observation of the track in its model.
void GatherTrackObservations(SharedPointFit& fit, const StructureMotion& model,
                             const MatchSet& track);
// Fits the point to the gathered observations from its current value; returns the RMS
// reprojection error in pixels (not a number without observations).
double FitSharedPoint(SharedPointFit& fit);
// Samples the partner track's observations every (minimum track length - 1) / 2 positions (at
// least every one), always with its last, as fixed-camera observations of `own`.
void AddFixedCameraConstraints(const StructureMotion& partner, MatchSet* own,
                               const MatchSet& partner_track,
                               std::vector<FixedCameraObservation>& constraints);
// The pose parameters (Euler angles x, y, z of R = Rz Ry Rx, then t) of a camera.
void PoseParametersFromRT(double out6[6], const Eigen::Matrix3d& R, const Eigen::Vector3d& t);
// Adjusts the key frames' poses and the points of the selected tracks seen in more than one key
// frame, the constraints observing those points from fixed cameras. Returns the RMS error in
// pixels afterwards.
double LocalBundleAdjustWithFixedCameras(StructureMotion* model, const std::vector<int32_t>& keys,
                                         const std::vector<FixedCameraObservation>& constraints,
                                         int32_t iterations);
// The frames observed by the listed tracks (indices into the model's automatic tracks).
int32_t CollectObservedFrames(std::set<int32_t>& frames, const StructureMotion& model,
                              const std::vector<int32_t>& tracks);

// Reads a video-set file and registers every video `repetitions` times over, each video saved
// back with its partners' shared points.
RegistrationReport RegisterAll(VideoSet& set, const std::string& path, int32_t repetitions);
void RegisterRepeatedly(VideoSet& set, int32_t repetitions, RegistrationReport& report);
// Refines video `v` with its related videos (more than 10 track matches with it) and saves it
// and them. False, with a line in the report, when its project cannot be loaded.
bool RegisterVideo(VideoSet& set, int32_t v, RegistrationReport& report);

}  // namespace tirn
