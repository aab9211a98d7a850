// Synthetic feature tracks with lifetimes, noise and planted outliers.
#include "support/scene_tracks.h"

#include <algorithm>
#include <cmath>

#include "support/kit_random.h"

namespace tirn::kit {

// Imitates a feature tracker on a synthetic scene: frames are visited in order, and each scene
// point in view is followed by at most one open track, which records its exact position and a
// measured one with drift, lag and noise. A track ends when its point is lost or its lifetime runs
// out. Only after the last frame are short tracks dropped and outliers planted among the rest, so
// the outlier fraction refers to the tracks returned.
bool PointVisible(const Scene& scene, const FrameRaycaster& raycaster, const Camera& camera,
                  int point, Eigen::Vector2d* pixel) {
  const ScenePoint& p = scene.points[point];
  const double depth = camera.ToCamera(p.position).z();
  if (!(depth > 0.0) || !camera.Project(p.position, pixel) || !camera.InsideImage(*pixel)) return false;
  if (p.surface >= 0) {
    const Surface& surface = scene.surfaces[p.surface];
    if (!surface.two_sided && surface.Normal().dot(camera.Centre() - surface.origin) <= 0.0) return false;
  }
  const SurfaceHit hit = raycaster.Cast(pixel->x(), pixel->y());
  // A ray that meets the point's own surface needs no depth comparison, so rounding cannot make a
  // plane hide its own points.
  if (hit.surface < 0 || (p.surface >= 0 && hit.surface == p.surface)) return true;
  // Otherwise the point is hidden only by something nearer; the relative margin lets a hit at
  // practically the same depth pass.
  return hit.depth >= depth * (1.0 - 1e-9);
}

namespace {

Eigen::Vector2d ClampToImage(const Camera& camera, Eigen::Vector2d pixel) {
  // Pixel centres are integers, so the picture starts at -0.5. A width of 640 allows at most
  // 639.499999, just under the right edge.
  pixel.x() = std::clamp(pixel.x(), -0.5, camera.width - 0.5 - 1e-6);
  pixel.y() = std::clamp(pixel.y(), -0.5, camera.height - 0.5 - 1e-6);
  return pixel;
}

// Moves every observation of an outlier track by a gross random offset that stays in the picture.
void Displace(const std::vector<Camera>& cameras, const TrackOptions& options, KitRandom* random,
              SyntheticTrack* track) {
  for (SyntheticObservation& o : track->observations) {
    const Camera& camera = cameras[o.frame];
    Eigen::Vector2d moved(o.x, o.y);
    // Each observation gets its own direction and distance. If all 16 tries leave the picture, the
    // last one is pulled back to the edge and may end up closer than outlier_min_px.
    for (int attempt = 0; attempt < 16; ++attempt) {
      const double angle = random->Uniform(0.0, 2.0 * M_PI);
      const double distance = random->Uniform(options.outlier_min_px, options.outlier_max_px);
      moved = Eigen::Vector2d(o.x, o.y) + distance * Eigen::Vector2d(std::cos(angle), std::sin(angle));
      if (camera.InsideImage(moved)) break;
    }
    moved = ClampToImage(camera, moved);
    o.x = moved.x();
    o.y = moved.y();
  }
}

}  // namespace

std::vector<SyntheticTrack> MakeTracks(const Scene& scene, const std::vector<Camera>& cameras,
                                       const TrackOptions& options) {
  // Separate streams, so that changing the noise does not change which tracks are outliers.
  KitRandom lifetimes(HashInts(options.seed, 1, 0));
  KitRandom noise(HashInts(options.seed, 2, 0));
  KitRandom outliers(HashInts(options.seed, 3, 0));
  KitRandom drift(HashInts(options.seed, 4, 0));

  const int point_count = static_cast<int>(scene.points.size());
  std::vector<SyntheticTrack> tracks;
  // Holds indices into `tracks`, which stay valid because tracks are only appended until the loop
  // over frames ends.
  std::vector<int> open(point_count, -1);       // track currently following each point
  std::vector<int> remaining(point_count, 0);   // frames left in its lifetime
  std::vector<Eigen::Vector2d> wander(point_count, Eigen::Vector2d::Zero());  // drift so far
  for (int frame = 0; frame < static_cast<int>(cameras.size()); ++frame) {
    const FrameRaycaster raycaster(scene, cameras[frame]);
    for (int p = 0; p < point_count; ++p) {
      Eigen::Vector2d pixel;
      if (!PointVisible(scene, raycaster, cameras[frame], p, &pixel)) {
        // One frame out of sight closes the track, so the observations of a track cover
        // consecutive frames.
        open[p] = -1;
        continue;
      }
      // An expired track is replaced in the same frame: a lifetime of 5 begun at frame 10 covers
      // frames 10 to 14, and a new track starts at 15.
      if (open[p] >= 0 && options.max_lifetime > 0 && remaining[p] <= 0) open[p] = -1;
      if (open[p] < 0) {
        open[p] = static_cast<int>(tracks.size());
        tracks.push_back(SyntheticTrack{p, false, {}});
        if (options.max_lifetime > 0) {
          const int low = std::max(1, options.min_lifetime);
          const int high = std::max(low, options.max_lifetime);
          remaining[p] = low + lifetimes.Index(high - low + 1);
        }
      }
      SyntheticObservation o;
      o.frame = frame;
      o.exact = pixel;
      const std::vector<SyntheticObservation>& earlier = tracks[open[p]].observations;
      if (earlier.empty()) {
        wander[p].setZero();
      } else if (options.drift_px > 0.0) {
        // Steps add up from frame to frame, so drift grows along a track, unlike the noise, which
        // is drawn afresh each time.
        wander[p] += options.drift_px * Eigen::Vector2d(drift.Normal(), drift.Normal());
      }
      // Lag holds the measurement back towards the track's first exact position: with a fraction
      // of 0.1, a point that has moved 20 px is placed 2 px short.
      const Eigen::Vector2d lagged =
          (earlier.empty() ? pixel
                           : pixel - options.lag_fraction * (pixel - earlier.front().exact)) +
          wander[p];
      const Eigen::Vector2d measured = ClampToImage(
          cameras[frame], lagged + options.noise_px * Eigen::Vector2d(noise.Normal(), noise.Normal()));
      o.x = measured.x();
      o.y = measured.y();
      tracks[open[p]].observations.push_back(o);
      --remaining[p];
    }
  }
  tracks.erase(std::remove_if(tracks.begin(), tracks.end(),
                              [&](const SyntheticTrack& t) {
                                return static_cast<int>(t.observations.size()) <
                                       std::max(1, options.min_length);
                              }),
               tracks.end());

  // Plant outliers in a random choice of round(fraction * count) tracks.
  const int count = static_cast<int>(tracks.size());
  // Halves round away from zero: a fraction of 0.25 of 10 tracks plants 3.
  const int planted = std::clamp(static_cast<int>(std::lround(options.outlier_fraction * count)), 0, count);
  std::vector<int> order(count);
  for (int i = 0; i < count; ++i) order[i] = i;
  // A full shuffle makes the first `planted` entries a random choice without repeats.
  for (int i = count - 1; i > 0; --i) std::swap(order[i], order[outliers.Index(i + 1)]);
  for (int i = 0; i < planted; ++i) {
    tracks[order[i]].outlier = true;
    Displace(cameras, options, &outliers, &tracks[order[i]]);
  }
  return tracks;
}

}  // namespace tirn::kit
