// Resection of one frame whose focal length is unknown: a projective camera split into focal
// length and pose, with fallbacks when the split is implausible, and two final focal fits.
#pragma once

#include <cstdint>

#include "base/math_types.h"

class StructureMotion;

namespace tirn {

// A focal ratio f and a metric pose read from a 3x4 camera [M | T] in the coordinates normalised
// with the entry focal length: f is the mean of the two focal entries of M's RQ factor over its
// last; with Kf = diag(f, f, 1) and c = 1 / (signed cube root of det(Kf^-1 M)), the rotation is
// the nearest rotation to c Kf^-1 M and the translation c Kf^-1 T.
struct FocalDecomposition {
  double focal_ratio = 0.0;
  Mat3 rotation = Mat3::Identity();  // when not valid: Kf^-1 M as it was
  Vec3 translation = Vec3::Zero();
  // False when Kf^-1 M is singular (or not finite): it names no pose.
  bool valid = false;
};

// `spread` is height^2 + width^2 of the pictures and `shared_fx` the model's fx: the nearest
// rotation weighs its third row by spread / (4 f fx)^2.
FocalDecomposition DecomposeCameraWithFocal(const Mat3& m, const Vec3& column, double spread,
                                            double shared_fx);

// A decomposition is plausible when its focal ratio lies in [0.33, 3.0] and the frame's
// reprojection RMSE under it is at most 30 pixels; a ratio or an error that is not a number is not
// plausible.
bool IsPlausibleFocalDecomposition(double focal_ratio, double rmse_px);

}  // namespace tirn

// Gives the frame a pose and a focal scale from the points its features see: the RANSAC
// resection's projective camera is split into focal length and pose. When that split is
// implausible, the camera is resected again relative to `guess_pose` (world to camera; only
// read) with the entry focal scale and split likewise; when that fails too, the frame starts from
// the guess and the entry focal scale and its focal length is corrected from a homography. Then
// the focal and pose fit runs (pose first, one pruning pass, outlier factor 4, 30 iterations) and
// the fit relative to the guess with focal and position priors of strength 0.1 (the entry focal
// scale as the focal prior). Returns that last fit's error in pixels. Throws
// InsufficientPointsException when a RANSAC resection has too few points.
double ResectFrameWithFocal(StructureMotion* model, int32_t frame_index,
                            const tirn::Mat4& guess_pose, double inlier_threshold);
