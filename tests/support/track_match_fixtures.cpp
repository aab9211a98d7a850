// Hand-placed and rigid-scene projects for the track-merging tests.
#include "support/track_match_fixtures.h"

#include <Eigen/Geometry>

#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/kit_random.h"
#include "support/track_merge_kit.h"
#include "tracking/match_linker.h"

namespace tirn::test {

namespace {

std::unique_ptr<CameraMotion> EmptyModel(int frames) {
  // Tracks are selected again by length after a merge, which is the tracking subsystem's linker.
  InstallMatchLinkerFactory();
  auto model = std::make_unique<CameraMotion>();
  model->Initialize();
  model->CreateFrames(frames);
  model->image_width = 640;
  model->image_height = 360;
  model->first_frame = 0;
  model->last_frame = frames - 1;
  for (VideoFrame* frame : model->frames) {
    frame->width = 640;
    frame->height = 360;
  }
  return model;
}

SIFTMatchSet* AddTrack(CameraMotion& model) {
  auto* track = new SIFTMatchSet(&model);
  track->index = static_cast<int32_t>(model.linker->all_tracks.size());
  track->state = 0;
  model.linker->all_tracks.push_back(track);
  model.linker->selected_tracks.push_back(track);
  return track;
}

// Adds the track's feature in the frame, linked to `previous` (its feature in the frame before,
// or -1) as the tracker links consecutive features. Returns the new feature's index.
int32_t Observe(CameraMotion& model, SIFTMatchSet* track, int frame, const Eigen::Vector2d& at,
                int32_t previous = -1) {
  VideoFrame* f = model.frames[frame];
  const int32_t index = static_cast<int32_t>(f->features.size());
  FeaturePoint feature(at.x(), at.y());
  feature.track = track;
  if (previous >= 0) {
    feature.previous = previous;
    model.frames[frame - 1]->features[previous].next = index;
  }
  f->AddFeature(feature);
  track->AddFeatureObservation(*f, index);
  return index;
}

}  // namespace

std::unique_ptr<CameraMotion> MakeHandModel(int frames, const std::vector<HandTrack>& tracks) {
  std::unique_ptr<CameraMotion> model = EmptyModel(frames);
  for (const HandTrack& hand : tracks) {
    SIFTMatchSet* track = AddTrack(*model);
    for (int f : hand.frames) Observe(*model, track, f, hand.position);
    if (!hand.descriptor.empty()) {
      auto* key = new SIFT::CKeypoint();
      key->dimension = static_cast<int32_t>(hand.descriptor.size());
      key->descriptor = hand.descriptor;
      track->SetDescriptor(key);
    }
  }
  return model;
}

std::vector<float> FlatDescriptor(float first, float value, int length) {
  std::vector<float> d(static_cast<size_t>(length), value);
  d[0] = first;
  return d;
}

Eigen::Vector2d RigidScene::Project(int frame, int point) const {
  const Eigen::Vector3d x = K * (rotations[frame] * points[point] + translations[frame]);
  return x.head<2>() / x.z();
}

RigidScene MakeRigidScene(int frames, int points, uint64_t seed) {
  RigidScene scene;
  scene.K << 500.0, 0.0, 319.5, 0.0, 500.0, 179.5, 0.0, 0.0, 1.0;
  kit::KitRandom random(seed);
  for (int p = 0; p < points; ++p) {
    // Spread along the path so that each stretch of frames sees its own part of the cloud.
    const double travel = 0.1 * frames;
    scene.points.emplace_back(random.Uniform(-2.5, travel + 2.5), random.Uniform(-1.5, 1.5),
                              random.Uniform(4.0, 9.0));
  }
  for (int f = 0; f < frames; ++f) {
    // A slight turn as the camera moves keeps the epipolar geometry general.
    const double yaw = 0.004 * f;
    const Eigen::Matrix3d R = Eigen::AngleAxisd(yaw, Eigen::Vector3d::UnitY()).toRotationMatrix();
    const Eigen::Vector3d centre(0.1 * f, 0.02 * std::sin(0.3 * f), 0.0);
    scene.rotations.push_back(R);
    scene.translations.push_back(-R * centre);
  }
  return scene;
}

std::unique_ptr<CameraMotion> MakePieceModel(const RigidScene& scene,
                                             const std::vector<TrackPiece>& pieces,
                                             std::vector<int>* track_points) {
  const int frames = static_cast<int>(scene.rotations.size());
  std::unique_ptr<CameraMotion> model = EmptyModel(frames);
  std::vector<int> points;
  for (const TrackPiece& piece : pieces) {
    SIFTMatchSet* track = AddTrack(*model);
    int32_t previous = -1;
    for (int f = piece.first; f <= piece.last; ++f) {
      previous = Observe(*model, track, f, scene.Project(f, piece.point), previous);
    }
    points.push_back(piece.point);
  }
  kit::AttachPointDescriptors(model.get(), points, 0.01, 7);
  if (track_points) *track_points = points;
  return model;
}

}  // namespace tirn::test
