// The trail of a tracked feature through neighbouring frames.
#include "model/track_trail.h"

#include <deque>

#include "model/video_frame.h"

namespace {

// One end of the trail walk: the frame and feature it has reached and whether it may go on.
struct TrailCursor {
  int32_t frame;
  const FeaturePoint* feature;
  bool alive = true;
};

// Moves the cursor one frame in `direction` when the link exists, the frame lies within
// [low, high] and the linked feature links back; otherwise the cursor stops for good.
const FeaturePoint* StepTrail(const std::vector<VideoFrame*>& frames, TrailCursor& cursor,
                              int32_t direction, int32_t low, int32_t high) {
  if (!cursor.alive) return nullptr;
  const int32_t link = direction < 0 ? cursor.feature->previous : cursor.feature->next;
  const int32_t target = cursor.frame + direction;
  const VideoFrame* frame = target >= low && target <= high ? frames[target] : nullptr;
  const FeaturePoint* linked = nullptr;
  if (frame && link >= 0 && link < static_cast<int32_t>(frame->features.size())) {
    linked = &frame->features[link];
    if ((direction < 0 ? linked->next : linked->previous) < 0) linked = nullptr;
  }
  if (!linked) {
    cursor.alive = false;
    return nullptr;
  }
  cursor.frame = target;
  cursor.feature = linked;
  return linked;
}

}  // namespace

std::vector<tirn::Vec2> BuildTrackTrail(const std::vector<VideoFrame*>& frames, int32_t frame_index,
                                        int32_t feature_index, double scale) {
  const int32_t count = static_cast<int32_t>(frames.size());
  if (frame_index < 0 || frame_index >= count || !frames[frame_index]) return {};
  const std::vector<FeaturePoint>& features = frames[frame_index]->features;
  if (feature_index < 0 || feature_index >= static_cast<int32_t>(features.size())) return {};
  const FeaturePoint& start = features[feature_index];
  if (start.previous < 0) return {};

  const int32_t low = 1;
  const int32_t high = count - 2;
  std::deque<tirn::Vec2> trail;
  auto position = [&](int32_t frame, const FeaturePoint& f) {
    return tirn::Vec2(scale * f.x, scale * (frames[frame]->height - 1 - f.y));
  };
  TrailCursor back{frame_index, &start};
  TrailCursor forward{frame_index, &start};
  if (const FeaturePoint* f = StepTrail(frames, back, -1, low, high)) trail.push_front(position(back.frame, *f));
  if (const FeaturePoint* f = StepTrail(frames, forward, +1, low, high)) trail.push_back(position(forward.frame, *f));
  int32_t steps = 0;
  while (steps < 10 && (back.alive || forward.alive)) {
    if (const FeaturePoint* f = StepTrail(frames, back, -1, low, high)) {
      trail.push_front(position(back.frame, *f));
      ++steps;
    }
    if (steps >= 10) break;
    if (const FeaturePoint* f = StepTrail(frames, forward, +1, low, high)) {
      trail.push_back(position(forward.frame, *f));
      ++steps;
    }
  }
  return {trail.begin(), trail.end()};
}
