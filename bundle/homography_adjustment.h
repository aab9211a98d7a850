// Bundle adjustment of a rotating camera in homography form: every key frame's homography from
// the reference plane (pixels of the first key frame) to its own pixels, every reconstructed
// track's plane point (u, v, 1), and the growth of that reconstruction by one key frame.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"
#include "bundle/ba_variable.h"

class StructureMotion;

// Adjusts the first eight entries of the homographies of key positions 1 .. n-1 (the ninth is
// taken as 1 and kept as stored; the first key's homography never changes) and the plane points
// of the tracks with a point (status 1 or 2) that two or more key frames observe, selected
// automatic tracks then manual ones, on their pixel reprojection errors, by the Huber-weighted
// sparse optimizer. Prints "pointNumber:%d\n", "before:%.7lf\n" and "after:%.7lf\n" (the RMS of
// the residual pairs, pixels; "after" from the optimizer's own final cost). Entered tracks end
// with Z = 1 and status 1. Without an entered track the optimizer does not run, both figures
// are not numbers and nothing changes.
void HomographyBundleAdjust(StructureMotion* model, const std::vector<int32_t>& keys,
                            int32_t iterations);

// Stores the adjusted plane points: records of kind 8 give X, of kind 9 give Y, Z becomes 1 and
// the status 1 ("update error!\n" for a track rejected by the length test). The model is not
// otherwise used.
void WriteBackTrackPointsHomography(StructureMotion* model, const tirn::VecX& x,
                                    const std::vector<BAVariable>& variables);

// Measures every automatic feature of the frame whose track has a point: the pixel distance
// between the feature and H (X, Y, Z) of the track's point; then marks the tracks beyond factor
// times the frame's RMSE (manual features are not measured).
void RemoveOutlierPointsHomography(StructureMotion* model, int32_t frame_number,
                                   tirn::Mat3 homography, double factor);

// Adds a frame to the homography reconstruction: fits its homography from its features' plane
// points, gives new points to the tracks it shares with the nearest key frame after it (first)
// and before it, appends it to the key list, adjusts the key list and removes each key frame's
// outliers at factor 4.0.
void AddKeyFrameHomography(StructureMotion* model, std::vector<int32_t>* keys,
                           int32_t frame_number, int32_t iterations);

namespace tirn {

// The kinds of the homography adjustment's records: 0..7 the homography entries, 8 u, 9 v.
inline constexpr int32_t kHomographyPlaneUKind = 8;
inline constexpr int32_t kHomographyPlaneVKind = 9;

}  // namespace tirn
