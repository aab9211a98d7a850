// Points the key frames place without parallax.
#include "solve/point_parallax.h"

#include <algorithm>
#include <cmath>
#include <numbers>
#include <unordered_map>

#include "base/math_types.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"

namespace tirn {

// Gathers the camera centres per track first, then tests each track by the widest angle between
// two of its rays. One pair of rays more than 0.1 degrees apart is enough to leave a track out of
// the result.
std::unordered_set<const MatchSet*> TracksWithoutParallax(const StructureMotion& model,
                                                          const std::vector<int32_t>& keys) {
  // The centres of the key frames that see each track.
  std::unordered_map<const MatchSet*, std::vector<Vec3>> seen_from;
  for (const int32_t k : keys) {
    const VideoFrame& frame = *model.GetFrame(k);
    if (!frame.pose.allFinite()) continue;
    const Mat3 r = frame.pose.topLeftCorner<3, 3>();
    // A pose maps x to R x + t, so the centre, the point it sends to zero, is -R^T t.
    const Vec3 centre = -r.transpose() * frame.pose.topRightCorner<3, 1>();
    for (const FeaturePoint& feature : frame.features) {
      const MatchSet* track = feature.track;
      if (track != nullptr && track->HasPoint() && track->locked == 0) {
        seen_from[track].push_back(centre);
      }
    }
  }
  // The cosine falls as the angle grows, so the widest angle is the smallest cosine, and 0.1
  // degrees becomes a lower bound of about 0.9999985.
  const double least_cos = std::cos(kLeastPosingParallaxDeg * std::numbers::pi / 180.0);
  std::unordered_set<const MatchSet*> flat;
  for (const auto& [track, centres] : seen_from) {
    // A single centre gives no pair of rays to compare.
    if (centres.size() < 2) continue;
    const Vec3 point = track->GetPoint();
    double smallest_cos = 1.0;
    for (size_t a = 0; a < centres.size(); ++a) {
      const Vec3 ray_a = (point - centres[a]).normalized();
      for (size_t b = a + 1; b < centres.size(); ++b) {
        smallest_cos = std::min(smallest_cos, ray_a.dot((point - centres[b]).normalized()));
      }
    }
    if (std::isfinite(smallest_cos) && smallest_cos >= least_cos) flat.insert(track);
  }
  return flat;
}

}  // namespace tirn
