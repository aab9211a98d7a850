// Small projects for the similarity-map, block-search and track-matching tests: tracks placed by
// hand, and tracks of a rigid scene seen by a moving camera, each a piece of one scene point's
// life, with descriptors that tell the points apart.
#pragma once

#include <Eigen/Core>
#include <memory>
#include <utility>
#include <vector>

#include "model/camera_motion.h"
#include "support/quiet_output.h"

namespace tirn::test {

// Runs f with the standard output silenced (the operations print their progress lines) and
// returns its result; assertions outside stay visible.
template <typename F>
auto Quietly(F&& f) {
  QuietOutput quiet;
  return f();
}

// A track placed by hand: its frames, one position for all of them, and its descriptor (empty
// for a track without one).
struct HandTrack {
  HandTrack(std::vector<int> frames, std::vector<float> descriptor = {},
            Eigen::Vector2d position = Eigen::Vector2d(100.0, 100.0))
      : frames(std::move(frames)), descriptor(std::move(descriptor)), position(position) {}
  std::vector<int> frames;
  std::vector<float> descriptor;
  Eigen::Vector2d position;
};

// A 640 x 360 project of `frames` frames whose tracks (SIFT tracks, selected) are the hand tracks
// in order, each observation naming a feature of its frame.
std::unique_ptr<CameraMotion> MakeHandModel(int frames, const std::vector<HandTrack>& tracks);

// A descriptor of `length` values, all `value`, with `first` as its first value.
std::vector<float> FlatDescriptor(float first, float value = 0.0f, int length = 8);

// A piece of a scene point's life: the point is observed from frame `first` to frame `last`.
struct TrackPiece {
  int point = 0;
  int first = 0;
  int last = 0;
};

// A camera trucking sideways past a cloud of `points` scene points (about 4 to 9 units ahead),
// 640 x 360 pictures with a focal length of 500 pixels, one frame per 0.1 units of travel.
struct RigidScene {
  std::vector<Eigen::Vector3d> points;
  std::vector<Eigen::Matrix3d> rotations;
  std::vector<Eigen::Vector3d> translations;  // x ~ K (R X + t)
  Eigen::Matrix3d K;
  Eigen::Vector2d Project(int frame, int point) const;
};
RigidScene MakeRigidScene(int frames, int points, uint64_t seed);

// A project of the scene whose tracks are the pieces in order (list position = piece), each
// observed at its exact projection and carrying its point's descriptor with a little noise.
// `track_points` receives each track's point.
std::unique_ptr<CameraMotion> MakePieceModel(const RigidScene& scene,
                                             const std::vector<TrackPiece>& pieces,
                                             std::vector<int>* track_points = nullptr);

}  // namespace tirn::test
