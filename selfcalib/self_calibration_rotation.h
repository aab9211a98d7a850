// Intrinsics and rotations of a camera that turns about a fixed centre, from the homographies of
// its first key frames: H = lambda K R K^-1 for every frame, so K^-1 H K scaled to determinant 1
// is the frame's rotation once K is known, and K K^T ~ H K K^T H^T lets K be fitted.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"

class StructureMotion;

// On entry each listed key frame holds its homography (the accumulated image transform) from the
// reference plane, pixels of the first key frame, to its own pixels, and every track with a
// point (status 1 or 2) holds its plane point (u, v, 1). The calibrations turn those points into
// directions K^-1 (u, v, 1) and give every listed frame its rotation, refined on its rays and
// printed ("no:%d,\t%f\n" with its RMSE before and after, then its pose). A frame whose
// homography is singular keeps its rotation and a line says so.
class SelfCalibration_Rotation {
 public:
  SelfCalibration_Rotation() = delete;

  // With the model's intrinsic matrix (focal scale applied) as it stands.
  static void InitRotationsFocalKnown(StructureMotion* model, const std::vector<int32_t>& keys);

  // One focal factor s for fx and fy, fitted linearly to K0^-1 H K0 (K0 from the shared fx, fy,
  // cx, cy without skew or focal scale). Unless s^2 comes out finite and positive nothing is
  // changed and the result is false. Otherwise the shared intrinsics become K = K0 diag(s, s, 1),
  // zero skew, and every listed frame gets K, focal scale 1, pose [R | 0] and its refined
  // rotation.
  static bool CalibrateFocalConstant(StructureMotion* model, const std::vector<int32_t>& keys);

  // A common squared focal factor fitted linearly to K0^-1 H K0 (K0 the model's intrinsic
  // matrix; prints "minValue%f\n" with the fit's cost), then each frame's own squared factor by
  // the sparse per-frame fit, shown on the frames (stored K0, focal scale). Unless the common
  // square s^2 is finite and positive, nothing more is written and the result is false.
  // Otherwise the points become directions for K1 = K0 diag(s, s, 1) and every listed frame gets
  // K1, focal scale 1, pose [R | 0], and its rotation and focal scale refined together. The
  // shared intrinsics are not changed.
  static bool CalibrateFocalVariable(StructureMotion* model, const std::vector<int32_t>& keys);

  // Constant-intrinsics fits over the homographies of frames 1 .. count - 1 as stored (no
  // normalisation), damped Levenberg-Marquardt with a gradient stop of 1e-15. They print their
  // figures; only CalibrateStandardSimple writes into the model (fx, fy at the fitted focal
  // length, the aspect ratio kept, when the fitted square is finite and positive), none into a
  // frame.
  static void CalibrateStandardSimple(StructureMotion* model);
  static void CalibrateSkewZero(StructureMotion* model);
  static void CalibrateAspectVarSkewZero(StructureMotion* model);
  static void CalibrateNorm(StructureMotion* model);
};

namespace tirn {

// The per-frame step of the varying-focal calibration: for each normalised homography
// K0^-1 H K0 the square of the frame's focal factor relative to K0, started from the K K^T that
// the common square predicts for the frame and refined together by the sparse fit of the five
// free entries (30 iterations), every frame tied to the first; `aspect` is fy / fx. Prints
// "before:%f\n" and "after:%f\n" with the fit's cost.
VecX FitFrameFocalSquares(const std::vector<Mat3>& normalized, double common_square,
                          double aspect);

}  // namespace tirn
