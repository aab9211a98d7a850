// Limits on the camera values a project file holds. The project writers check them before they
// write and the readers when they load, so every file the program writes loads back and a damaged
// number never reaches the exports.
#pragma once

#include <cstdint>
#include <string>

class CameraMotion;

namespace tirn {

struct ProjectData;

// Largest magnitude of a focal length, principal point coordinate or camera translation (pixels,
// scene units): far beyond any lens or scene, and far enough below the double range that what the
// writers compute from them (scaled translations, fields of view, projections) stays finite.
constexpr double kMaxCameraValue = 1e9;
// How far a stored rotation may be from orthonormal with determinant +1, entry by entry. The text
// file keeps ten decimals (an error near 1e-10) and a solve's rotations are orthonormal to
// rounding, so every written file passes; a damaged or hand-edited entry does not.
constexpr double kRotationTolerance = 1e-6;

// Widest pixel aspect ratio (fy / fx) either way: anamorphic lenses stay near 2.
constexpr double kMaxAspectRatio = 100.0;
// Largest magnitude of the skew, a ratio of fx; real sensors have none.
constexpr double kMaxSkewRatio = 100.0;
// Largest descriptor magnitude: the trackers scale unit descriptors by 255.
constexpr double kMaxDescriptorValue = 512.0;

// Smallest focal length in pixels: below it every normalised coordinate overflows the solve's
// numbers (a thousandth of a pixel is no lens either).
constexpr double kMinFocalLength = 1e-3;

// Why `focal` cannot be a focal length: not a number from kMinFocalLength to kMaxCameraValue.
// Empty when it can.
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

// Why the value cannot be the pixel aspect ratio (not a number within 1/kMaxAspectRatio to
// kMaxAspectRatio), the skew ratio (not within +-kMaxSkewRatio), the motion type (ROTATION_ONLY or
// FREE_MOVE) or the camera-model flag word (16 bits, each nibble KNOWN, CONSTANT or VARIABLE).
// Empty when it can.
std::string AspectRatioProblem(double aspect);
std::string SkewRatioProblem(double skew);
std::string MotionTypeProblem(int32_t motion_type);
std::string CameraModelProblem(int32_t camera_model);

// The one check of a read project that both project readers make before anything is committed:
// the camera model, the intrinsics, the minimum track length, the descriptor values, every
// stored camera and the unposed frames, each against the ranges the solve and the writers take.
// Empty when the project may be committed; otherwise what is wrong, naming the value.
std::string ProjectDataProblem(const ProjectData& data);

// The first camera value of the model that a project file could not hold ("the intrinsic fx ...",
// "the camera of frame 3: ..."); empty when a save would load back. Frames left unposed are not
// asked: their cameras are no result and the writers store a plain one in their place.
std::string UnstorableCameraValue(const CameraMotion& model);

}  // namespace tirn
