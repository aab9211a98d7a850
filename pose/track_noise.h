// How far the tracks themselves stray, measured from pairs of frames without any camera: the
// floor below which no solve of them can reproject its points.
#pragma once

#include <cstdint>
#include <vector>

#include "estimation/feature_point.h"
#include "estimation/homography.h"

class StructureMotion;

namespace tirn {

// The scatter of two frames' shared features about the best two-view relation that holds them,
// as the reprojection RMSE, in pixels, that cameras fitting them exactly would leave: the RMS
// distance from the epipolar lines of the best fundamental matrix, or, where the frames show no
// parallax and that matrix is not determined, the RMS transfer distance of their homography
// scaled to a reprojection RMSE, whichever is smaller; each over the bulk of the pairs (see
// CoreRms in the source). Not a number below kMinNoisePairFeatures shared features.
double PairTrackNoisePx(const StructureMotion& model, int32_t a, int32_t b);

// Fewer shared features than this tell nothing about a pair.
inline constexpr size_t kMinNoisePairFeatures = 20;

// The homography of two frames' shared features `pairs`: fitted to all of them, then again to
// those within the first fit's outlier distance (HomoTransform::RemoveOutlierMatches), which are
// all `pairs` keeps. False when fewer than kMinNoisePairFeatures are kept or given.
bool FitPairHomography(std::vector<FeatureCorrespondence>* pairs, HomoTransform* H);

// The tracks' noise floor over the key frames: the lower quartile of PairTrackNoisePx over every
// pair of consecutive key frames that can tell. One pair alone (the first two keys) may be one
// that the tracker followed unusually well or badly; the quartile over the shot is not, and it
// leaves out pairs whose tracks have drifted with age (that drift is no noise but a misfit of
// every camera path). Not a number when no pair can tell.
double TrackNoiseFloorPx(const StructureMotion& model, const std::vector<int32_t>& keys);

}  // namespace tirn
