// Whether the solved motion model explains the tracks.
#include "solve/motion_checks.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "estimation/feature_point.h"
#include "estimation/fundamental_ransac.h"
#include "estimation/homography.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "pose/track_noise.h"

namespace tirn {

namespace {

// A frame other than a key frame fits its tracks far worse than the key frames above this many
// times their RMSE or the tracks' noise floor, whichever is larger: over rendered shots every
// frame ends within about twice either, while a frame whose pose fell into another minimum ends
// at several times both even where that is below the resections' 3 px inlier distance.
constexpr double kMaxPosedFrameRmseOverKeys = 4.0;
// Below a twentieth of a pixel no frame is said to fit worse: key frames of noiseless tracks fit
// to rounding, and four times that would leave every other frame unposed.
constexpr double kMinPosedFrameRmseLimitPx = 0.05;
// The epipolar fit that measures how far the tracks of two key frames stray: a wide inlier
// distance, so that noisy tracks count in full.
constexpr double kEpipolarNoiseInlierPx = 10.0;
constexpr double kEpipolarNoiseConfidence = 0.99;

// A pair is explained by a homography when its features' median transfer distance is within
// this factor of their median epipolar distance plus kHomographySlackPx: without parallax both
// are the tracks' own scatter, with it the homography misses by the parallax.
constexpr double kHomographyOverEpipolar = 2.0;
constexpr double kHomographySlackPx = 0.25;
// Largest departure of a homography from a turn about the centre (see
// RotationHomographyResidual) that still counts as one: a camera moving 5% of the distance to a
// plane departs by about that much.
constexpr double kMaxRotationResidual = 0.01;
// Key frames further apart than neighbours are compared for parallax while they share at least
// this many features: enough for the homography and epipolar fits to say more than their noise.
constexpr size_t kMinWidePairShared = 40;
// Between key frames further apart the fits rest on fewer, noisier features: the homography must
// miss by this many times the usual allowance before their parallax overrules the neighbours'.
constexpr double kWidePairMargin = 3.0;

double Median(std::vector<double> values) {
  if (values.empty()) return 0.0;
  const auto middle = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), middle, values.end());
  return *middle;
}

// |M M^T - I| for M = K2^-1 H K1 scaled to determinant 1, K1 and K2 of focal lengths f1 and f2.
double OrthogonalityResidual(const Mat3& H, double f1, double f2, double cx, double cy) {
  Mat3 K1;
  K1 << f1, 0.0, cx, 0.0, f1, cy, 0.0, 0.0, 1.0;
  Mat3 K2_inverse;
  K2_inverse << 1.0 / f2, 0.0, -cx / f2, 0.0, 1.0 / f2, -cy / f2, 0.0, 0.0, 1.0;
  Mat3 M = K2_inverse * H * K1;
  const double det = M.determinant();
  if (!std::isfinite(det) || det == 0.0) return std::numeric_limits<double>::infinity();
  M /= std::cbrt(det);
  return (M * M.transpose() - Mat3::Identity()).norm();
}

}  // namespace

double KeyFramesRmsePx(const StructureMotion& model, const std::vector<int32_t>& frames) {
  double sum = 0.0;
  for (int32_t k : frames) {
    const double e = model.GetFrame(k)->ComputeReprojectionRMSE();
    sum += e * e;
  }
  return frames.empty() ? 0.0 : std::sqrt(sum / static_cast<double>(frames.size()));
}

double MedianReprojectionErrorPx(const StructureMotion& model, const std::vector<int32_t>& frames) {
  std::vector<double> errors;
  for (int32_t k : frames) {
    const VideoFrame* frame = model.GetFrame(k);
    for (const FeaturePoint& feature : frame->features) {
      if (feature.track && feature.track->HasPoint()) {
        errors.push_back(frame->ComputeReprojectionError(feature));
      }
    }
  }
  if (errors.empty()) return std::numeric_limits<double>::infinity();
  return Median(std::move(errors));
}

double EpipolarNoisePx(const StructureMotion& model, int32_t a, int32_t b) {
  std::vector<FeatureCorrespondence> pairs;
  model.GetCorrespondences(a, b, pairs);
  std::vector<Vec2> points1, points2;
  for (const FeatureCorrespondence& pair : pairs) {
    points1.emplace_back(pair.first->normalized_x, pair.first->normalized_y);
    points2.emplace_back(pair.second->normalized_x, pair.second->normalized_y);
  }
  const VideoFrame* frame = model.GetFrame(a);
  const double focal_px = std::fabs(frame->K(0, 0) * frame->focal_scale);
  const FundamentalRansacResult fit = FitFundamentalRansac(
      points1, points2, kEpipolarNoiseInlierPx / focal_px, kEpipolarNoiseConfidence);
  if (!fit.found) return 0.0;
  double sum = 0.0;
  int32_t count = 0;
  for (size_t i = 0; i < points1.size(); ++i) {
    if (!fit.inliers[i]) continue;
    sum += EpipolarRansacError(fit.F, points1[i], points2[i]);
    ++count;
  }
  return count > 0 ? std::sqrt(sum / count) * focal_px : 0.0;
}

double PosedFrameRmseLimitPx(const StructureMotion& model) {
  std::vector<int32_t> posed_keys;
  for (int32_t k : model.linked_key_frames) {
    const VideoFrame* frame = model.GetFrame(k);
    if (frame && frame->pose.allFinite() && std::isfinite(frame->ComputeReprojectionRMSE())) {
      posed_keys.push_back(k);
    }
  }
  if (posed_keys.empty()) return std::numeric_limits<double>::infinity();
  double allowed = KeyFramesRmsePx(model, posed_keys);
  const double floor = TrackNoiseFloorPx(model, model.linked_key_frames);
  if (std::isfinite(floor)) allowed = std::max(allowed, floor);
  return std::max(kMinPosedFrameRmseLimitPx, kMaxPosedFrameRmseOverKeys * allowed);
}

std::vector<int32_t> FramesPosedFarWorseThanKeys(const StructureMotion& model) {
  const double limit = PosedFrameRmseLimitPx(model);
  std::vector<int32_t> frames;
  if (!std::isfinite(limit)) return frames;
  const std::vector<int32_t>& keys = model.linked_key_frames;
  for (int32_t f = 0; f < model.GetFrameCount(); ++f) {
    if (std::find(keys.begin(), keys.end(), f) != keys.end()) continue;
    if (model.GetFrame(f)->ComputeReprojectionRMSE() > limit) frames.push_back(f);
  }
  return frames;
}

// The least of `cost` over log f from a fifth to twenty times `width`, by golden-section search:
// the residuals below are smooth and have one valley in each focal length.
template <class Cost>
double LeastOverFocal(double width, const Cost& cost) {
  double low = std::log(0.2 * width), high = std::log(20.0 * width);
  const double golden = 0.5 * (std::sqrt(5.0) - 1.0);
  double a = high - golden * (high - low), b = low + golden * (high - low);
  double fa = cost(std::exp(a));
  double fb = cost(std::exp(b));
  for (int i = 0; i < 60; ++i) {
    if (fa < fb) {
      high = b;
      b = a;
      fb = fa;
      a = high - golden * (high - low);
      fa = cost(std::exp(a));
    } else {
      low = a;
      a = b;
      fa = fb;
      b = low + golden * (high - low);
      fb = cost(std::exp(b));
    }
  }
  return std::min(fa, fb);
}

double RotationHomographyResidual(const Mat3& H, double cx, double cy, double width) {
  return LeastOverFocal(width,
                        [&](double f) { return OrthogonalityResidual(H, f, f, cx, cy); });
}

double ZoomRotationHomographyResidual(const Mat3& H, double cx, double cy, double width) {
  return LeastOverFocal(width, [&](double f1) {
    return LeastOverFocal(width,
                          [&](double f2) { return OrthogonalityResidual(H, f1, f2, cx, cy); });
  });
}

namespace {

// What one pair of key frames shows: parallax, a turn, a turn with a zoom, or too few shared
// features to tell.
enum class PairMotion { kTooFew, kParallax, kTurn, kTurnWithZoom };

// The homography of a pair's shared features, and whether it explains them: its median transfer
// distance within `margin` times the allowance of their epipolar scatter.
struct PairHomography {
  bool fitted = false;  // false with too few shared features to fit one
  bool explains = false;
  HomoTransform H;
  size_t shared = 0;  // the features it was fitted to
};

PairHomography FitKeyPairHomography(const StructureMotion& model, int32_t a, int32_t b,
                                    double margin) {
  PairHomography fit;
  std::vector<FeatureCorrespondence> pairs;
  model.GetCorrespondences(a, b, pairs);
  fit.fitted = FitPairHomography(&pairs, &fit.H);
  if (!fit.fitted) return fit;
  fit.shared = pairs.size();
  std::vector<double> transfer;
  for (const FeatureCorrespondence& pair : pairs) {
    transfer.push_back(TransferDistance(fit.H, pair.first->x, pair.first->y, pair.second->x,
                                        pair.second->y));
  }
  const double homography_px = Median(transfer);
  const double epipolar_px = EpipolarNoisePx(model, a, b);
  fit.explains =
      homography_px <= margin * (kHomographyOverEpipolar * epipolar_px + kHomographySlackPx);
  return fit;
}

// The departure of a pair's homography from a turn about the camera's centre, with a zoom or
// without (see ZoomRotationHomographyResidual).
double TurnResidual(const StructureMotion& model, int32_t a, const PairHomography& fit) {
  const VideoFrame* frame = model.GetFrame(a);
  return ZoomRotationHomographyResidual(fit.H, frame->K(0, 2), frame->K(1, 2), frame->width);
}

PairMotion JudgePair(const StructureMotion& model, int32_t a, int32_t b, size_t* shared) {
  const PairHomography fit = FitKeyPairHomography(model, a, b, 1.0);
  *shared = fit.shared;
  if (!fit.fitted) return PairMotion::kTooFew;
  if (!fit.explains) return PairMotion::kParallax;
  const VideoFrame* frame = model.GetFrame(a);
  const double cx = frame->K(0, 2), cy = frame->K(1, 2), width = frame->width;
  if (RotationHomographyResidual(fit.H, cx, cy, width) <= kMaxRotationResidual) return PairMotion::kTurn;
  if (ZoomRotationHomographyResidual(fit.H, cx, cy, width) <= kMaxRotationResidual) {
    return PairMotion::kTurnWithZoom;
  }
  return PairMotion::kParallax;
}

// The key frame furthest after keys[p], beyond the next one, that still shares kMinWidePairShared
// features with it; -1 when none does.
int32_t WidestPartner(const StructureMotion& model, const std::vector<int32_t>& keys, size_t p) {
  int32_t widest = -1;
  std::vector<FeatureCorrespondence> pairs;
  for (size_t q = p + 2; q < keys.size(); ++q) {
    pairs.clear();
    model.GetCorrespondences(keys[p], keys[q], pairs);
    if (pairs.size() < kMinWidePairShared) break;
    widest = keys[q];
  }
  return widest;
}

}  // namespace

// A frame faces away from its points when at least this share of them lies behind it. Beyond the
// plane at infinity a frame sees all of them there; points far off that a short baseline or a long
// lens leaves nearly open come out on either side, up to 70% of a long-lens pan's frame.
constexpr double kFacingAwayShare = 0.9;

DepthSigns CountObservationsBehind(const StructureMotion& model,
                                   const std::vector<int32_t>& frames) {
  DepthSigns signs;
  for (int32_t f : frames) {
    const VideoFrame* frame = model.GetFrame(f);
    if (!frame || !frame->pose.allFinite()) continue;
    int64_t behind = 0, observed = 0;
    for (const FeaturePoint& feature : frame->features) {
      if (!feature.track || !feature.track->HasPoint()) continue;
      ++observed;
      const double depth = frame->pose.row(2).dot(feature.track->GetPoint().homogeneous());
      behind += depth < 0.0;
      signs.in_front += depth > 0.0;
    }
    if (observed == 0) continue;
    signs.behind += behind;
    signs.observed += observed;
    ++signs.frames;
    signs.frames_facing_away +=
        static_cast<double>(behind) >= kFacingAwayShare * static_cast<double>(observed);
  }
  return signs;
}

KeyPairTurn KeyPairsOnlyTurn(const StructureMotion& model, const std::vector<int32_t>& keys) {
  if (keys.size() < 2) return KeyPairTurn::kNo;
  KeyPairTurn result = KeyPairTurn::kTurn;
  std::vector<double> neighbours_shared;
  for (size_t p = 0; p + 1 < keys.size(); ++p) {
    size_t shared = 0;
    const PairMotion motion = JudgePair(model, keys[p], keys[p + 1], &shared);
    if (motion == PairMotion::kTooFew || motion == PairMotion::kParallax) return KeyPairTurn::kNo;
    if (motion == PairMotion::kTurnWithZoom) result = KeyPairTurn::kTurnWithZoom;
    neighbours_shared.push_back(static_cast<double>(shared));
  }
  const double usual_shared = Median(neighbours_shared);
  // Neighbouring key frames of a push toward a shallow scene differ by little more than a scale,
  // which a zoom explains as well; the parallax shows between key frames further apart, as a
  // homography that misses, or that fits but is no turn. A homography fitted to fewer features
  // departs further from a turn by its noise alone, about as the square root of the count: the
  // turn's allowance, set for the neighbours' counts, widens so for a pair that shares fewer (a
  // pan's key frames far apart, sharing 49 features against the neighbours' 500, departed by 0.013
  // and were taken for a moving camera; a push's, sharing 733 against 830, depart as much).
  for (size_t p = 0; p + 2 < keys.size(); ++p) {
    const int32_t partner = WidestPartner(model, keys, p);
    if (partner < 0) continue;
    const PairHomography wide = FitKeyPairHomography(model, keys[p], partner, kWidePairMargin);
    if (!wide.fitted) continue;
    if (!wide.explains) return KeyPairTurn::kNo;
    const double allowance =
        kMaxRotationResidual * std::sqrt(std::max(1.0, usual_shared / static_cast<double>(wide.shared)));
    if (TurnResidual(model, keys[p], wide) > allowance) return KeyPairTurn::kNo;
  }
  return result;
}

}  // namespace tirn
