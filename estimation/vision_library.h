// The few OpenCV routines the core calls, behind plain types so that a program can load the
// library only when it first needs one of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include <Eigen/Core>

#include "base/math_types.h"

namespace tirn {

// Points as the library receives them: single precision.
using VisionPoints = std::vector<Eigen::Vector2f>;

// Eight-point fundamental matrix of the pairs (a[i], b[i]); false when the library finds none.
bool FitFundamentalEightPointWithLibrary(const VisionPoints& a, const VisionPoints& b, Mat3& F);

// The library's RANSAC fit (15 pairs or more). `mask` gets one flag per pair when the library
// gives a whole mask and is left empty otherwise. False when there is no single 3x3 answer.
bool FitFundamentalRansacWithLibrary(const VisionPoints& a, const VisionPoints& b,
                                     double max_distance, double confidence, Mat3& F,
                                     std::vector<uint8_t>& mask);

// The relative poses (rotation, unit translation) that a plane's homography between the pairs
// allows, decomposed and kept where the points stay in front of both cameras; none when no
// homography maps `min_inlier_share` of the pairs within `max_distance`.
std::vector<Mat4> PlanarPosesWithLibrary(const std::vector<Eigen::Vector2d>& a,
                                         const std::vector<Eigen::Vector2d>& b,
                                         double max_distance, double min_inlier_share);

}  // namespace tirn
