// Manual tracks of known 3D points.
#include "support/known_point_tracks.h"

#include <algorithm>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/kit_random.h"
#include "support/scene_raycast.h"
#include "support/scene_tracks.h"

namespace tirn::kit {

// Gives a model manual tracks whose 3D points are known, and builds whole scenes around them.
// Scene points are tested for visibility in each camera, an evenly spaced subset of those that
// qualify is chosen, and their pixels, with noise added, become observations. MakeKnownPointScene
// makes the preset, fills the model and then adds these tracks; the sequence and truth it leaves
// in the scene serve the rotation helpers.
std::vector<int> AddKnownPointTracks(const SyntheticSequence& sequence,
                                     const KnownPointOptions& options, CameraMotion* model) {
  const Scene& scene = sequence.scene;
  const int frames = static_cast<int>(sequence.cameras.size());
  const int point_count = static_cast<int>(scene.points.size());
  // Per point, its exact pixel in each frame that sees it.
  std::vector<std::vector<std::pair<int, Eigen::Vector2d>>> seen(point_count);
  for (int f = 0; f < frames; ++f) {
    // Frames form the outer loop so that one raycaster serves all points of a frame; this also
    // leaves each point's sightings in frame order.
    const FrameRaycaster raycaster(scene, sequence.cameras[f]);
    for (int p = 0; p < point_count; ++p) {
      Eigen::Vector2d pixel;
      if (PointVisible(scene, raycaster, sequence.cameras[f], p, &pixel))
        seen[p].push_back({f, pixel});
    }
  }
  std::vector<int> candidates;
  for (int p = 0; p < point_count; ++p) {
    // A point gets at most one entry per frame, so as many entries as frames means that every
    // frame sees it.
    const int needed = options.every_frame ? frames : 1;
    if (static_cast<int>(seen[p].size()) >= needed) candidates.push_back(p);
  }
  std::vector<int> chosen;
  const int count = std::min<int>(options.count, static_cast<int>(candidates.size()));
  // Ten candidates and a count of 4 give positions 0, 2, 5 and 7. As count never exceeds the
  // candidates, no point is chosen twice.
  for (int i = 0; i < count; ++i)
    chosen.push_back(candidates[static_cast<size_t>(i) * candidates.size() / count]);

  KitRandom noise(MixBits(options.seed * 977 + 5));
  for (int p : chosen) {
    auto* track = new ManualMatchSet(model);
    // Read before the track is appended, so the index equals its position in manual_tracks.
    track->index = static_cast<int32_t>(model->manual_tracks.size());
    track->state = 0;
    track->locked = 1;
    track->SetPoint(scene.points[static_cast<size_t>(p)].position, 2);
    for (const auto& [frame, pixel] : seen[p]) {
      // Noise is drawn even when noise_px is 0, so for one seed and the same sightings the offsets
      // only scale with noise_px.
      const double x = pixel.x() + options.noise_px * noise.Normal();
      const double y = pixel.y() + options.noise_px * noise.Normal();
      track->AddObservation({frame, -1, static_cast<float>(x), static_cast<float>(y), 0});
    }
    model->manual_tracks.push_back(track);
  }
  // Rebuilding comes first so that the refresh below covers the new features.
  model->RebuildManualFeatures();
  for (VideoFrame* frame : model->frames) frame->UpdateNormalizedCoordinates();
  return chosen;
}

// Constructor and destructor are defined here because the header only declares CameraMotion, and
// unique_ptr needs the complete type to delete it.
KnownPointScene::KnownPointScene() : model(std::make_unique<CameraMotion>()) {}
KnownPointScene::~KnownPointScene() = default;

bool MakeKnownPointScene(const std::string& preset, int frames, const KnownPointOptions& known,
                         bool true_start, const TrackOptions* tracks, KnownPointScene* scene,
                         std::string* error) {
  PresetOptions preset_options;
  preset_options.frames = frames;
  if (!MakePreset(preset, preset_options, &scene->sequence, error)) return false;
  ModelOptions options;
  options.true_intrinsics = true_start;
  options.true_poses = true_start;
  const std::vector<SyntheticTrack> automatic =
      tracks ? MakeTracks(scene->sequence.scene, scene->sequence.cameras, *tracks)
             : std::vector<SyntheticTrack>{};
  PopulateModel(scene->sequence, automatic, options, scene->model.get(), &scene->truth);
  scene->points = AddKnownPointTracks(scene->sequence, known, scene->model.get());
  return true;
}

std::function<bool(StructureMotion*)> TrueRotationsAboutFirstFrame(const KnownPointScene& scene) {
  // Captures the scene by reference, so it must outlive the returned function.
  return [&scene](StructureMotion* model) {
    const SyntheticSequence& sequence = scene.sequence;
    const Eigen::Matrix3d r0 = sequence.cameras[0].R;
    const Eigen::Vector3d c0 = sequence.cameras[0].Centre();
    if (model->linker) {
      for (MatchSet* track : model->linker->all_tracks) {
        const int point = scene.truth.track_points[static_cast<size_t>(track->index)];
        // The point in frame 0's camera: (2, 1, 4) is stored as (0.5, 0.25, 1). Its depth must not
        // be 0.
        const Eigen::Vector3d ray = r0 * (scene.truth.points[static_cast<size_t>(point)] - c0);
        track->SetPoint(ray / ray.z(), 2);
      }
    }
    for (int32_t f = 0; f < model->GetFrameCount(); ++f) {
      VideoFrame* frame = model->GetFrame(f);
      const Eigen::Matrix3d r = sequence.cameras[static_cast<size_t>(f)].R * r0.transpose();
      frame->SetPose(r, Eigen::Vector3d::Zero());
      // With no translation, the inverse of the pose is just the transposed rotation.
      frame->SetInversePose(r.transpose(), Eigen::Vector3d::Zero());
    }
    return true;
  };
}

double WorstRotationErrorDeg(const CameraMotion& model, const SyntheticSequence& sequence) {
  double worst = 0.0;
  // The product is the identity when both rotations agree. Rotations are compared in the
  // sequence's own world, so poses relative to frame 0 match only if that frame's true rotation is
  // the identity. A model without frames gives 0.
  for (int32_t f = 0; f < model.GetFrameCount(); ++f)
    worst = std::max(worst, RotationAngleDeg(model.GetFrame(f)->GetRotation() *
                                             sequence.cameras[static_cast<size_t>(f)].R.transpose()));
  return worst;
}

}  // namespace tirn::kit
