// The per-frame outlier removal that follows an adjustment of homography or rotating cameras.
#include "bundle/frame_point_outliers.h"

#include <cmath>
#include <cstdio>
#include <limits>

#include "base/printed_text.h"
#include "model/match_set.h"

namespace tirn {

int RemoveFrameErrorOutliers(int32_t frame_number, const std::vector<TrackError>& errors,
                             double factor) {
  double sum = 0.0;
  for (const TrackError& e : errors) sum += e.error * e.error;
  // Without a measured observation the figures are not numbers and no track is marked.
  const double rmse = errors.empty() ? std::numeric_limits<double>::quiet_NaN()
                                     : std::sqrt(sum / static_cast<double>(errors.size()));
  const double threshold = rmse * factor;
  tirn::PrintText("no:%d, count=%d, RMSE=%f, threshold=%f  ", frame_number,
              static_cast<int>(errors.size()), rmse, threshold);
  int removed = 0;
  for (const TrackError& e : errors) {
    if (e.error > threshold) {
      e.track->MarkOutlier();
      ++removed;
    }
  }
  tirn::PrintText("remove %d point\n", removed);
  return removed;
}

}  // namespace tirn
