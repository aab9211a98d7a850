// The camera path as plain text for other tools: per-frame focal lengths, per-frame focal
// length, Euler angles and camera centre, the reprojection statistic, and the reading of a
// ground-truth path back into the frames.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <vector>

class CameraMotion;

namespace tirn {

// Both camera files are refused, nothing written, for a project whose cameras are not solved.
// A frame left unposed (IsFramePosed) keeps its line with "nan" for each number.
// One line "%f" per frame: |fx x focal scale| of the frame's intrinsics.
bool WriteFocalLengthFile(const CameraMotion& model, const std::string& path);
// "%d" frame count, then per frame "focal ax ay az cx cy cz": the focal length as above, the
// angles about X, Y and Z (radians) of the Z-Y-X decomposition of the camera-to-world rotation
// and the camera centre.
bool WriteCameraFile(const CameraMotion& model, const std::string& path);

// The summed squared reprojection error of every frame and its number of projections, and the
// selected tracks with a 3D point (status 1 or 2). The RMSE is not a number without projections.
struct ReprojectionStatistic {
  double total_rmse = 0.0;
  int projections = 0;
  int points = 0;
};
ReprojectionStatistic ComputeReprojectionStatistic(const CameraMotion& model);
// "total rmse:%f", "image projections:%d", "3D Point:%d", one line each, on the standard output.
void PrintReprojectionStatistic(const ReprojectionStatistic& statistic);

// One frame of a ground-truth path: focal length, camera centre, then the angles about X, Y and Z
// of the camera-to-world rotation (radians, composed in Z-Y-X order).
struct GroundTruthCamera {
  double focal = 0.0;
  std::array<double, 3> centre{};
  std::array<double, 3> angles{};
};

// Reads one camera per frame, seven numbers each, white space between them; what follows the
// last needed number is not read. Nothing, with `problem` saying why, when the file cannot be
// read, ends early, holds a word that is not a number, or a number that is not finite.
std::optional<std::vector<GroundTruthCamera>> ReadGroundTruthFile(const std::string& path,
                                                                  int frame_count,
                                                                  std::string* problem);

// Sets each frame's focal scale (focal / the model's focal length) and both poses from its
// camera. The scale is the distance of the last camera centre from the origin before, divided by
// the distance after; it is left out when the new distance is zero. Changes nothing (applied
// false) when the counts differ or the model's focal length is not a positive number.
struct GroundTruthResult {
  bool applied = false;
  std::optional<double> scale;
};
GroundTruthResult ApplyGroundTruth(CameraMotion& model,
                                   const std::vector<GroundTruthCamera>& cameras);

}  // namespace tirn
