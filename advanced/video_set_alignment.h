// The transforms that place the videos of a set in one frame, estimated from the 3D points of
// the tracks the videos share.
#pragma once

#include <Eigen/Core>
#include <string>
#include <vector>

#include "advanced/video_set.h"

namespace tirn {

// The similarity s (R X + t) that maps `from` onto `to` (paired points) found robustly: the best
// of many three-point fits by its points within `tolerance` of their partners, refitted on those
// points. False when fewer than four pairs, or fewer than four agreeing pairs, are given.
bool FitSimilarityRobustly(const std::vector<Eigen::Vector3d>& from,
                           const std::vector<Eigen::Vector3d>& to, double tolerance,
                           SimilarityTransform& transform, int* inliers = nullptr);

// Gives video 0 the identity and every other video the transform into video 0's frame, through
// the placed video it shares the most track matches with (tracks with a 3D point in both). Videos
// that share too few points with the placed ones keep no transform and are named in `notes`.
// Returns the number of videos placed.
int EstimateGlobalTransforms(VideoSet& set, std::vector<std::string>* notes = nullptr);

}  // namespace tirn
