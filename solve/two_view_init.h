// Two-view start of a free-move solve: the relative pose of two key frames from their matched
// features alone, the dense optimizer run from several starts, and the fundamental-matrix test
// that marks the tracks two frames disagree on.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"
#include "estimation/feature_point.h"
#include "estimation/fundamental_matrix.h"
#include "estimation/residual_interfaces.h"

class StructureMotion;

// Gives frame j its pose relative to frame i (frame i's pose is read, never written; the solves
// reset it to the identity first, so the relative pose is frame j's pose):
//  - "pair size:%d\n", then RemoveFundamentalOutliers on the frames' correspondences with
//    2 pixels (over frame i's focal length) and confidence 0.95, for the outlier marks it leaves;
//  - the symmetric epipolar cost over every feature pair of the two frames (outlier tracks
//    included), fitted from the translations (1, 0, 0), (0, 1, 0) and (0, 0, 1) with zero angles
//    by OptimizeFromStarts (60 iterations), then once more from the best, with the printed
//    "1before"/"1after" lines and their "MinValue:%.16lf\n" figures in pixels;
//  - of t and -t, which the cost cannot tell apart, the one that puts more of the shared tracks
//    in front of both cameras (a flip prints a line);
//  - frame j's pose set, the shared tracks triangulated (TriangulateNewPointsRelative) and both
//    frames adjusted together with frame i held (GlobalBundleAdjustFocalKnown, 20 iterations).
// A manual feature of frame i without a track, or whose track names no feature of frame j's
// manual array, gives no pair.
void InitTwoViewPose(StructureMotion* model, int32_t i, int32_t j);

// The same steps for a focal length that varies from frame to frame, with three differences: the
// 2 pixels of the fundamental-matrix test are over frame j's focal length; the epipolar cost takes
// only automatic features whose track is selected, promoted or admitted (state 0, 1 or 2) and not
// an outlier (status 3); and the closing adjustment is the focal-variable one
// (GlobalBundleAdjustFocalVariable, 20 iterations, outlier tracks that fit again restored).
void InitTwoViewPoseFocalVariable(StructureMotion* model, int32_t i, int32_t j);

// The poses of frame j relative to frame i (frame i at the origin, unit translation) that a plane
// explains, when one homography maps at least 90% of the frames' shared features within 1 pixel:
// the decompositions of that homography that keep the features in front of both cameras. A plane
// fits the epipolar geometry of two such poses equally well, so the epipolar start may keep the
// wrong one. Empty when no homography explains the pair.
std::vector<tirn::Mat4> PlanarTwoViewPoses(const StructureMotion& model, int32_t i, int32_t j);

// Gives frame j one of those poses, as InitTwoViewPose closes its start: the shared tracks
// triangulated and both frames adjusted together with frame i held.
void SetTwoViewPose(StructureMotion* model, int32_t i, int32_t j, const tirn::Mat4& pose);

// Runs ZOptimizerLM (damping 0.001, `iterations`, gradient terminator 1e-15) from every start in
// order, printing "no:%d\n", "x:%lf %lf %lf %lf %lf %lf\n" and "MinValue:%.10lf\n" for each, and
// returns the optimum with the lowest final cost (the earlier start wins a tie), its entries 3 to
// 5 scaled to unit length. With no start the result is empty.
tirn::VecX OptimizeFromStarts(ZAnyScaleFunction* cost, std::vector<tirn::VecX> starts,
                              int32_t iterations);

// Fits a fundamental matrix to the pairs' normalised coordinates by RANSAC (`threshold`: the
// largest distance of a point from its epipolar line, normalised units), marks the track of
// every rejected pair an outlier (MatchSet::MarkOutlier: locked tracks stay), and returns the
// matrix, scaled to unit norm, refined on the inliers. Prints "point: %f,%f\n" (the first pair),
// "outlierCount:%d\n", the matrix, "prev count: %d\n" and "count: %d\n". With fewer than 8 pairs, or when no matrix
// fits, nothing is marked, a line says why, the counts are printed and the zero matrix returned.
// The pair list is not changed.
FundmentalMatrix RemoveFundamentalOutliers(const std::vector<FeatureCorrespondence>& pairs,
                                           double threshold, double confidence);

// The canonical projective camera pair of a fundamental matrix F (x_b^T F x_a = 0): P1 = [I | 0]
// and P2 = [[e']x F | e'] with e' = (e0, e1, 1) the least-squares solution of F^T e' = 0, both as
// 4x4 with the last row (0, 0, 0, 1). False, with P1 and P2 unchanged, when the normal equations
// of the epipole are singular (a zero F among them).
bool CanonicalProjectiveCameras(const tirn::Mat3& F, tirn::Mat4& P1, tirn::Mat4& P2);
