// Robust fundamental-matrix fit through OpenCV 4, with the point-count cases the library treats apart.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"

namespace tirn {

// Result of one robust fit. When `found` is false nothing else is meaningful: F is zero and the
// inlier flags are empty, so a caller cannot mistake an unwritten mask for a verdict.
struct FundamentalRansacResult {
  bool found = false;
  Mat3 F = Mat3::Zero();  // x2^T F x1 = 0
  std::vector<uint8_t> inliers;                 // one flag per pair, 1 = consistent with F
};

// Fewer pairs than the eight-point algorithm needs: no estimate.
inline constexpr int kMinFundamentalPairs = 8;
// OpenCV 4 runs RANSAC only from this many pairs on and switches to least median of squares below.
inline constexpr int kMinOpenCvRansacPairs = 15;

// Fits F to the pairs (points1[i], points2[i]) robustly, `max_distance` being the largest
// distance of a point from its epipolar line (in the units of the points) and `confidence` the
// requested probability. The points go to the library in single precision, as the tracker always
// handed them over.
//  - fewer than 8 pairs: no estimate (the library would return nothing below 7 pairs and solve
//    exactly, with up to three answers, at 7);
//  - 8 to 14 pairs: the library would switch to a least-median fit, which ignores `max_distance`
//    and cannot choose among the seven-point answers with so few pairs; every subset of eight
//    pairs is fitted by the eight-point algorithm instead and the one that puts the most pairs
//    within `max_distance` wins;
//  - 15 or more: the library's RANSAC and its mask.
// The winning minimal fit is then refitted to all its inliers by the eight-point algorithm and
// every pair judged again, unless that explains fewer pairs.
FundamentalRansacResult FitFundamentalRansac(const std::vector<Vec2>& points1,
                                             const std::vector<Vec2>& points2,
                                             double max_distance, double confidence);

// The library's RANSAC error of one pair: the larger of the squared distances of each point from
// the epipolar line of the other.
double EpipolarRansacError(const Mat3& F, const Vec2& p1, const Vec2& p2);

}  // namespace tirn
