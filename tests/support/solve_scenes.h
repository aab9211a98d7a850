// Scenes for the single-frame solver steps: a cloud of free points that every frame of a short
// kit camera path sees whole, tracked by the kit with noise and planted outliers and loaded into a
// model; and the named kit presets loaded the same way.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/scene_kit.h"
#include "support/scene_model.h"
#include "support/scene_tracks.h"

class CameraMotion;
class MatchSet;

namespace tirn::kit {

struct PointCloudSpec {
  int points = 150;
  // Points are drawn in a box of this half size around the path's target and kept only when
  // every camera sees them inside its picture.
  Eigen::Vector3d half_size{2.5, 1.5, 2.5};
  PathSpec path;            // frames, sweep, ... (an orbit of 60 frames unless changed)
  Intrinsics intrinsics;    // 640 x 360, focal 560
  TrackOptions tracks;      // noise, outlier fraction, seed
};

// Every point becomes one track observed in every frame.
void MakePointCloudSequence(const PointCloudSpec& spec, SyntheticSequence* sequence,
                            std::vector<SyntheticTrack>* tracks);

// MakePointCloudSequence, then PopulateModel.
void LoadPointCloudScene(const PointCloudSpec& spec, const ModelOptions& options,
                         CameraMotion* model, ModelTruth* truth);

// The distance between a track's point and its true scene point over the scene size.
double PointErrorRelative(const MatchSet& track, const ModelTruth& truth);

}  // namespace tirn::kit
