// Homography and projection fits from a frame's features to the 3D points of their tracks.
#pragma once

#include <vector>

#include "estimation/feature_point.h"
#include "estimation/homography.h"
#include "estimation/projection_matrix.h"

// Linear homography estimate: X, Y of the feature's track point -> the feature's pixel position
// (the track's Z is not read); *final_cost, when asked, receives the sum of the squared linear
// residuals at the result.
HomoTransform EstimateHomographyFromFeatures(const std::vector<FeaturePoint*>& features,
                                             double* final_cost = nullptr);
// Nonlinear refinement of the transfer error, in place: the track point (X, Y, Z) is the
// homogeneous source and the pixel position the target.
void RefineHomographyFromFeatures(const std::vector<FeaturePoint*>& features, HomoTransform& H);

// Linear projection estimate from six or more features in general position: the image point is
// the feature's normalised pair and the world point its track's X, Y, Z.
ProjectiveMatirx EstimateProjectionFromFeatures(const std::vector<FeaturePoint*>& features);
// Refinement of all twelve entries on the geometric error, in place, over the same pairs.
void RefineProjectionFromFeatures(const std::vector<FeaturePoint*>& features, ProjectiveMatirx& P);
