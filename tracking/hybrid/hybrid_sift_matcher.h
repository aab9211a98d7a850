// The hybrid SIFT-KLT tracker: SIFT matching per frame pair, plus KLT tracking of the keys SIFT
// left unmatched, on the previous frame aligned to the current one by a homography.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "base/math_types.h"
#include "model/feature_match.h"
#include "model/match_set.h"
#include "tracking/klt/klt_context.h"
#include "tracking/match_records.h"
#include "tracking/matching/z_image.h"
#include "tracking/sift/sift_tracks.h"

class StructureMotion;
class VideoFrame;

// Keys made by KLT carry kltAge = their source key's age + 1 and kltMark -2; a detector key on
// which a KLT feature landed gets kltAge 0 and kltMark -1. A key is carried by KLT alone through
// at most six frames in a row.
class HybridSIFTMatcher : public FeatureMatch {
 public:
  HybridSIFTMatcher() = default;
  ~HybridSIFTMatcher() override = default;

  // The same as SIFTMatcher::SetParameters: the detector settings are shared.
  void SetParameters(int32_t quality, int32_t max_count, int32_t min_distance, int32_t filter);
  // The result of selecting the tracks by length at the end.
  bool TrackFeatures(StructureMotion* model, int32_t first, int32_t last) override;
  void SetFrameRange(int32_t first, int32_t last) {
    first_frame = first;
    last_frame = last;
  }

  static void AddKeysToFrame(VideoFrame& frame, const std::vector<SIFT::CKeypoint*>& keys);
  static void NumberTracks(StructureMotion* model);
  // As SIFTMatcher::LinkMatches; a linked feature of the current frame also records how its key
  // came about in its flag: -2 made by KLT, -1 a detector key that KLT found.
  static void LinkMatches(VideoFrame& previous, VideoFrame& current,
                          const std::vector<CMatch*>& matches);

  // The keys of at most `max_age` KLT generations, in order (not copied).
  static std::vector<SIFT::CKeypoint*> SelectKeysByGeneration(
      const std::vector<SIFT::CKeypoint*>& keys, int32_t max_age);
  // One KLT feature per key at its position, value 100, no prediction, identity warp.
  static KLTFeatureList* KeysToKLTFeatureList(const std::vector<SIFT::CKeypoint*>& keys);

  // The previous grey image warped into the current frame by the homography RANSAC fits to the
  // matches, its brightness scaled to the current image; the features move to their predicted
  // positions. Needs at least 4 matches (RANSAC throws InsufficientPointsException otherwise).
  std::vector<uint8_t> WarpPreviousByHomography(const std::vector<CMatch*>& matches,
                                                const std::vector<uint8_t>& previous,
                                                const std::vector<uint8_t>& current,
                                                KLTFeatureList* features) const;
  // Turns every KLT feature that was tracked into a match from its source key: to a detector key
  // of the current frame when it lands within 2 pixels of one of the three keys nearest to the
  // source in descriptor space, otherwise to a new key cloned from the source at the tracked
  // position. The matches are appended to `matches`.
  void AddKLTMatches(std::vector<CMatch*>& matches, const std::vector<SIFT::CKeypoint*>& current,
                     const std::vector<SIFT::CKeypoint*>& sources,
                     const KLTFeatureList* features) const;
  // The epipolar filter on coordinates divided by width + height; a rejected match whose key was
  // made by KLT deletes that key.
  std::vector<CMatch*> FilterMatchesByFundamentalScaled(const std::string& image_name,
                                                        const std::vector<CMatch*>& matches,
                                                        double distance, double confidence) const;
  // Moves every accepted KLT-made key into the frame's key list and adds its feature to the frame.
  static void AppendKLTKeysToFrame(VideoFrame& frame, const std::vector<CMatch*>& good,
                                   tirn::OwnedKeyList& keys);

  // Image size of the run (the model's), used by the warp, the mask and the scaled filter.
  void SetImageSize(int32_t width, int32_t height) {
    width_ = width;
    height_ = height;
  }

  int32_t first_frame = -1;  // range of the last run
  int32_t last_frame = -1;

 private:
  void MatchFramePair(StructureMotion* model, int32_t f, tirn::OwnedKeyList& previous_keys,
                      tirn::OwnedKeyList& current_keys, std::vector<uint8_t>& previous_grey,
                      std::vector<uint8_t>& current_grey);

  int32_t width_ = 0;
  int32_t height_ = 0;
};

// Every element of the square x - radius .. x + radius, y - radius .. y + radius, clipped to the
// image, becomes `value` (first channel).
void FillIntImageWindow(ZImage<int>& image, int32_t x, int32_t y, int32_t value, int32_t radius);

namespace tirn {

// The homography that RANSAC (4-point samples, 200 iterations, inliers within 6 pixels) fits to the
// matches, first key to second key; the second points of its inliers go to `inlier_targets`.
// Fewer than 4 matches throw InsufficientPointsException.
Mat3 FitMatchHomography(const std::vector<CMatch*>& matches, int32_t width, int32_t height,
                        std::vector<Vec2>* inlier_targets);
// Destination pixel (j, i) reads the source at H^-1 (j, i, 1) rounded (0.5 added, truncated toward
// zero); outside the source, or for a singular H, it stays 0.
std::vector<uint8_t> WarpGreyByHomography(const std::vector<uint8_t>& source, const Mat3& H,
                                          int32_t width, int32_t height);
// Every feature's position and prediction become H (x, y, 1) after the perspective division.
void PredictFeaturesByHomography(KLTFeatureList* features, const Mat3& H);
// Median ratio of the current to the warped brightness over 11 x 11 windows around the targets
// (windows that reach outside the image, or whose warped sum is 0, are skipped; a current sum of
// at most 1 gives the ratio 1). No window gives 1. Prints "colorScaleList size:%d\n".
double EstimateBrightnessGain(const std::vector<Vec2>& targets, const std::vector<uint8_t>& warped,
                              const std::vector<uint8_t>& current, int32_t width, int32_t height);
// v becomes trunc(v x gain + 0.5), at most 255.
void ApplyBrightnessGain(std::vector<uint8_t>& image, double gain);

}  // namespace tirn
