// Manual tracks of known 3D points.
#include "support/known_point_tracks.h"

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/video_frame.h"
#include "support/kit_random.h"
#include "support/scene_raycast.h"
#include "support/scene_tracks.h"

namespace tirn::kit {

std::vector<int> AddKnownPointTracks(const SyntheticSequence& sequence,
                                     const KnownPointOptions& options, CameraMotion* model) {
  const Scene& scene = sequence.scene;
  const int frames = static_cast<int>(sequence.cameras.size());
  const int point_count = static_cast<int>(scene.points.size());
  // Per point, its exact pixel in each frame that sees it.
  std::vector<std::vector<std::pair<int, Eigen::Vector2d>>> seen(point_count);
  for (int f = 0; f < frames; ++f) {
    const FrameRaycaster raycaster(scene, sequence.cameras[f]);
    for (int p = 0; p < point_count; ++p) {
      Eigen::Vector2d pixel;
      if (PointVisible(scene, raycaster, sequence.cameras[f], p, &pixel))
        seen[p].push_back({f, pixel});
    }
  }
  std::vector<int> candidates;
  for (int p = 0; p < point_count; ++p) {
    const int needed = options.every_frame ? frames : 1;
    if (static_cast<int>(seen[p].size()) >= needed) candidates.push_back(p);
  }
  std::vector<int> chosen;
  const int count = std::min<int>(options.count, static_cast<int>(candidates.size()));
  for (int i = 0; i < count; ++i)
    chosen.push_back(candidates[static_cast<size_t>(i) * candidates.size() / count]);

  KitRandom noise(MixBits(options.seed * 977 + 5));
  for (int p : chosen) {
    auto* track = new ManualMatchSet(model);
    track->index = static_cast<int32_t>(model->manual_tracks.size());
    track->state = 0;
    track->locked = 1;
    track->SetPoint(scene.points[static_cast<size_t>(p)].position, 2);
    for (const auto& [frame, pixel] : seen[p]) {
      const double x = pixel.x() + options.noise_px * noise.Normal();
      const double y = pixel.y() + options.noise_px * noise.Normal();
      track->AddObservation({frame, -1, static_cast<float>(x), static_cast<float>(y), 0});
    }
    model->manual_tracks.push_back(track);
  }
  model->RebuildManualFeatures();
  for (VideoFrame* frame : model->frames) frame->UpdateNormalizedCoordinates();
  return chosen;
}

}  // namespace tirn::kit
