// How well a camera model fits the key frames' tracks, and how two such fits compare: the measure
// every part of the verdict on a solve works with.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <vector>

class StructureMotion;

namespace tirn {

// How well one camera model fits the key frames' tracks.
struct ModelFit {
  bool tried = false;
  // The key frames' reprojection RMSE (the root mean square of the frames' RMSEs), in pixels.
  double rmse_px = std::numeric_limits<double>::quiet_NaN();
  // The focal length (for a focal length per key frame: the smallest and the largest).
  double focal_px = std::numeric_limits<double>::quiet_NaN();
  double largest_focal_px = std::numeric_limits<double>::quiet_NaN();
  // Relative spread of the one focal length (infinity when the tracks leave it free).
  double focal_spread = std::numeric_limits<double>::infinity();
};

// The linked key frames that hold a finite pose and reprojection RMSE.
std::vector<int32_t> PosedKeys(const StructureMotion& model);

// The fit of the model's cameras over `keys`, with the model's solved_focal_spread.
ModelFit MeasureFit(const StructureMotion& model, const std::vector<int32_t>& keys);

// Whether the fit is near the tracks' noise floor `floor_px` (TrackNoiseFloorPx).
bool Fits(const ModelFit& fit, double floor_px);

// Whether `wider`, a model that contains `narrower` (more unknowns explain at least as much), fits
// the tracks clearly better.
bool ClearlyBetter(const ModelFit& wider, const ModelFit& narrower, double floor_px);

// "461.0 px", or "461.0 to 739.0 px" for focal lengths that differ.
std::string DescribeFocal(const ModelFit& fit);
// "NAME: 0.123 px at 461.0 px", "NAME: no solution" or "NAME: not tried".
std::string Describe(const char* name, const ModelFit& fit);
// An RMSE for a sentence: "0.12 px", or "no figure" when there is none.
std::string DescribeRmse(double rmse_px);

}  // namespace tirn
