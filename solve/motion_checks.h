// Checks that a solved motion model explains the tracks: the key frames' reprojection error
// against the tracks' own scatter, and whether every pair of key frames is just a turn of the
// camera about its centre.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"

class StructureMotion;

namespace tirn {

// Root mean square of the frames' reprojection RMSEs, in pixels.
double KeyFramesRmsePx(const StructureMotion& model, const std::vector<int32_t>& frames);

// Median reprojection error, in pixels, of the frames' features whose track has a point;
// infinity when there is none. Unlike an RMSE it hardly depends on which tracks the outlier
// marking has just set aside, so it compares solutions of the same frames.
double MedianReprojectionErrorPx(const StructureMotion& model, const std::vector<int32_t>& frames);

// The RMS distance, in pixels, of two frames' shared features from the epipolar lines of the
// best fundamental matrix: what the tracks themselves stray, whatever cameras are made of them.
// 0 when no matrix fits.
double EpipolarNoisePx(const StructureMotion& model, int32_t a, int32_t b);

// The frames, other than the linked key frames, whose pose fits their tracks far worse than the
// key frames fit theirs: a reprojection RMSE above 4 times the key frames' RMSE and 4 times the
// tracks' noise floor (TrackNoiseFloorPx), and above 0.05 px. A pose fit that ends so
// far from its tracks (a frame whose tracks jumped, or a carried start that fell into another
// minimum) places the camera anywhere: such a frame counts as unposed. Frames that see no point
// are not listed; none is without posed key frames.
std::vector<int32_t> FramesPosedFarWorseThanKeys(const StructureMotion& model);
// The RMSE, in pixels, above which a frame counts as posed far worse than the key frames.
double PosedFrameRmseLimitPx(const StructureMotion& model);

// How far H (pixels to pixels) is from the homography of a camera that turns about its centre,
// K R K^-1 with K = [f 0 cx; 0 f cy; 0 0 1]: the least, over f from a fifth to twenty times
// `width`, of |M M^T - I| for M = K^-1 H K scaled to determinant 1.
double RotationHomographyResidual(const Mat3& H, double cx, double cy, double width);
// The same for a camera that also zooms between the two pictures, K2 R K1^-1: the least over f1
// and f2 of |M M^T - I| for M = K2^-1 H K1 scaled to determinant 1.
double ZoomRotationHomographyResidual(const Mat3& H, double cx, double cy, double width);

// Of the frames' observations of points (features whose track has a point), how many lie behind
// the camera that sees them, how many in front, how many there are, and how many frames face away
// from theirs (see nine in ten of them behind).
// The reprojection error cannot tell a point from its reflection through the camera, so only the
// signs of the depths show cameras on the far side of the plane at infinity.
struct DepthSigns {
  int64_t behind = 0, in_front = 0, observed = 0;
  int32_t frames = 0, frames_facing_away = 0;
};
DepthSigns CountObservationsBehind(const StructureMotion& model,
                                   const std::vector<int32_t>& frames);

enum class KeyPairTurn {
  kNo,            // some pair shows parallax, or has too few shared features to tell
  kTurn,          // every pair is a turn about the camera's centre with one focal length
  kTurnWithZoom,  // every pair is such a turn, some only with the focal length changing
};

// Whether every pair of consecutive key frames is explained by a homography as well as by its
// epipolar geometry and that homography is a turn about the camera's centre, with one focal length
// or with the focal length changing between the two pictures: the tracks then show no parallax,
// and a freely moving solve can only invent a translation (or, for a zoom, a push). A pair with too
// few shared features to tell counts as not explained. Each key frame is also compared with the
// furthest later one it still shares enough features with: parallax there (a push toward a
// shallow scene, whose neighbouring key frames differ by little more than a scale) says kNo.
KeyPairTurn KeyPairsOnlyTurn(const StructureMotion& model, const std::vector<int32_t>& keys);

}  // namespace tirn
