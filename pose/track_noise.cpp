// The tracks' own scatter, from pairs of frames.
#include "pose/track_noise.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "estimation/feature_point.h"
#include "estimation/fundamental_ransac.h"
#include "estimation/homography.h"
#include "model/structure_motion.h"

namespace tirn {

namespace {

// The epipolar fit takes a wide inlier distance, so that noisy tracks count in full.
constexpr double kEpipolarInlierPx = 10.0;
constexpr double kEpipolarConfidence = 0.99;

// Under independent noise of sigma per coordinate, cameras that fit the tracks leave a
// reprojection RMSE of sqrt(2) sigma; the distances from the epipolar lines (one coordinate of two
// noisy points) have about the same RMS, a homography's transfer distances (two coordinates of two
// noisy points) twice the variance.
constexpr double kTransferToReprojection = 0.7071067811865476;

// The RMS of the values that lie within kCoreClip times the RMS of those kept, found by clipping
// again until nothing changes: the scatter of the bulk of the pairs, without the few that a
// tracker sets far off (features on occluding edges, repeated texture), which any solve marks as
// outliers and leaves out of its own RMSE.
constexpr double kCoreClip = 3.0;
constexpr int kCoreClipRounds = 20;

double CoreRms(const std::vector<double>& values) {
  double rms = std::numeric_limits<double>::infinity();
  for (int round = 0; round < kCoreClipRounds; ++round) {
    double sum = 0.0;
    size_t count = 0;
    for (double v : values) {
      if (v <= kCoreClip * rms) {
        sum += v * v;
        ++count;
      }
    }
    if (count == 0) return std::numeric_limits<double>::quiet_NaN();
    const double next = std::sqrt(sum / static_cast<double>(count));
    if (next == rms) break;
    rms = next;
  }
  return rms;
}

// RMS distance of the pairs that the best fundamental matrix keeps from their epipolar lines, in
// the pixels the tracker measured (so that the floor does not depend on any camera's intrinsics).
double EpipolarRmsPx(const std::vector<FeatureCorrespondence>& pairs) {
  std::vector<Vec2> points1, points2;
  for (const FeatureCorrespondence& pair : pairs) {
    points1.emplace_back(pair.first->x, pair.first->y);
    points2.emplace_back(pair.second->x, pair.second->y);
  }
  const FundamentalRansacResult fit =
      FitFundamentalRansac(points1, points2, kEpipolarInlierPx, kEpipolarConfidence);
  if (!fit.found) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> distances;
  for (size_t i = 0; i < points1.size(); ++i) {
    if (fit.inliers[i]) distances.push_back(std::sqrt(EpipolarRansacError(fit.F, points1[i], points2[i])));
  }
  return CoreRms(distances);
}

// RMS transfer distance of the pairs under their homography, fitted to all pairs, then again to
// those within 3.5 times the square root of the first fit's median distance.
double TransferRmsPx(std::vector<FeatureCorrespondence> pairs) {
  HomoTransform H;
  if (!FitPairHomography(&pairs, &H)) return std::numeric_limits<double>::quiet_NaN();
  std::vector<double> distances;
  for (const FeatureCorrespondence& pair : pairs) {
    distances.push_back(
        TransferDistance(H, pair.first->x, pair.first->y, pair.second->x, pair.second->y));
  }
  return CoreRms(distances);
}

}  // namespace

bool FitPairHomography(std::vector<FeatureCorrespondence>* pairs, HomoTransform* H) {
  if (pairs->size() < kMinNoisePairFeatures) return false;
  *H = EstimateHomographyFromMatches(*pairs);
  H->RemoveOutlierMatches(*pairs);
  if (pairs->size() < kMinNoisePairFeatures) return false;
  *H = EstimateHomographyFromMatches(*pairs);
  return true;
}

double PairTrackNoisePx(const StructureMotion& model, int32_t a, int32_t b) {
  std::vector<FeatureCorrespondence> pairs;
  model.GetCorrespondences(a, b, pairs);
  if (pairs.size() < kMinNoisePairFeatures) return std::numeric_limits<double>::quiet_NaN();
  const double epipolar = EpipolarRmsPx(pairs);
  const double transfer = kTransferToReprojection * TransferRmsPx(pairs);
  if (std::isnan(epipolar)) return transfer;
  if (std::isnan(transfer)) return epipolar;
  return std::min(epipolar, transfer);
}

double TrackNoiseFloorPx(const StructureMotion& model, const std::vector<int32_t>& keys) {
  std::vector<double> floors;
  for (size_t p = 0; p + 1 < keys.size(); ++p) {
    const double floor = PairTrackNoisePx(model, keys[p], keys[p + 1]);
    if (std::isfinite(floor)) floors.push_back(floor);
  }
  if (floors.empty()) return std::numeric_limits<double>::quiet_NaN();
  // The lower quartile: tracks that drift or lag behind the motion stray further the older they
  // are, which inflates the scatter of later pairs although it is no noise of the tracker's.
  // Interpolated between the two nearest pairs, so that a shot of three or four key frames is not
  // judged by its single quietest pair.
  std::sort(floors.begin(), floors.end());
  const double at = 0.25 * static_cast<double>(floors.size() - 1);
  const size_t below = static_cast<size_t>(at);
  const size_t above = std::min(below + 1, floors.size() - 1);
  const double share = at - static_cast<double>(below);
  return (1.0 - share) * floors[below] + share * floors[above];
}

}  // namespace tirn
