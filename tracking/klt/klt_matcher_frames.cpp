// The per-frame steps of the KLT sequence tracker: mask and epipolar filters, and writing the slots
// into the frames' automatic arrays with their links.
#include <vector>

#include "estimation/fundamental_ransac.h"
#include "model/match_set.h"
#include "model/object_masks.h"
#include "model/video_frame.h"
#include "tracking/klt/klt_matcher.h"

void KLTMatcher::FilterByMasks(int32_t frame, KLTFeatureList* list, bool keep_inside) {
  const std::vector<InteractionToolsNS::CObjectMask*>& masks = tirn::ObjectMaskManager().masks;
  if (masks.empty()) return;
  for (int32_t i = 0; i < list->nFeatures; ++i) {
    KLTFeature* f = list->features[i];
    if (f->val < 0) continue;
    const auto xi = static_cast<int32_t>(f->x + 0.5f);
    const auto yi = static_cast<int32_t>(f->y + 0.5f);
    bool keep = !keep_inside;
    for (const InteractionToolsNS::CObjectMask* mask : masks) {
      if (mask->ContainsAt(frame, xi, yi)) keep = keep_inside;
    }
    if (!keep) f->val = kltNotFound;
  }
}

KLTFeatureList* KLTMatcher::FeaturesFromFrame(const std::vector<FeaturePoint>& features) {
  KLTFeatureList* list = CreateKLTFeatureList(static_cast<int>(features.size()));
  for (int32_t i = 0; i < list->nFeatures; ++i) {
    KLTFeature* f = list->features[i];
    tirn::ResetKltFeature(f, 100);  // no patches, no prediction, identity warp
    f->x = static_cast<float>(features[i].x);
    f->y = static_cast<float>(features[i].y);
  }
  return list;
}

void RejectOutliersByFundamental(const VideoFrame& previous, KLTFeatureList* list,
                                 double distance, double confidence) {
  std::vector<int32_t> slots;
  std::vector<tirn::Vec2> before;
  std::vector<tirn::Vec2> after;
  for (int32_t i = 0; i < list->nFeatures; ++i) {
    const KLTFeature* f = list->features[i];
    if (f->val != kltTracked || i >= static_cast<int32_t>(previous.features.size())) continue;
    slots.push_back(i);
    before.emplace_back(previous.features[i].x, previous.features[i].y);
    after.emplace_back(f->x, f->y);
  }
  // Below eight pairs no fundamental matrix is determined, so its verdict must not reject anything.
  if (slots.size() < static_cast<size_t>(tirn::kMinFundamentalPairs)) return;
  const tirn::FundamentalRansacResult fit =
      tirn::FitFundamentalRansac(before, after, distance, confidence);
  if (!fit.found) return;
  for (size_t k = 0; k < slots.size(); ++k) {
    if (fit.inliers[k] != 1) list->features[slots[k]]->val = kltLargeResidue;
  }
}

namespace {

// Element i of the array becomes a fresh, unlinked feature at slot i's position.
void PlaceSlots(VideoFrame& frame, const KLTFeatureList& list) {
  frame.features.resize(static_cast<size_t>(list.nFeatures));
  for (int32_t i = 0; i < list.nFeatures; ++i)
    frame.features[i] = FeaturePoint(list.features[i]->x, list.features[i]->y);
}

}  // namespace

void StoreFeaturesInFrame(VideoFrame& frame, const KLTFeatureList& list) { PlaceSlots(frame, list); }

void LinkFeaturesToPrevious(VideoFrame& previous, VideoFrame& current, const KLTFeatureList& list) {
  PlaceSlots(current, list);
  const auto in_previous = static_cast<int32_t>(previous.features.size());
  for (int32_t i = 0; i < list.nFeatures; ++i) {
    const int32_t val = list.features[i]->val;
    if (val == kltTracked) {
      current.features[i].previous = i;
      if (i < in_previous) previous.features[i].next = i;
    } else if (val > 0) {
      // A slot refilled here starts a new feature; the old one ended in the previous frame.
      if (i < in_previous) previous.features[i].next = -1;
    }
  }
}

void LinkFeaturesAndExtendTracks(VideoFrame& previous, VideoFrame& current,
                                 const KLTFeatureList& list) {
  LinkFeaturesToPrevious(previous, current, list);
  const auto in_previous = static_cast<int32_t>(previous.features.size());
  for (int32_t i = 0; i < list.nFeatures && i < in_previous; ++i) {
    if (list.features[i]->val != kltTracked) continue;
    MatchSet* track = previous.features[i].track;
    if (!track) continue;  // nothing to extend: the feature stays linked only
    current.features[i].track = track;
    track->AddFeatureObservation(current, i);
  }
}
