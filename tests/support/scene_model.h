// Fills a project model from a synthetic sequence and its tracks (frames, automatic features and
// tracks), keeps the truth aside, and scores a model's solve against it.
#pragma once

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "support/evaluation.h"
#include "support/scene_kit.h"
#include "support/scene_tracks.h"

class CameraMotion;

namespace tirn::kit {

struct ModelOptions {
  // true: every frame gets its true K, and the shared intrinsics those of frame 0;
  // false: the model's default intrinsics (focal 1.586 x width, centred principal point).
  bool true_intrinsics = true;
  bool true_poses = false;   // otherwise every pose stays the identity
  bool true_points = false;  // otherwise every track has no point (status -1)
  // Frames' picture file names are folder / camera name; empty keeps the bare names.
  std::filesystem::path picture_folder;
};

// What the model does not hold: the truth behind it. Tracks are named by their index in the
// model's track list (MatchSet::index).
struct ModelTruth {
  std::vector<Camera> cameras;              // per frame
  std::vector<Eigen::Vector3d> points;      // per scene point
  std::vector<int> track_points;            // per track: its scene point
  std::vector<bool> track_outliers;         // per track: planted gross outlier
  double scene_size = 1.0;
  bool rotation_only = false;
};

// Replaces the model's frames and automatic tracks. Each track becomes a SIFTMatchSet in the
// linker's lists (all and selected, state 0) whose observations name features appended to the
// frames' automatic arrays; consecutive features of a track are linked previous/next. The motion
// type follows the sequence (ROTATION_ONLY for a rotating camera). Manual tracks are untouched.
void PopulateModel(const SyntheticSequence& sequence, const std::vector<SyntheticTrack>& tracks,
                   const ModelOptions& options, CameraMotion* model, ModelTruth* truth);

// A hand-placed sequence of a camera turning about its centre: `frames` pictures of 640x360
// (frame0.png, ...) with the model's default intrinsics, and `tracks` tracks, track t observed in
// frame f at position(t, f) when that gives one (observations by increasing frame).
void PopulateModelFromPositions(
    int frames, int tracks,
    const std::function<std::optional<Eigen::Vector2d>(int track, int frame)>& position,
    CameraMotion* model);

// The model's cameras (effective K, pose) named by their pictures' file names.
std::vector<Camera> ModelCameras(const CameraMotion& model);

// Scores the model's cameras against the truth (all frames, or only `posed_frames` when given),
// with the reprojection RMSE over tracks that have a point and, when outliers were planted, the
// precision and recall of the tracks marked as outliers (status 3).
bool EvaluateModel(const CameraMotion& model, const ModelTruth& truth,
                   const std::vector<int>* posed_frames, CameraEvaluation* evaluation,
                   std::string* error);

}  // namespace tirn::kit
