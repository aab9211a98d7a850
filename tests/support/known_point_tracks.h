// Manual tracks of known 3D points for in-memory models: chosen scene points, with their true
// positions as points the solve may rely on, observed in the frames that see them.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "support/scene_kit.h"
#include "support/scene_model.h"
#include "support/scene_tracks.h"

class CameraMotion;
class StructureMotion;

namespace tirn::kit {

struct KnownPointOptions {
  int count = 12;
  double noise_px = 0.0;     // Gaussian deviation added to x and y of every observation
  bool every_frame = true;   // choose only points that every frame sees
  uint64_t seed = 1;
};

// Appends `count` manual tracks to the model, one per chosen scene point, spread evenly over the
// candidates in scene order: each holds the true point with status 2 and its keep flag set, and
// is observed in every frame where the point is visible (in front, inside the picture, not
// hidden). The frames' manual feature arrays and normalised coordinates are rebuilt. Returns the
// scene point of each new track, in track order; fewer than `count` when fewer points qualify.
std::vector<int> AddKnownPointTracks(const SyntheticSequence& sequence,
                                     const KnownPointOptions& options, CameraMotion* model);

// A preset loaded into a model without automatic tracks, with known-point manual tracks.
struct KnownPointScene {
  KnownPointScene();
  ~KnownPointScene();
  SyntheticSequence sequence;
  ModelTruth truth;
  std::unique_ptr<CameraMotion> model;
  std::vector<int> points;  // the scene point of each manual track
};

// `frames` frames of the preset (0: its own count). With `true_start` every frame has its true
// pose and intrinsics; otherwise every pose is the identity and the intrinsics the model's
// defaults, as a solve finds them. With `tracks` the kit's automatic tracks (without a point)
// are loaded too. False with a message for an unknown preset.
bool MakeKnownPointScene(const std::string& preset, int frames, const KnownPointOptions& known,
                         bool true_start, const TrackOptions* tracks, KnownPointScene* scene,
                         std::string* error);

// Stands in for the rotating-camera solve with its exact result: every frame's pose becomes
// [R_f R_0^T | 0], its true rotation relative to frame 0, whose camera is the solve's world, and
// every automatic track gets status 2 and its true ray in that camera, R_0 (X - C) scaled to a
// third coordinate of 1.
std::function<bool(StructureMotion*)> TrueRotationsAboutFirstFrame(const KnownPointScene& scene);

// Largest angle between a frame's rotation and its true one, in degrees.
double WorstRotationErrorDeg(const CameraMotion& model, const SyntheticSequence& sequence);

}  // namespace tirn::kit
