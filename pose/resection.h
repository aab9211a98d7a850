// Resection: a camera for one frame from the 3D points its features already see.
#pragma once

#include <cstdint>

#include "base/math_types.h"
#include "estimation/ransac.h"

class StructureMotion;
class VideoFrame;

// The candidates of every resection are the frame's automatic, then manual, features whose track
// has a point (status 1 or 2). Residuals and thresholds are in pixels.

// Fits a projective 3x4 camera to the candidates with ProjectiveGeoModel by RANSAC (samples of 6,
// max(candidates, 300) iterations), writes it into the frame's pose slot (bottom row 0 0 0 1),
// marks as outliers the tracks whose residual exceeds 4.5 times the inliers' RMS residual and
// returns the mean residual of the others. Throws InsufficientPointsException, leaving the frame
// as it was, with fewer than 6 candidates or when RANSAC returns no camera.
double ResectFrameRansac(StructureMotion* model, int32_t frame, double inlier_threshold);

// The same fit over the given candidates (features of the frame whose track has a point) with
// max(candidates, minimum_iterations) iterations.
double ResectFrameRansacOver(StructureMotion* model, int32_t frame,
                             const tirn::FeatureList& candidates, double inlier_threshold,
                             int32_t minimum_iterations);

// The rigid pose nearest the projective camera P = c [R | t] in the frame's pose slot: the left
// 3x3 divided by the signed cube root of its determinant (written to `scaled` when given), then
// replaced by the nearest rotation (NearestRotation weighted by the picture size over four focal
// lengths), and the translation scaled alike. False when the left 3x3 is singular or the result
// is not finite.
bool RigidPoseOfProjectiveCamera(const StructureMotion& model, const VideoFrame& frame,
                                 tirn::Mat3& rotation, tirn::Vec3& translation,
                                 tirn::Mat3* scaled = nullptr);

// The same fit against the candidates' points in the frame's current camera coordinates
// (max(candidates, 100) iterations): the result, a projective correction of the current pose,
// goes into `correction`; the frame and the tracks are not changed. Prints
// "RMSE:%f\tgood points:%d\n" and returns the RMS residual over the RANSAC inliers (0.0 without
// an inlier list). Throws InsufficientPointsException as ResectFrameRansac does.
double ResectFrameRelativeRansac(StructureMotion* model, int32_t frame, tirn::Mat4& correction,
                                 double inlier_threshold);

// The frame's pose with its intrinsics known: prints "\nno:%d\n", ResectFrameRansac, the left 3x3
// of the camera divided by the signed cube root of its determinant and replaced by the nearest
// rotation, the translation scaled alike, then OptimizeFramePose (no outlier passes, 50
// iterations) from there. Returns the frame's reprojection RMSE in pixels. The focal scale never
// changes. When the fitted camera has no pose (a singular left 3x3) the frame keeps its previous
// pose and InsufficientPointsException is thrown.
double ResectFrame(StructureMotion* model, int32_t frame, double inlier_threshold);
