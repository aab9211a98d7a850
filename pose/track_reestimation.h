// Re-estimating the 3D points of a project's automatic tracks with the cameras held fixed, and the
// triangulation report that keeps only the outlier tracks that still do not fit.
#pragma once

#include <cstdint>

class CameraMotion;

namespace tirn {

// Triangulates every automatic track seen in at least `min_length` frames (status 1 below
// `max_error_px`, else 3). Unless `always`, tracks that already have a point (status 1 or 2) are
// left as they are. Returns how many tracks were triangulated.
int32_t EstimateTrackPoints(CameraMotion& model, int32_t min_length, double max_error_px,
                            bool always);

// Goes through the selected tracks: those with status 3 lose their point and are triangulated
// linearly from the frames that see them, each printing its point and RMS reprojection error;
// the ones that fit (error below 3 pixels) are dropped with every track that was not an outlier.
// The tracks left become the automatic and the selected lists; the dropped tracks are deleted,
// the colours of the kept ones kept and the frames' automatic features rebuilt.
void TriangulationReport(CameraMotion& model);

}  // namespace tirn
