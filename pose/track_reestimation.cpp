// Track point re-estimation and the outlier triangulation report.
#include "pose/track_reestimation.h"

#include <cstdio>
#include <limits>
#include <unordered_map>
#include <vector>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "pose/triangulation.h"

namespace tirn {

namespace {

// An error of exactly 3.0 still counts as not fitting, and so does the infinity that marks a point
// the views could not fix.
constexpr double kReportFitErrorPx = 3.0;

// Linear point of the track from the frames that see it, and its RMS reprojection error in
// pixels (infinite when the views do not fix a point).
double LinearPointError(const CameraMotion& model, const MatchSet& track, Vec3& point) {
  std::vector<CameraMatrix34> cameras;
  std::vector<Vec2> points;
  for (int32_t k = 0; k < track.GetObservationCount(); ++k) {
    const TrackObservation* observation = track.GetObservation(k);
    const VideoFrame* frame = model.GetFrame(observation->frame);
    if (frame == nullptr) continue;
    // Intrinsics times pose projects straight to pixels, so the observations go in as stored and
    // the error comes out in pixels.
    cameras.push_back(frame->GetIntrinsicMatrix() * frame->pose.topRows<3>());
    points.emplace_back(observation->x, observation->y);
  }
  // Set first because a failed solve leaves `point` untouched, and the report prints it either
  // way.
  point = Vec3::Zero();
  if (!TriangulatePointLinear(cameras, points, point)) {
    return std::numeric_limits<double>::infinity();
  }
  return ComputePointReprojectionRmse(cameras, points, point);
}

}  // namespace

int32_t EstimateTrackPoints(CameraMotion& model, int32_t min_length, double max_error_px,
                            bool always) {
  if (!model.linker) return 0;
  int32_t triangulated = 0;
  for (MatchSet* track : model.linker->all_tracks) {
    if (track->GetObservationCount() < min_length) continue;
    if (!always && track->HasPoint()) continue;
    TriangulateTrack(track, max_error_px);
    ++triangulated;
  }
  return triangulated;
}

void TriangulationReport(CameraMotion& model) {
  if (!model.linker) return;
  std::vector<MatchSet*> outliers;
  for (MatchSet* track : model.linker->selected_tracks) {
    if (track->status == 3) {
      outliers.push_back(track);
      track->status = -1;
    } else {
      track->state = -1;
    }
  }
  std::vector<MatchSet*> remaining;
  for (MatchSet* track : outliers) {
    Vec3 point;
    const double error = LinearPointError(model, *track, point);
    std::printf("X:%f, Y:%f, Z:%f, error: %f\n", point.x(), point.y(), point.z(), error);
    if (error < kReportFitErrorPx) {
      track->state = -1;
    } else {
      remaining.push_back(track);
    }
  }

  std::vector<MatchSet*>& all = model.linker->all_tracks;
  std::unordered_map<const MatchSet*, size_t> old_position;
  for (size_t i = 0; i < all.size(); ++i) old_position[all[i]] = i;
  // Colours are matched to tracks by position alone, so they can be carried over only while both
  // lists have the same length; this must be tested before `all` is replaced.
  const bool colours_in_step = model.track_colors.size() == all.size();
  std::vector<TrackColor> kept_colours;
  for (size_t i = 0; i < remaining.size(); ++i) {
    // The old position is read before the entry is erased below. If the tracks once at 4 and 1
    // remain, in that order, they get indices 0 and 1 and the colours from 4 and 1.
    if (colours_in_step) kept_colours.push_back(model.track_colors[old_position[remaining[i]]]);
    remaining[i]->index = static_cast<int32_t>(i);
    old_position.erase(remaining[i]);
  }
  // Whatever is still in the map was not kept. `all` must hold the old list here, as the positions
  // index into it.
  for (const auto& [track, position] : old_position) delete all[position];
  all = remaining;
  model.linker->selected_tracks = remaining;
  if (colours_in_step) {
    model.track_colors = std::move(kept_colours);
  } else {
    model.track_colors.clear();
  }
  // Runs last, since the frames' features have to be rebuilt from the new list.
  model.RebuildFeaturesFromTracks(true);
}

}  // namespace tirn
