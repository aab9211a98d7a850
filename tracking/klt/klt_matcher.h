// KLTMatcher: the default sequence tracker, KLT features followed from frame to frame and written
// into every frame's automatic feature array with links between slot i of consecutive frames.
#pragma once

#include <cstdint>
#include <vector>

#include "estimation/feature_point.h"
#include "model/feature_match.h"
#include "tracking/klt/klt_anchor.h"
#include "tracking/klt/klt_context.h"

class StructureMotion;
class VideoFrame;

class KLTMatcher : public FeatureMatch {
 public:
  // The tracking iteration of a feature stops once a step moves it less than this in both
  // directions (pixels).
  static constexpr float kTrackingMinDisplacementPx = 0.001f;

  KLTMatcher() = default;
  ~KLTMatcher() override = default;

  // Selects features in frame `first`, tracks them through `last`, holds each track at the window
  // where it began (ending it when the two part), drops those under the object masks or off the
  // epipolar geometry, refills lost slots, stores every frame's features and
  // finally links them into tracks and selects them by length. A stop request (the model no longer
  // busy) empties every frame. A picture that cannot be read, or differs in size from the first,
  // ends the run there, keeping the frames done. Returns false when the run did not reach `last`
  // or the KLT library failed (the frames are then emptied as by a stop).
  bool TrackFeatures(StructureMotion* model, int32_t first, int32_t last) override;

  // Carries the existing features of frame `first` (and their tracks) through the frames up to
  // `last`, without selecting new ones; lost features stay lost. Used to extend tracks through
  // inserted frames. False when a picture was unusable or the KLT library failed.
  bool TrackExistingFeatures(StructureMotion* model, int32_t first, int32_t last);

  // minimum eigenvalue = (100 - quality) * 200 / 100 + 50 in integers; the rest is stored as given.
  void SetParameters(int32_t quality, int32_t max_count, int32_t min_distance, bool filter);

  // Slots whose rounded position lies in no mask (keep_inside) or in some mask (!keep_inside)
  // become lost (val -1). Slots already lost are left alone; without masks nothing changes.
  static void FilterByMasks(int32_t frame, KLTFeatureList* list, bool keep_inside);
  // One slot per element of the array, val 100, identity warp, no prediction. Caller frees it.
  static KLTFeatureList* FeaturesFromFrame(const std::vector<FeaturePoint>& features);

  // No parameters until SetParameters (the tracking manager calls it at start-up).
  int32_t min_eigenvalue = 0;
  int32_t max_feature_count = 0;
  int32_t min_distance = 0;
  bool filter_enabled = false;  // "Enable Filter": kept for the settings, not consulted here
  // How new tracks are checked against the window where they began (TrackFeatures only).
  tirn::KltAnchorSettings anchor_settings;
};

// Epipolar outlier test of the slots tracked into the current frame (val 0) against their
// positions in the previous frame's automatic array: a robust fundamental-matrix fit with the
// given maximum epipolar distance (pixels) and confidence; slots it does not keep become val -5.
// With fewer than 8 tracked slots, or when no matrix is found, every slot is kept.
void RejectOutliersByFundamental(const VideoFrame& previous, KLTFeatureList* list,
                                 double distance, double confidence);
// The frame's automatic array becomes one unlinked element per slot, at the slot's position.
void StoreFeaturesInFrame(VideoFrame& frame, const KLTFeatureList& list);
// The current frame's array becomes one element per slot; tracked slots (val 0) are linked to
// element i of the previous frame, new slots (val > 0) are unlinked on both sides and lost slots
// keep no links.
void LinkFeaturesToPrevious(VideoFrame& previous, VideoFrame& current, const KLTFeatureList& list);
// As LinkFeaturesToPrevious; a tracked slot also joins its predecessor's track, which gains the
// observation. A predecessor without a track is only linked.
void LinkFeaturesAndExtendTracks(VideoFrame& previous, VideoFrame& current,
                                 const KLTFeatureList& list);
