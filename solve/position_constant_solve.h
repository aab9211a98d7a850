// The solve of a camera that turns about one fixed position, in a world given by manual tracks
// whose 3D points are known.
#pragma once

#include <cstdint>
#include <functional>

#include "base/math_types.h"

class StructureMotion;

// Holds nothing; the solve is a set of free functions on the model.
class PositionConstantCameraTracker {
 public:
  virtual ~PositionConstantCameraTracker() = default;
};

// Every fit here reads the frames' manual features only, those whose track has a point.

// The whole solve: each of the first min(200, frame count) frames resected and refined on its own;
// the model's intrinsics set from their mean focal length (principal point at the picture's
// centre) and refined with the shared centre by PositionConstantBundleAdjustFocalConstant; the
// focal length then counts as known (the camera model's focal nibble becomes known, the
// focal-estimated flag 0), key frames are selected by track linking and the rotating-camera solve
// runs; its cameras and automatic points are scaled by 100 and moved onto frame 0's resected
// camera, every manual track gets status 1, and PositionConstantBundleAdjustFocalKnown adjusts
// every frame. Manual track points never change. A frame with fewer than six usable manual points
// ends the solve with "Insufficient error!\n" and false; so does an empty sequence. False also
// when the rotating-camera solve fails (the model then holds its partial result). Starts with no
// frame marked unposed and ends with FinishSolve. This one runs the model's camera tracker's
// rotating solve and its verdict on the cameras (CameraTracker::TrackPositionConstant): a refusal
// resets the solution.
bool TrackPositionConstantCamera(StructureMotion* model);
// The same with the rotating-camera step given, without a verdict.
bool TrackPositionConstantCamera(StructureMotion* model,
                                 const std::function<bool(StructureMotion*)>& rotating_solve);

// Resects the frame (ResectFramePositionConstant), turns the projective camera into a rigid pose
// with the frame's intrinsics, printing the reprojection error of every manual feature before and
// after, and refines pose and focal scale (OptimizeFramePoseFocalPositionConstant, 50
// iterations). Returns the final RMSE in pixels. Throws InsufficientPointsException with fewer
// than six candidates or when no camera is found (the frame keeps its pose).
double SolveFramePositionConstant(StructureMotion* model, int32_t frame, double threshold);

// A projective camera fitted by RANSAC (samples of 6, max(candidates, 200) iterations) to the
// manual features whose track has a point, written into the frame's pose slot; the tracks whose
// residual exceeds 4.5 times the inliers' RMS residual are marked outliers unless locked. Prints
// and returns the mean pixel residual of the others ("error:%f\n"). Throws as above.
double ResectFramePositionConstant(StructureMotion* model, int32_t frame, double threshold);

// Fits the frame's rotation and translation (focal scale held) to its manual points, with up to
// two passes that drop observations above 3 times the RMSE and refit with a third of the
// iterations. Writes the frame's pose (its inverse pose stays) and `pose`; returns the RMSE in
// pixels.
double OptimizeFramePosePositionConstant(StructureMotion* model, int32_t frame, tirn::Mat4& pose,
                                         int32_t iterations);

// The pose fit above, then focal scale and pose together with passes at 3.5 times the RMSE;
// writes pose, inverse pose and focal scale, refreshes the normalised coordinates and prints
// "focal length:%f\n". Returns the RMSE in pixels, at the pixel factor of the starting focal
// scale.
double OptimizeFramePoseFocalPositionConstant(StructureMotion* model, int32_t frame,
                                              tirn::Mat4& pose, int32_t iterations);
