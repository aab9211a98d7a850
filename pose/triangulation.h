// Triangulation of one track from the frames that observe it, with every camera held fixed, and
// the linear triangulation of a point from explicit 3x4 matrices.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "base/math_types.h"

class MatchSet;

namespace tirn {
using CameraMatrix34 = Eigen::Matrix<double, 3, 4>;
}  // namespace tirn

// Gives the track a point from all its observations: a linear fit on ZReprojective_LinearExpress
// from the origin, then a reprojection fit on ZReprojective_NonLinearExpress from the linear
// result (ZOptimizerLM defaults for both). Each view is its frame's pose slot with the
// observation normalised by the frame's effective K and weighted by the frame's mean focal length
// in pixels. The status becomes 1 when the track's reprojection RMSE (pixels, over all its
// observations) is below `threshold`, 3 otherwise, locked or not; the RMSE is returned.
// A track seen in fewer than two frames of its model cannot be triangulated: it is left as it was
// and 0.0 is returned.
double TriangulateTrack(MatchSet* track, double threshold);

// The same over the track's observations in the listed frames (in list order). The status
// follows the weighted RMS residual sqrt(cost / views), which is returned. Fewer than two listed
// frames observing the track: 0.0, the track unchanged.
double TriangulateTrackInFrames(MatchSet* track, const std::vector<int32_t>& frames,
                                double threshold);

// Least-squares point of the rows (P0 - x P2) X = x P23 - P03 and (P1 - y P2) X = y P23 - P13 of
// every matrix and image point. False, with `point` unchanged, when the point is not determined
// (fewer than two views, or rays that do not fix it).
bool TriangulatePointLinear(const std::vector<tirn::CameraMatrix34>& cameras,
                            const std::vector<tirn::Vec2>& points, tirn::Vec3& point);

// sqrt of the mean over the views of the squared distance between the image point and the
// projection of `point`; 0.0 for no views.
double ComputePointReprojectionRmse(const std::vector<tirn::CameraMatrix34>& cameras,
                                    const std::vector<tirn::Vec2>& points, const tirn::Vec3& point);
