// A rotating camera's project model as the rotating-camera solve holds it after self-calibration:
// every pose [R | 0] and every track's point a ray in the first frame's camera coordinates.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <string>
#include <vector>

#include "support/scene_model.h"

class CameraMotion;

namespace tirn::kit {

struct RotationSceneOptions {
  std::string preset = "pan";  // a rotation-only preset
  int frames = 12;
  double noise_px = 0.0;
  double outlier_fraction = 0.0;
  uint64_t seed = 1;
  // The true focal length grows linearly by this fraction from the first frame to the last
  // (0: a fixed focal length).
  double focal_ramp = 0.0;
};

struct RotationScene {
  ModelTruth truth;
  // Per frame, the true rotation relative to frame 0 (R_i R_0^T), which is what the model's
  // poses hold when the fits are exact.
  std::vector<Eigen::Matrix3d> rotations;
};

// Fills the model from the preset: true intrinsics, every pose [R_i R_0^T | 0], and for every
// track (status 2) the true ray R_0 (X - C) scaled to a third coordinate of 1, so a ray reads as
// a homogeneous point of frame 0's normalised image. False with a message for an unknown preset,
// a moving camera or a point not in front of frame 0.
bool MakeRotationModel(const RotationSceneOptions& options, CameraMotion* model,
                       RotationScene* scene, std::string* error);

// The form of a rotating camera's model before its calibration: every frame's accumulated image
// transform becomes its homography from frame 0's pixels, K_i R_i K_0^-1 with the effective
// intrinsics and the rotations the model holds (frame 0's exactly the identity), and every track
// point (a ray with Z = 1) its pixel position in frame 0, (u, v, 1). Homographies are scaled to
// a ninth entry of 1, the form the homography adjustment works on.
void ToHomographyForm(CameraMotion* model);

// Starts for the adjustments of a rotating camera: every listed key but the first turned about a
// random axis by `angle_deg` (the rotation form) or its homography's first eight entries each
// moved by a Gaussian of `relative` times the entry (the homography form), and every track's
// X and Y moved by a Gaussian of `point_sigma` (rays: normalised units; plane points: pixels).
// Z stays 1.
void DisturbRotations(CameraMotion* model, const std::vector<int32_t>& keys, double angle_deg,
                      double point_sigma, uint64_t seed);
void DisturbHomographies(CameraMotion* model, const std::vector<int32_t>& keys, double relative,
                         double point_sigma, uint64_t seed);

// What a rotation or homography adjustment over the key list fits: the tracks with a point seen
// in two or more keys, their observations in the keys, and the RMS pixel distance of those
// observations from their projections (rays through the frames' cameras, or plane points
// through the frames' homographies taken with a ninth entry of 1).
struct KeyFit {
  int tracks = 0;
  int observations = 0;
  double rmse_px = 0.0;
};
KeyFit MeasureRotationFit(const CameraMotion& model, const std::vector<int32_t>& keys);
KeyFit MeasureHomographyFit(const CameraMotion& model, const std::vector<int32_t>& keys);

struct SolveBenchOptions;
// The rotating scene of tirn-solve-bench's shared options (preset, frames, noise, outlier tracks,
// seed) with the true focal length growing by `focal_ramp` over the sequence.
RotationSceneOptions RotationBenchSceneOptions(const SolveBenchOptions& options,
                                               double focal_ramp);

// Geodesic angle between two rotations, in degrees.
double RotationErrorDeg(const Eigen::Matrix3d& a, const Eigen::Matrix3d& b);

}  // namespace tirn::kit
