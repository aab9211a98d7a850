// The entry point of the camera solve: dispatch by motion type and camera model, the refinement,
// and the scene-scale normalisation the free-move solves run after each added key frame.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "estimation/insufficient_points.h"
#include "model/camera_solver.h"
#include "solve/solve_verdict.h"

class StructureMotion;

namespace tirn {

// The solves the tracker dispatches to, each a free function on the model. The code that provides
// the solves fills this record and installs it with InstallCameraTracker; an entry left empty
// makes its dispatch print that the solve is missing and fail.
struct SolveEntryPoints {
  using Solve = std::function<bool(StructureMotion*)>;
  using Refine = std::function<bool(StructureMotion*, int32_t)>;

  Solve track_focal_known;            // free move, everything known (0x1111)
  Solve track_focal_constant;         // free move, focal length constant (0x1112)
  Solve track_focal_variable;         // free move, focal length variable (0x1114)
  Solve track_focal_variable_direct;  // the focal-variable solve without projective reconstruction
  Solve track_rotate_camera;          // rotating camera, any of the three models
  Refine refine_all_focal_known;      // (model, "Iteration Number")
  Refine refine_all_focal_constant;
  Refine refine_all_focal_variable;
  Solve solve_frame_poses_focal_known;  // every frame's pose from the key frames' reconstruction
  Solve solve_frame_poses_focal_constant;
  Solve solve_frame_poses_focal_variable;
  // The verdict every solve route ends with (JudgeSolve over these entry points); a missing one
  // refuses every solve.
  std::function<SolveOutcome(StructureMotion*)> judge;
};

// Makes every model created from now on own a CameraTracker over these entry points.
void InstallCameraTracker(SolveEntryPoints entry_points);

// A solve that stops without cameras says why in a line on the standard output; the line is also
// kept, without its end of line, so that a caller that reports the failure elsewhere (the command
// line's standard error) can give the reason and not only the failure. The last such line since
// ClearSolveRefusal wins. Safe to call from any thread.
void RefuseSolve(const char* format, ...) __attribute__((format(printf, 1, 2)));
// Keeps a reason without printing it (the solve printed its own words already).
void NoteSolveRefusal(const std::string& reason);
std::string LastSolveRefusal();
// The reason kept when a robust fit ran out of points ("Insufficient error!").
inline constexpr char kTooFewPointsRefusal[] =
    "the tracks give too few points for a robust fit of a camera";
void ClearSolveRefusal();

}  // namespace tirn

// The model's camera solver. It keeps nothing but the model it solves (CameraSolver::model) and
// the entry points of the solves.
class CameraTracker : public tirn::CameraSolver {
 public:
  CameraTracker(StructureMotion* owner, tirn::SolveEntryPoints entry_points);

  // The camera solve: key frames by track linking when the linked list is empty, manual features
  // rebuilt, default intrinsics when the focal-estimated flag is 1, then the rotating-camera solve
  // (motion type 0) or TrackFreeMove (motion type 1); any other motion type fails silently.
  // Prints "\nTrack Camera Time:%f seconds\n" whatever the result. Every route of this class that
  // finds cameras (the solves, the refinement, the frame-pose solves, the direct focal-variable
  // solve) ends with FinishSolve.
  bool Track() override;
  // What Track does before it dispatches: no frame keeps an unposed mark, key frames by track
  // linking when the linked list is empty, manual features rebuilt, default intrinsics when the
  // focal-estimated flag is 1.
  void PrepareForSolve();
  // Key frames by track linking when the linked list is empty, the refinement of the camera model
  // with the model's "Iteration Number" (other models: none), then every inverse pose refreshed.
  // The refined cameras are judged as a solve's are (the verdict): refused, the cameras, focal
  // spread and unposed marks go back to what they were and the result is false.
  bool RefineAll() override;
  bool SolveFramePosesFocalKnown() override;
  bool SolveFramePosesFocalConstant() override;
  bool SolveFramePosesFocalVariable() override;

  // The free-move solve of the model's camera model; "Unsupport Type!\n" and false for a model
  // other than 0x1111, 0x1112 and 0x1114. On success the scene is scaled so that the median depth
  // seen from frame 0 is 300.
  bool TrackFreeMove();
  bool TrackRotation();
  bool TrackFocalKnown();
  bool TrackFocalConstant();
  bool TrackFocalVariableDirect();
  // The solve of a camera that turns about a known position, from the manual tracks' known points
  // (TrackPositionConstantCamera), judged as a turning camera of the focal length they gave.
  bool TrackPositionConstant();

 private:
  // The shared intrinsics a solve starts from, put back when its cameras are refused.
  struct StartIntrinsics {
    explicit StartIntrinsics(const StructureMotion& model);
    double fx, fy, focal_scale;
  };
  // The verdict on the solve just made (JudgeSolve): false, the solution reset and the start
  // intrinsics back, when it refuses the cameras.
  bool Judged(const StartIntrinsics& start);

  tirn::SolveEntryPoints entry_points_;
};

// Trackers of one camera model; they add nothing to CameraTracker.
class FocalKnownCameraTracker : public CameraTracker {
 public:
  using CameraTracker::CameraTracker;
};

class FocalConstantCameraTracker : public CameraTracker {
 public:
  using CameraTracker::CameraTracker;
};

class FocalVariableCameraTracker : public CameraTracker {
 public:
  using CameraTracker::CameraTracker;
};

// A tracker of projective cameras that holds nothing and does nothing.
class ProjectiveCameraTracker {
 public:
  virtual ~ProjectiveCameraTracker() = default;
};

// With St the summed distances of the listed key cameras from the world origin and Sf the sum of
// their frame numbers, s = Sf / St. When s is below 0.01 or above 100 the listed frames'
// translations and every track point are multiplied by s and "scale=%f\n" is printed; otherwise,
// and whenever s is not a finite positive number (every camera at the origin, or only frame 0
// listed), nothing changes.
void NormalizeSceneScale(StructureMotion* model, const std::vector<int32_t>& keys);
// The same test; a rescale scales every frame's translation and every track point.
void NormalizeSceneScaleAll(StructureMotion* model, const std::vector<int32_t>& keys);
