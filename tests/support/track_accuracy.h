// Accuracy of 2D feature tracks on a synthetic sequence: every observation compared with the true
// projection of the scene point under the track's first observation.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "support/pinhole_camera.h"
#include "support/scene_geometry.h"

namespace tirn::kit {

struct TrackedPosition {
  int frame = 0;  // index into the sequence's cameras
  double x = 0.0;
  double y = 0.0;
};
using TrackedFeature = std::vector<TrackedPosition>;  // by increasing frame

struct TrackAccuracy {
  int tracks = 0;           // tracks with at least two observations whose first one hits a surface
  int compared = 0;         // observations after the first that were compared
  int hidden = 0;           // observations of a point hidden or off the picture in that frame
  std::vector<double> errors_px;  // one per compared observation
  double median_px = 0.0;
  double p95_px = 0.0;
  double max_px = 0.0;
  // Signed position minus truth, per picture axis (x right, y down): a drift that leans one way
  // shows in these where the distances above only say how far.
  double median_dx_px = 0.0;
  double median_dy_px = 0.0;
  double mean_dx_px = 0.0;
  double mean_dy_px = 0.0;
};

// What each tracked position is compared with.
enum class TrackReference {
  // The scene point under the previous observation, projected into this frame: the error of one
  // tracking step, whatever the track did before.
  kPreviousObservation,
  // The scene point under the track's first observation: the drift accumulated along the track.
  kFirstObservation,
};

// Every observation after the first of each track is compared with the true projection of the
// reference point (cast onto the scene through the reference observation's camera). Observations
// whose point is hidden by a nearer surface, projects outside the picture, or whose reference
// position shows no surface are counted as hidden, not compared.
// With `track_max_px`, it receives each track's largest compared error, in the tracks' order (-1
// for a track with nothing compared).
TrackAccuracy MeasureTrackAccuracy(const Scene& scene, const std::vector<Camera>& cameras,
                                   const std::vector<TrackedFeature>& tracks,
                                   TrackReference reference,
                                   std::vector<double>* track_max_px = nullptr);

// Reads the tracks of a feature-track text file (the count, then per track its observation count,
// point flag and point, then frame, x and y of each observation). False, with `error` set and
// `tracks` unchanged, on a malformed file or a frame outside 0..frame_count-1.
bool ReadFeatureTrackFile(const std::filesystem::path& path, int frame_count,
                          std::vector<TrackedFeature>* tracks, std::string* error);

}  // namespace tirn::kit
