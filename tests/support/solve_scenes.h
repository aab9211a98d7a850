// Scenes for the single-frame solver steps: a cloud of free points that every frame of a short
// kit camera path sees whole, tracked by the kit with noise and planted outliers and loaded into a
// model; and the named kit presets loaded the same way.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "support/scene_kit.h"
#include "support/scene_model.h"
#include "support/scene_tracks.h"

class CameraMotion;
class MatchSet;
class VideoFrame;

namespace tirn::kit {

struct PointCloudSetup {
  int points = 150;
  // Points are drawn in a box of this half size around the path's target and kept only when
  // every camera sees them inside its picture.
  Eigen::Vector3d half_size{2.5, 1.5, 2.5};
  PathSpec path;            // frames, sweep, ... (an orbit of 60 frames unless changed)
  Intrinsics intrinsics;    // 640 x 360, focal 560
  TrackOptions tracks;      // noise, outlier fraction, seed
};

// `points` points seen by an orbit of `frames` frames over `sweep_deg`, tracked with the given
// noise and fraction of outlier tracks.
PointCloudSetup OrbitPointCloud(int points, int frames, double sweep_deg, double noise_px = 0.0,
                               double outliers = 0.0);

// Every point becomes one track observed in every frame.
void MakePointCloudSequence(const PointCloudSetup& setup, SyntheticSequence* sequence,
                            std::vector<SyntheticTrack>* tracks);

// MakePointCloudSequence, then PopulateModel.
void LoadPointCloudScene(const PointCloudSetup& setup, const ModelOptions& options,
                         CameraMotion* model, ModelTruth* truth);

// A new model holding a point cloud scene, with the truth beside it.
struct PointCloudModel {
  PointCloudModel(const PointCloudSetup& setup, const ModelOptions& options);
  ~PointCloudModel();

  VideoFrame* frame(int index) const;
  std::vector<MatchSet*>& tracks() const;  // the automatic tracks, in scene order

  std::unique_ptr<CameraMotion> model;
  ModelTruth truth;
};

// The distance between a track's point and its true scene point over the scene size.
double PointErrorRelative(const MatchSet& track, const ModelTruth& truth);

}  // namespace tirn::kit
