// Accuracy of 2D feature tracks against the true projections of a synthetic scene.
#include "support/track_accuracy.h"

#include <algorithm>
#include <cmath>
#include <fstream>
#include <memory>

#include "support/scene_raycast.h"

namespace tirn::kit {

namespace {

// Value at the fraction q of the sorted values (nearest rank).
double Quantile(const std::vector<double>& sorted, double q) {
  if (sorted.empty()) return 0.0;
  // The rank counts from 1 and nothing is interpolated: for 10 values q = 0.95 gives ceil(9.5) =
  // 10, the largest, and for 4 values q = 0.5 gives 2, the lower of the middle pair.
  const auto rank = static_cast<size_t>(std::ceil(q * static_cast<double>(sorted.size())));
  return sorted[std::clamp<size_t>(rank, 1, sorted.size()) - 1];
}

}  // namespace

TrackAccuracy MeasureTrackAccuracy(const Scene& scene, const std::vector<Camera>& cameras,
                                   const std::vector<TrackedFeature>& tracks,
                                   TrackReference reference,
                                   std::vector<double>* track_max_px) {
  TrackAccuracy result;
  std::vector<double> dx, dy;
  // One raycaster per frame, built on first use and then shared by all tracks of this call, so
  // frames that no track touches cost nothing. Frame numbers index this list and the cameras
  // unchecked; ReadFeatureTrackFile keeps them in range.
  std::vector<std::unique_ptr<FrameRaycaster>> casters(cameras.size());
  auto caster = [&](int frame) -> const FrameRaycaster& {
    if (!casters[frame]) casters[frame] = std::make_unique<FrameRaycaster>(scene, cameras[frame]);
    return *casters[frame];
  };
  // The scene point under a tracked position, if any surface is there.
  auto point_under = [&](const TrackedPosition& p, Eigen::Vector3d* point) {
    const SurfaceHit hit = caster(p.frame).Cast(p.x, p.y);
    if (hit.surface < 0) return false;
    *point = scene.surfaces[hit.surface].At(hit.u, hit.v);
    return true;
  };
  // Errors are at least 0, so -1 survives the maximum below just for tracks with nothing compared.
  if (track_max_px) track_max_px->assign(tracks.size(), -1.0);
  for (size_t t = 0; t < tracks.size(); ++t) {
    const TrackedFeature& track = tracks[t];
    if (track.size() < 2) continue;
    Eigen::Vector3d point;
    // A track that starts off every surface is left out whole: its later observations count
    // neither as compared nor as hidden.
    if (!point_under(track.front(), &point)) continue;
    ++result.tracks;
    for (size_t k = 1; k < track.size(); ++k) {
      // For k = 1 the previous observation is the first one, whose point was already cast above.
      // With kFirstObservation this test stops at its first term and the point stays the same
      // along the whole track.
      if (reference == TrackReference::kPreviousObservation && k > 1 &&
          !point_under(track[k - 1], &point)) {
        ++result.hidden;
        continue;
      }
      const Camera& camera = cameras[track[k].frame];
      Eigen::Vector2d truth;
      const bool projected = camera.Project(point, &truth) && camera.InsideImage(truth);
      const double depth = camera.ToCamera(point).z();
      const SurfaceHit seen = projected ? caster(track[k].frame).Cast(truth.x(), truth.y()) : SurfaceHit();
      // The ray through the projection should meet the point's own surface at the same depth, up
      // to rounding, hence the relative margin. For a point at depth 5 a hit nearer than 4.999995
      // is another surface in front of it.
      if (!projected || seen.surface < 0 || seen.depth < depth * (1.0 - 1e-6)) {
        ++result.hidden;
        continue;
      }
      result.errors_px.push_back(std::hypot(track[k].x - truth.x(), track[k].y - truth.y()));
      if (track_max_px) (*track_max_px)[t] = std::max((*track_max_px)[t], result.errors_px.back());
      dx.push_back(track[k].x - truth.x());
      dy.push_back(track[k].y - truth.y());
    }
  }
  // Each term is divided before it is added, so with nothing compared the loop does not run and
  // the mean stays 0.
  for (double d : dx) result.mean_dx_px += d / static_cast<double>(dx.size());
  for (double d : dy) result.mean_dy_px += d / static_cast<double>(dy.size());
  std::sort(dx.begin(), dx.end());
  std::sort(dy.begin(), dy.end());
  result.median_dx_px = Quantile(dx, 0.5);
  result.median_dy_px = Quantile(dy, 0.5);
  result.compared = static_cast<int>(result.errors_px.size());
  // Sorts a copy, so errors_px keeps the order of comparison.
  std::vector<double> sorted = result.errors_px;
  std::sort(sorted.begin(), sorted.end());
  result.median_px = Quantile(sorted, 0.5);
  result.p95_px = Quantile(sorted, 0.95);
  result.max_px = sorted.empty() ? 0.0 : sorted.back();
  return result;
}

bool ReadFeatureTrackFile(const std::filesystem::path& path, int frame_count,
                          std::vector<TrackedFeature>* tracks, std::string* error) {
  std::ifstream in(path);
  if (!in) {
    *error = "cannot open " + path.string();
    return false;
  }
  long count = 0;
  if (!(in >> count) || count < 0) {
    *error = path.string() + ": no track count";
    return false;
  }
  std::vector<TrackedFeature> read;
  for (long t = 0; t < count; ++t) {
    long observations = 0;
    int flag = 0;
    double x = 0, y = 0, z = 0;
    // The flag and the point must parse but are not kept. A track can have at most one observation
    // per frame, which bounds the count.
    if (!(in >> observations >> flag >> x >> y >> z) || observations < 0 || observations > frame_count) {
      *error = path.string() + ": bad header of track " + std::to_string(t);
      return false;
    }
    TrackedFeature track;
    for (long k = 0; k < observations; ++k) {
      TrackedPosition p;
      if (!(in >> p.frame >> p.x >> p.y) || p.frame < 0 || p.frame >= frame_count) {
        *error = path.string() + ": bad observation " + std::to_string(k) + " of track " +
                 std::to_string(t);
        return false;
      }
      track.push_back(p);
    }
    // Tracks without observations are kept too, so an index here equals the track's position in
    // the file.
    read.push_back(std::move(track));
  }
  *tracks = std::move(read);
  return true;
}

}  // namespace tirn::kit
