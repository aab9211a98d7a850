// The three steps of a video stabilisation as the dialog and the command line run them: motion
// filtering, motion compensation, and view warping with output.
#pragma once

#include <string>

#include "advanced/picture_sequence_report.h"

class CameraMotion;

namespace tirn {

enum StabilisationMotionModel : int {
  kStabiliseCameraPath = 0,  // the solved 3D camera path
  kStabiliseHomography = 1,
  kStabiliseAffine = 2,
};
enum StabilisationViewWarping : int {
  kWarpConstantDepth = 0,
  kWarpPlanarImpostor = 1,
};

struct StabilisationSettings {
  int motion_model = kStabiliseCameraPath;
  int view_warping = kWarpPlanarImpostor;
  // Smoothness against a similarity weight of 1: rotation in radians, zoom relative to the focal
  // length, translation in scene units.
  double rotation_weight = 100.0;
  double zoom_weight = 100.0;
  double translation_weight = 2.0;
  int range = 10;  // standard deviation of the 2D smoothing, in frames
  std::string output_file;  // the first output picture; its number counts up per frame
};

inline constexpr char kTrackAndSolveFirst[] = "Track features and solve camera first!";
inline constexpr char kTrackFirst[] = "Track features first!";
inline constexpr char kOutputFileEmpty[] = "Output File should not be empty!";
inline constexpr char kNegativeRange[] = "The range must be 0 or more.";

// What the motion model needs of the project: the message to show when it is missing, else empty.
std::string MissingForMotionModel(const CameraMotion& model, int motion_model);

// Why writing the stabilised pictures under the settings' output names would replace a picture of
// the project's own sequence ("OUTPUT is the input picture SOURCE"); empty when it would not.
std::string OutputOverwritingTheSequence(const CameraMotion& model,
                                         const StabilisationSettings& settings);

// Step 1: the 3D smoothing of the solved path, or the 2D motion estimation (which ends with a
// smoothing of range 10). Does not check the project. Returns the frame pairs the 2D estimation
// took as still.
int RunMotionFiltering(CameraMotion& model, const StabilisationSettings& settings);
// Step 2: each frame's warp into its reference camera (3D), or the 2D smoothing with the
// settings' range over the whole sequence. False when the range is negative (nothing changed).
bool RunMotionCompensation(CameraMotion& model, const StabilisationSettings& settings);
// Step 3: the stabilised pictures; prints "Warping and Save time: %f seconds\n".
PictureSequenceReport RunViewWarpingOutput(CameraMotion& model,
                                           const StabilisationSettings& settings);

}  // namespace tirn
