// The per-frame outlier removal that follows an adjustment of homography or rotating cameras:
// every observation of a reconstructed track measured, the frame's RMSE, and the tracks beyond a
// multiple of it marked.
#pragma once

#include <cstdint>
#include <vector>

class MatchSet;

namespace tirn {

// One measured observation: its track and its error in pixels.
struct TrackError {
  MatchSet* track = nullptr;
  double error = 0.0;
};

// rmse = the root mean square of the errors, threshold = factor * rmse; prints
// "no:%d, count=%d, RMSE=%f, threshold=%f  " (without the errors both are not a number), gives
// every track whose error exceeds the threshold (strictly) the outlier status unless it is
// locked, counts it all the same, and prints "remove %d point\n". Returns the count.
int RemoveFrameErrorOutliers(int32_t frame_number, const std::vector<TrackError>& errors,
                             double factor);

}  // namespace tirn
