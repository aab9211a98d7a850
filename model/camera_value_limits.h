// Limits on the camera values a project file holds. The project writers check them before they
// write and the readers when they load, so every file the program writes loads back and a damaged
// number never reaches the exports.
#pragma once

#include <string>

class CameraMotion;

namespace tirn {

// Largest magnitude of a focal length, principal point coordinate or camera translation (pixels,
// scene units): far beyond any lens or scene, and far enough below the double range that what the
// writers compute from them (scaled translations, fields of view, projections) stays finite.
constexpr double kMaxCameraValue = 1e9;
// How far a stored rotation may be from orthonormal with determinant +1, entry by entry. The text
// file keeps ten decimals (an error near 1e-10) and a solve's rotations are orthonormal to
// rounding, so every written file passes; a damaged or hand-edited entry does not.
constexpr double kRotationTolerance = 1e-6;

// Why `focal` cannot be a focal length: not a number above 0, or above kMaxCameraValue. Empty
// when it can.
std::string FocalLengthProblem(double focal);
// Why `value` cannot be a principal point coordinate: its magnitude is above kMaxCameraValue.
std::string PrincipalPointProblem(double value);

// What is wrong with a world-to-camera pose, and the row-order index of the value that shows it.
struct CameraPoseProblem {
  std::string problem;  // empty: the pose is a rotation and a translation within the limits
  int value_index = 0;
};
// Checks 16 values in row order: finite, a translation within kMaxCameraValue, a rotation that is
// orthonormal and does not mirror (within kRotationTolerance), and a last row 0 0 0 1.
CameraPoseProblem CheckCameraPose(const double* row_major);

// The first camera value of the model that a project file could not hold ("the intrinsic fx ...",
// "the camera of frame 3: ..."); empty when a save would load back.
std::string UnstorableCameraValue(const CameraMotion& model);

}  // namespace tirn
