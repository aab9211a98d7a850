// The tracked-sequence model: frames, tracks, intrinsics, options, key frames and status word.
#pragma once

#include <Eigen/Core>
#include <array>
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <limits>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "estimation/feature_point.h"

class CTrackProgress;
class FeatureMatch;
class MatchSet;
class VideoFrame;

namespace tirn {
class CameraSolver;
class TrackLinker;
}  // namespace tirn

// Motion type.
constexpr int32_t ROTATION_ONLY = 0;
constexpr int32_t FREE_MOVE = 1;

// Camera-model flag word: one nibble each for focal length, aspect ratio, principal point and
// skew; in each nibble 0x1 known, 0x2 constant, 0x4 variable.
constexpr int32_t FOCAL_KNOWN = 0x1;
constexpr int32_t FOCAL_CONSTANT = 0x2;
constexpr int32_t FOCAL_VARIABLE = 0x4;
constexpr int32_t ASPECT_KNOWN = 0x10;
constexpr int32_t ASPECT_CONSTANT = 0x20;
constexpr int32_t ASPECT_VARIABLE = 0x40;
constexpr int32_t PRINCIPAL_KNOWN = 0x100;
constexpr int32_t PRINCIPAL_CONSTANT = 0x200;
constexpr int32_t PRINCIPAL_VARIABLE = 0x400;
constexpr int32_t SKEW_KNOWN = 0x1000;
constexpr int32_t SKEW_CONSTANT = 0x2000;
constexpr int32_t SKEW_VARIABLE = 0x4000;

namespace tirn {
// The camera models the solvers accept.
constexpr int32_t kCameraAllKnown = 0x1111;
constexpr int32_t kCameraFocalConstant = 0x1112;
constexpr int32_t kCameraFocalVariable = 0x1114;

// Status word: run state in the low nibble, stage bits above it.
constexpr int32_t kRunIdle = 1;     // idle or stopped
constexpr int32_t kRunRunning = 2;
constexpr int32_t kRunState4 = 4;   // set by SetRunState4 only; busy like running
constexpr int32_t kStatusTracked = 0x10;  // a feature-tracking stage has run
constexpr int32_t kStatusSolved = 0x100;  // a camera solve has run (also failed or stopped)
}  // namespace tirn

namespace tirn {
// What the last feature-tracking run covered. The trackers fill it: a run that meets a frame it
// cannot use (a picture that is missing, unreadable or of another size) keeps the frames before it
// and ends there; a stop request or a refused range ends it with nothing tracked.
struct TrackingRunReport {
  int32_t first = 0;  // the frames the run was to track
  int32_t last = -1;
  int32_t frames_tracked = 0;  // frames first, first + 1, ... that the run went through
  bool ended_early = false;
  // Why the run ended early, naming the frame where it did ("frame 12: cannot read image ...");
  // empty after a complete run or a stop request.
  std::string end_reason;
  int32_t FramesAsked() const { return last >= first ? last - first + 1 : 0; }
  // False until a run has started on the model's current frames.
  bool Ran() const { return ended_early || last >= first; }
  // The last frame with tracking results; first - 1 when there is none.
  int32_t LastTrackedFrame() const { return first + frames_tracked - 1; }
};
}  // namespace tirn

// Abstract base of the project model. The user-interface thread and the processing worker share
// it; they coordinate only through the run state of the status word, which is atomic.
class StructureMotion {
 public:
  StructureMotion();
  virtual ~StructureMotion();
  StructureMotion(const StructureMotion&) = delete;
  StructureMotion& operator=(const StructureMotion&) = delete;

  // Pipeline, in slot order.
  virtual bool Initialize() = 0;  // creates the helpers
  virtual bool ClearFeatureTracks();
  virtual bool SetRunState4();
  virtual bool Stop();
  virtual bool SetRunning();
  // Negative bounds mean the whole sequence. Always reports success.
  virtual bool TrackFeatures(int32_t first, int32_t last);
  virtual bool LinkTracks(bool select);
  virtual bool SelectTracks();
  virtual bool SelectKeyFrames();
  virtual bool SolveCamera();
  virtual bool RefineCamera();
  virtual bool ResetSolution();

  // Sets every default of the model's fields.
  void Init();
  // Deletes the helpers and nulls their pointers; the tracker is borrowed and only forgotten.
  void ReleaseHelpers();

  // Status word.
  int32_t GetStatus() const { return status_.load(); }
  void SetStatus(int32_t status) { status_.store(status); }
  bool IsFeatureTracked() const { return (GetStatus() & tirn::kStatusTracked) != 0; }
  bool IsCameraTracked() const { return (GetStatus() & tirn::kStatusSolved) != 0; }
  // True while bit 0 of the status word is clear (running, or state 4).
  bool IsBusy() const { return (GetStatus() & 1) == 0; }
  // The stop check of the trackers' and solves' frame loops: while a pause is requested it waits
  // for the pause to end; then true while the run may go on (IsBusy).
  bool KeepRunning();
  // Holds the worker at its next stop check, so that nothing moves while the user is asked
  // whether to stop; Resume lets it go on (after a Stop, to its end).
  void RequestPause();
  void Resume();
  bool IsPauseRequested() const;
  // The run of stages that the user can stop. Track and key-frame selection and the adjustment of
  // a solve run with the status word idle, so they cannot read a Stop from it: between these two
  // calls Stop is also recorded as a request that StopRequested reports.
  void BeginStoppableRun();
  void EndStoppableRun();
  // The stop check of selection and adjustment: waits while a pause is requested, then true when
  // Stop was called during the stoppable run under way (never outside one).
  bool StopRequested();

  // Frames.
  int32_t GetFrameCount() const { return static_cast<int32_t>(frames.size()); }
  // True when the linker holds a track or the manual-track list is not empty.
  bool HasTracks() const;
  VideoFrame* GetFrame(int32_t index) const;  // null outside 0..count-1
  VideoFrame* GetFrameOrNull(int32_t index) const { return GetFrame(index); }
  bool IsValidFrameIndex(int32_t index) const;

  // Intrinsics.
  Eigen::Matrix3d GetIntrinsicMatrix() const;
  void SetIntrinsicMatrix(const Eigen::Matrix3d& K);
  // fx = fy = 1.586 x image width, principal point at the centre, no skew, focal scale 1. Without a
  // picture size (0 x 0) the intrinsics stay as they are and a line says so.
  void SetDefaultIntrinsics();
  // Stores n, lowered to the frame count when it is at or above it.
  void SetMinTrackLength(int32_t n);
  void ApplyIntrinsicsToAllFrames();
  void ApplyIntrinsicsToFrames(std::vector<int32_t> frame_indices, double factor);
  void UpdateFrameIntrinsics();
  void ApplyIntrinsicsByModel();
  void SetFocalScale(double s);
  // Rebuilds every frame's manual feature array from the manual tracks.
  void RebuildManualFeatures();

  // Relative poses.
  void GetRelativePose(int32_t i, int32_t j, Eigen::Matrix4d& out) const;  // camera i to camera j
  void GetInverseRelativePose(int32_t i, int32_t j, Eigen::Matrix4d& out) const;
  // Pose from (x, y, z Euler angles, tx, ty, tz); the inverse pose is left stale.
  Eigen::Matrix4d SetFramePoseFromVector(int32_t index, std::array<double, 6> params);
  // Focal scale from element 0, pose from 1..6, inverse pose and normalised coordinates refreshed.
  Eigen::Matrix4d SetFramePoseAndScaleFromVector(int32_t index, std::array<double, 7> params);
  void UpdateInversePoses();
  void UpdatePosesFromInverses();
  void AccumulateFrameTransforms();  // requires a frame

  // Frame-pair queries.
  int32_t FindFeatureInFrame(int32_t a, int32_t b, int32_t feature) const;
  int32_t CountSharedTracks(int32_t a, int32_t b) const;           // track states 0 and 2
  int32_t CountSharedTracksAnyState(int32_t a, int32_t b) const;   // track states 0 to 2
  int32_t CountSharedTracksUnfiltered(int32_t a, int32_t b) const;  // any track
  void GetCorrespondences(int32_t i, int32_t j, std::vector<FeatureCorrespondence>& out) const;
  void GetCorrespondencesWithPrevious(int32_t i, std::vector<FeatureCorrespondence>& out) const;

  // Pipeline support.
  void RebuildSelectedTracks();

  // Scene transforms: cameras and 3D points moved or scaled together (M rigid: [R t; 0 0 0 1]).
  // The point of every selected automatic track and every manual track that has one (status 1
  // or 2) becomes M (X, Y, Z, 1) after the perspective division.
  void TransformTrackPoints(const Eigen::Matrix4d& M);
  // As TransformTrackPoints, but only automatic tracks seen in more than one of the frames.
  void TransformTrackPointsSeenInFrames(const Eigen::Matrix4d& M, const std::vector<int32_t>& frames);
  // Every pose becomes pose M^-1 and every point M X, so all reprojections stay as they were.
  void TransformScene(Eigen::Matrix4d M);
  // The world becomes the camera frame of frame `index`, whose pose becomes the identity.
  void AlignWorldToFrame(int32_t index);
  // Camera translations and every automatic and manual track point times s.
  void ScaleScene(double s);
  // Translations of the listed frames only; every track point as in ScaleScene.
  void ScaleSceneForFrames(const std::vector<int32_t>& frames, double s);
  // Scales the scene so that the median world Z of the points seen in frame 0 becomes `target`.
  // Without such a point, or with a median that is not a positive finite number, the scene stays
  // as it was and a line says why; the result tells whether it was scaled.
  bool NormalizeMedianDepth(double target);

  // Helpers. The tracker is borrowed from the tracking manager; the others are owned.
  FeatureMatch* tracker = nullptr;
  std::unique_ptr<tirn::TrackLinker> linker;
  std::unique_ptr<tirn::CameraSolver> camera_tracker;
  std::unique_ptr<CTrackProgress> progress;

  std::vector<VideoFrame*> frames;      // owned; position == frame number; CameraFrame objects
  // ManualMatchSet objects. Clear leaves them; the model deletes them when it is destroyed.
  std::vector<MatchSet*> manual_tracks;
  int32_t motion_type = FREE_MOVE;
  int32_t camera_model = tirn::kCameraFocalConstant;
  int32_t focal_estimated = 1;  // 1: the solver resets the intrinsics before solving
  std::string sequence_pattern;
  int32_t first_frame = 0;
  int32_t last_frame = 0;
  int32_t frame_step = 1;
  int32_t image_width = 0;
  int32_t image_height = 0;
  bool full_adjustment = false;         // "Full Bundle Adjust"
  bool optimize_initial_frames = true;  // "Optimize Initial Frames Selection"
  bool smoothness_constraint = false;   // "Smoothness Constraint"
  double smoothness_weight = 0.1;
  double manual_track_weight = 10.0;
  int32_t full_adjust_iterations = 2;   // "Iteration Number"
  // The seed with which the focal-constant solve restarts the random sequence of its robust
  // fits; negative: the time in seconds, so repeated solves draw differently.
  int64_t solve_random_seed = -1;
  // What the last solve learnt of the focal length it found: its relative standard deviation
  // given the tracks (the largest over the key frames when it varies); 0 when that solve did not
  // measure it, infinity when the pictures leave it free. Not saved.
  double solved_focal_spread = 0.0;
  // The RMSE, in pixels, at which the last solve's projective reconstruction fitted its key
  // frames (before the metric upgrade of a varying focal length); not a number when that solve
  // made none. Not saved.
  double projective_key_rmse_px = std::numeric_limits<double>::quiet_NaN();
  std::vector<int32_t> linked_key_frames;  // picked by key-frame linking
  std::vector<int32_t> solve_key_frames;   // used by the camera solve
  double fx = 1000.0;
  double fy = 1000.0;
  double cx = 0.0;
  double cy = 0.0;
  double skew_ratio = 0.0;  // skew / fx
  double focal_scale = 1.0;
  double aspect_ratio = 1.0;  // stored and saved, not used to form K
  int32_t min_track_length = 15;
  // Set by each tracking run and reset with the frames; the key-frame walk stays within the
  // frames the last run tracked.
  tirn::TrackingRunReport tracking_report;

 protected:
  // status = (status AND keep) OR set, as one atomic step.
  void UpdateStatus(int32_t keep, int32_t set);

 private:
  std::atomic<int32_t> status_{tirn::kRunIdle};
  mutable std::mutex pause_mutex_;
  std::condition_variable pause_ended_;
  bool pause_requested_ = false;
  bool in_stoppable_run_ = false;
  bool stop_requested_ = false;
};

// Frame-pair helpers that need no model.
// E = [t]x R of a rigid pose.
void EssentialMatrixFromPose(const Eigen::Matrix4d& pose, Eigen::Matrix3d& E);
// Positions of the list elements nearest to a and to b (see the model's frame-pair queries).
void FindNearestFrameIndices(const std::vector<int32_t>& frames, int32_t a, int32_t b, int32_t& i,
                             int32_t& j);
