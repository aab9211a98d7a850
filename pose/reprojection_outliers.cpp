// Reprojection outliers of frames and tracks.
#include "pose/reprojection_outliers.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include "base/parallel_for.h"
#include "base/printed_text.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "pose/pose_fit.h"
#include "pose/triangulation.h"

namespace {

// Outlier tracks triangulated by one task: a fit takes some microseconds, so fewer tracks than
// this stay on the calling thread.
constexpr int64_t kRestoredTracksPerTask = 16;

bool IsOutlierToRestore(const MatchSet* track) {
  return track && track->state >= 0 && track->state <= 2 && track->status == 3;
}

// min(error x factor, cap). An error that is not a finite number (a frame without points has no
// RMSE) sets no relative bound, so the cap alone holds.
double RestoreThreshold(double error, double factor, double cap) {
  const double relative = error * factor;
  return std::isfinite(relative) ? std::min(relative, cap) : cap;
}

}  // namespace

int32_t MarkOutlierTracksInFrame(VideoFrame* frame, int32_t lowest_status, int32_t highest_status,
                                 double threshold) {
  int32_t outliers = 0, inliers = 0;
  for (const FeaturePoint& feature : frame->features) {
    MatchSet* track = feature.track;
    if (!track || track->state == 2) continue;
    if (track->status < lowest_status || track->status > highest_status) continue;
    if (frame->ComputeReprojectionError(feature) > threshold) {
      track->MarkOutlier();
      ++outliers;
    } else {
      ++inliers;
    }
  }
  tirn::PrintText("outlier: %d inlier: %d ", outliers, inliers);
  return outliers;
}

int32_t HoldOutlierTracksInFrame(const VideoFrame* frame, int32_t lowest_status,
                                 int32_t highest_status, double threshold,
                                 tirn::HeldBackMarks& held) {
  int32_t outliers = 0, inliers = 0;
  for (const FeaturePoint& feature : frame->features) {
    MatchSet* track = feature.track;
    if (!track || track->state == 2 || held.Holds(track)) continue;
    if (track->status < lowest_status || track->status > highest_status) continue;
    if (frame->ComputeReprojectionError(feature) > threshold) {
      if (track->locked == 0) held.Hold(track);
      ++outliers;
    } else {
      ++inliers;
    }
  }
  tirn::PrintText("outlier: %d inlier: %d ", outliers, inliers);
  return outliers;
}

void ReportAndMarkFrameOutliers(VideoFrame* frame, int32_t lowest_status, int32_t highest_status,
                                double factor) {
  const double rmse = frame->ComputeReprojectionRMSE();
  tirn::PrintText("frameno:%d, focal: %.3f, RMSE:%.3f\t", frame->frame_number,
              std::fabs(frame->focal_scale * frame->K(0, 0)), rmse);
  MarkOutlierTracksInFrame(frame, lowest_status, highest_status, rmse * factor);
  tirn::PrintText("RMSE:%f\n", frame->ComputeReprojectionRMSE());
}

int32_t RestoreOutlierTracks(const std::vector<VideoFrame*>& frames,
                             const std::vector<int32_t>& key_frames, double factor, double cap) {
  // A set only makes each track be visited once; the tracks do not influence each other.
  std::set<MatchSet*> outliers;
  double rmse_sum = 0.0;
  int32_t rmse_count = 0;
  for (const VideoFrame* frame : frames) {
    for (const FeaturePoint& feature : frame->features)
      if (IsOutlierToRestore(feature.track)) outliers.insert(feature.track);
    // A frame without points has no RMSE; averaging it in would make the threshold not a number.
    const double rmse = frame->ComputeReprojectionRMSE();
    if (std::isfinite(rmse)) {
      rmse_sum += rmse;
      ++rmse_count;
    }
  }
  const double mean = rmse_count > 0 ? rmse_sum / rmse_count : NAN;
  const double threshold = RestoreThreshold(mean, factor, cap);
  // Each triangulation reads the frames and writes its own track only, so the tracks are fitted
  // on several threads with the same outcome as on one.
  const std::vector<MatchSet*> tracks(outliers.begin(), outliers.end());
  tirn::ParallelFor(static_cast<int64_t>(tracks.size()), kRestoredTracksPerTask,
                    [&](int64_t begin, int64_t end) {
                      for (int64_t i = begin; i < end; ++i) {
                        TriangulateTrackInFrames(tracks[static_cast<size_t>(i)], key_frames,
                                                 threshold);
                      }
                    });
  int32_t restored = 0;
  for (const MatchSet* track : tracks) {
    if (track->HasPoint()) ++restored;
  }
  tirn::PrintText("Make %d outliers to inliers!\n", restored);
  return restored;
}

void ReportMarkAndRestoreFrameOutliers(VideoFrame* frame, const std::vector<int32_t>& key_frames,
                                       int32_t lowest_status, int32_t highest_status,
                                       double factor) {
  ReportAndMarkFrameOutliers(frame, lowest_status, highest_status, factor);
  const double threshold = RestoreThreshold(frame->ComputeReprojectionRMSE(), 3.0, 10.0);
  tirn::PrintText("keylist:%d\t", static_cast<int>(key_frames.size()));
  int32_t restored = 0;
  for (const FeaturePoint& feature : frame->features) {
    if (!IsOutlierToRestore(feature.track)) continue;
    TriangulateTrackInFrames(feature.track, key_frames, threshold);
    if (feature.track->HasPoint()) ++restored;
  }
  tirn::PrintText("refind %d count", restored);
}
