// Track growth from linked features and the robust mean descriptor of a finished track.
#include "tracking/sift/sift_tracks.h"

#include <cmath>
#include <cstdio>

#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "tracking/match_records.h"

namespace {

// Keys identical to the track's last stored key are not stored again.
constexpr float kSameKeyDistance = 1e-10f;

// A key list shorter than the feature array yields null for the rest: those features still join
// tracks but store no key.
SIFT::CKeypoint* KeyAt(const std::vector<SIFT::CKeypoint*>& keys, size_t i) {
  return i < keys.size() ? keys[i] : nullptr;
}

}  // namespace

void ExtendTracksWithFrame(StructureMotion* model, VideoFrame& frame,
                           const std::vector<SIFT::CKeypoint*>& keys) {
  VideoFrame* previous = model->GetFrame(frame.frame_number - 1);
  for (size_t i = 0; i < frame.features.size(); ++i) {
    FeaturePoint& feature = frame.features[i];
    // Reset first, so that each early continue below leaves the feature without a track.
    feature.track = nullptr;
    SIFT::CKeypoint* key = KeyAt(keys, i);
    // -1 means no link. A feature with neither link gets no track at all.
    if (feature.previous == -1) {
      if (feature.next == -1) continue;
      auto* track = new SIFTMatchSet(model);
      track->AddFeatureObservation(frame, static_cast<int32_t>(i));
      if (key) track->keypoints.push_back(key->Clone());
      feature.track = track;
      model->linker->all_tracks.push_back(track);
      continue;
    }
    // The predecessor's track was set when its own frame was handled, so frames must be passed in
    // ascending order.
    if (!previous || feature.previous >= static_cast<int32_t>(previous->features.size())) continue;
    auto* track = dynamic_cast<SIFTMatchSet*>(previous->features[feature.previous].track);
    // Without a track of this type on the predecessor the chain is not restarted here, and the
    // features that follow it stay trackless too.
    if (!track) continue;
    track->AddFeatureObservation(frame, static_cast<int32_t>(i));
    feature.track = track;
    if (!key) continue;
    // The empty test must come first, as back() needs an element. Only the last stored key is
    // compared: keys A, A, B, A are stored as A, B, A.
    if (track->keypoints.empty() ||
        KeypointDistanceSquared(*track->keypoints.back(), *key) > kSameKeyDistance) {
      track->keypoints.push_back(key->Clone());
    }
  }
}

namespace {

// Per descriptor position: the mean of the values within three mean absolute deviations of the
// mean, so a key that was badly matched somewhere along the track does not pull the average.
SIFT::CKeypoint* RobustMeanKey(const std::vector<SIFT::CKeypoint*>& keys) {
  // The clone supplies everything but the averaged values, so the result keeps the first key's
  // other fields and length. The list must not be empty.
  SIFT::CKeypoint* holder = keys.front()->Clone();
  const float m = static_cast<float>(keys.size());
  for (int32_t j = 0; j < holder->GetDimensionCount(); ++j) {
    if (static_cast<size_t>(j) >= holder->descriptor.size()) break;
    float sum = 0.0f;
    for (const SIFT::CKeypoint* k : keys) {
      if (static_cast<size_t>(j) < k->descriptor.size()) sum += k->descriptor[j];
    }
    const float h = sum / m;
    float deviation = 0.0f;
    for (const SIFT::CKeypoint* k : keys) {
      if (static_cast<size_t>(j) < k->descriptor.size()) deviation += std::fabs(k->descriptor[j] - h);
    }
    const float s = deviation / m;
    float kept_sum = 0.0f;
    int32_t kept = 0;
    for (const SIFT::CKeypoint* k : keys) {
      if (static_cast<size_t>(j) >= k->descriptor.size()) continue;
      // Nine values of 0 and one of 10 give h = 1 and s = 1.8; the 10 lies 9 away, beyond 5.4, and
      // is dropped, leaving 0. Equality must pass, or identical values with s = 0 would all be
      // dropped.
      if (std::fabs(k->descriptor[j] - h) <= 3.0f * s) {
        kept_sum += k->descriptor[j];
        ++kept;
      }
    }
    // The plain mean stands in when no value passed, which also avoids dividing by zero.
    holder->descriptor[j] = kept > 0 ? kept_sum / static_cast<float>(kept) : h;
  }
  return holder;
}

}  // namespace

void FinishEndingTrackDescriptors(VideoFrame& frame) {
  for (FeaturePoint& feature : frame.features) {
    if (feature.next != -1 || feature.track == nullptr) continue;
    auto* track = dynamic_cast<SIFTMatchSet*>(feature.track);
    if (!track) continue;
    std::vector<SIFT::CKeypoint*>& keys = track->keypoints;
    if (keys.size() >= 2) {
      SIFT::CKeypoint* holder = RobustMeanKey(keys);
      // The mean is a separate clone, so its source keys can be deleted once it is made.
      for (SIFT::CKeypoint* k : keys) delete k;
      keys.clear();
      track->SetDescriptor(holder);
    } else if (track->GetObservationCount() == 1) {
      for (SIFT::CKeypoint* k : keys) delete k;
      keys.clear();
      // A track seen in a single frame gets no descriptor, even if it holds a key.
      std::printf("error");
    } else if (keys.size() == 1) {
      // The key itself is handed over, not a copy, so the list is emptied without deleting it.
      track->SetDescriptor(keys.front());
      keys.clear();
    }
  }
}
