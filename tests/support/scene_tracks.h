// Synthetic feature tracks: each scene point observed in the frames where it is visible, with
// limited track lifetimes, pixel noise and a fraction of gross-outlier tracks.
#pragma once

#include <Eigen/Core>
#include <cstdint>
#include <vector>

#include "support/pinhole_camera.h"
#include "support/scene_geometry.h"
#include "support/scene_raycast.h"

namespace tirn::kit {

// In front of the camera, inside the picture, on the facing side of its surface and not hidden
// by a nearer surface. `pixel` gets the exact projection.
bool PointVisible(const Scene& scene, const FrameRaycaster& raycaster, const Camera& camera,
                  int point, Eigen::Vector2d* pixel);

struct TrackOptions {
  double noise_px = 0.0;           // Gaussian deviation added to x and y
  // A tracker that leaves part of every frame's motion behind: each observation trails its true
  // position by this fraction of how far the point has moved in the picture since the track
  // began (0: none). Tracks that start on different frames then disagree with any one scene.
  double lag_fraction = 0.0;
  // A tracker that wanders off its point: each observation after a track's first moves by a
  // further Gaussian step of this deviation from where the one before it erred, so the error
  // grows along the track like the drift of a tracker on small, blurred pictures (0: none).
  double drift_px = 0.0;
  double outlier_fraction = 0.0;   // fraction of the tracks made gross outliers
  double outlier_min_px = 10.0;    // each outlier observation moves this far or farther ...
  double outlier_max_px = 40.0;    // ... up to this far, in a random direction
  int min_lifetime = 0;            // > 0: a track ends after a random number of frames in
  int max_lifetime = 0;            //      [min, max]; the point is picked up by a new track
  int min_length = 2;              // shorter tracks are dropped
  uint64_t seed = 1;
};

struct SyntheticObservation {
  int frame = 0;
  double x = 0.0;  // measured position (noise or outlier displacement included), in the picture
  double y = 0.0;
  Eigen::Vector2d exact = Eigen::Vector2d::Zero();  // projection of the true point
};

struct SyntheticTrack {
  int point = 0;         // index into Scene::points
  bool outlier = false;  // planted gross outlier
  std::vector<SyntheticObservation> observations;  // by increasing frame, no frame twice
};

// Tracks in order of their first frame, then of their point. A track covers consecutive frames
// only: a point that disappears and comes back gets a new track.
std::vector<SyntheticTrack> MakeTracks(const Scene& scene, const std::vector<Camera>& cameras,
                                       const TrackOptions& options);

}  // namespace tirn::kit
