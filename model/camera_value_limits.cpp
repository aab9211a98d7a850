// Limits on the camera values a project file holds.
#include "model/camera_value_limits.h"

#include <cmath>

#include "base/text_numbers.h"
#include "model/camera_motion.h"
#include "model/project_data.h"
#include "model/video_frame.h"

namespace tirn {

std::string FocalLengthProblem(double focal) {
  if (!(focal > 0.0) || !std::isfinite(focal)) return FormatC("%g is not a number above 0", focal);
  if (focal > kMaxCameraValue) return FormatC("%g is above %g", focal, kMaxCameraValue);
  return "";
}

std::string PrincipalPointProblem(double value) {
  if (!std::isfinite(value)) return FormatC("%g is not a finite number", value);
  if (std::fabs(value) > kMaxCameraValue) return FormatC("%g is beyond +-%g", value, kMaxCameraValue);
  return "";
}

CameraPoseProblem CheckCameraPose(const double* v) {
  for (int k = 0; k < 16; ++k) {
    if (!std::isfinite(v[k])) return {FormatC("the pose holds %g", v[k]), k};
  }
  for (int row = 0; row < 3; ++row) {
    const int k = row * 4 + 3;
    if (std::fabs(v[k]) > kMaxCameraValue) {
      return {FormatC("the translation %g is beyond +-%g", v[k], kMaxCameraValue), k};
    }
  }
  // Rows of a rotation are unit vectors at right angles: R R^T = I entry by entry.
  for (int a = 0; a < 3; ++a) {
    for (int b = a; b < 3; ++b) {
      const double dot = v[a * 4] * v[b * 4] + v[a * 4 + 1] * v[b * 4 + 1] + v[a * 4 + 2] * v[b * 4 + 2];
      const double off = std::fabs(dot - (a == b ? 1.0 : 0.0));
      if (off > kRotationTolerance) {
        return {FormatC("the rotation is not orthonormal (rows %d and %d give %.9g)", a + 1, b + 1, dot),
                b * 4};
      }
    }
  }
  const double det = v[0] * (v[5] * v[10] - v[6] * v[9]) - v[1] * (v[4] * v[10] - v[6] * v[8]) +
                     v[2] * (v[4] * v[9] - v[5] * v[8]);
  if (std::fabs(det - 1.0) > kRotationTolerance) {
    return {FormatC("the rotation mirrors the scene (determinant %.9g)", det), 0};
  }
  if (v[12] != 0.0 || v[13] != 0.0 || v[14] != 0.0 || v[15] != 1.0) {
    return {FormatC("the last row is %g %g %g %g, not 0 0 0 1", v[12], v[13], v[14], v[15]), 12};
  }
  return {};
}

std::string UnstorableCameraValue(const CameraMotion& model) {
  const struct {
    const char* name;
    double value;
    bool focal;
  } intrinsics[] = {{"fx", model.fx, true}, {"fy", model.fy, true}, {"cx", model.cx, false},
                    {"cy", model.cy, false}};
  for (const auto& intrinsic : intrinsics) {
    const std::string problem =
        intrinsic.focal ? FocalLengthProblem(intrinsic.value) : PrincipalPointProblem(intrinsic.value);
    if (!problem.empty()) return std::string("the intrinsic ") + intrinsic.name + " " + problem;
  }
  if (!std::isfinite(model.skew_ratio) || !std::isfinite(model.aspect_ratio)) {
    return FormatC("the skew %g or the aspect ratio %g is not a finite number", model.skew_ratio,
                   model.aspect_ratio);
  }
  for (int32_t i = 0; i < model.GetFrameCount(); ++i) {
    const VideoFrame& frame = *model.GetFrame(i);
    const std::string focal = FocalLengthProblem(EffectiveFocal(frame));
    if (!focal.empty()) return FormatC("the focal length of frame %d ", i) + focal;
    double values[16];
    for (int row = 0; row < 4; ++row)
      for (int column = 0; column < 4; ++column) values[row * 4 + column] = frame.pose(row, column);
    const CameraPoseProblem pose = CheckCameraPose(values);
    if (!pose.problem.empty()) return FormatC("the camera of frame %d: ", i) + pose.problem;
  }
  return "";
}

}  // namespace tirn
