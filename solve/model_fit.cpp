// The key frames' fit of a camera model and its comparisons.
#include "solve/model_fit.h"

#include <algorithm>
#include <cmath>

#include "base/text_numbers.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"
#include "solve/motion_checks.h"

namespace tirn {

namespace {

// Every figure is a reprojection RMSE over the key frames, in pixels, judged against the tracks'
// noise floor (TrackNoiseFloorPx), which is about the same figure for cameras that fit the tracks
// exactly; so no threshold is in pixels and none depends on the picture size. An RMSE, not a
// median: a model that does not fit leaves most observations near the floor and a share of them
// far off (tracks that lag behind the motion: a median at the floor, an RMSE at twice it).

// A model fits the tracks when its error is at most this many times the floor. Noise alone leaves
// a solve below the floor (0.8 to 0.9 times it on rendered shots); tracks that lag behind the
// motion by a tenth leave one focal length at 2.5 times it, with cameras 5 degrees off; a focal
// length 10% off or a zoom solved with one focal length leave it at 3 to 30 times.
constexpr double kFitsNearFloor = 2.0;

// Another model fits clearly better than one it contains when it takes away, of the squared
// error, at least this many times the noise's square, and its error is below kClearlyBetterRatio
// of the other's. Noise alone lets a focal length per key frame take away a few thousandths of the
// floor's square; a zoom takes away many times it.
constexpr double kClearlyBetterExcess = 1.0;
constexpr double kClearlyBetterRatio = 0.7;
// The noise is the floor, or less where the wider model fits below it: a model that fits leaves
// about this share of the noise (0.8 to 0.9 on rendered shots), so the noise is no larger than its
// error over this. The floor reads small, clean pictures high: a walk zooming 35% in 672 px
// pictures fitted at 0.053 px with a focal length per frame, at 0.094 px with one, against a floor
// of 0.080 px, and one focal length came out 2.6 times the truth.
constexpr double kFitShareOfNoise = 0.8;

}  // namespace

std::vector<int32_t> PosedKeys(const StructureMotion& model) {
  std::vector<int32_t> keys;
  for (int32_t k : model.linked_key_frames) {
    const VideoFrame* frame = model.GetFrame(k);
    if (frame && frame->pose.allFinite() && std::isfinite(frame->ComputeReprojectionRMSE())) {
      keys.push_back(k);
    }
  }
  return keys;
}

ModelFit MeasureFit(const StructureMotion& model, const std::vector<int32_t>& keys) {
  ModelFit fit;
  fit.tried = true;
  if (keys.empty()) return fit;
  fit.rmse_px = KeyFramesRmsePx(model, keys);
  double shortest = std::numeric_limits<double>::infinity(), longest = 0.0;
  for (int32_t k : keys) {
    const VideoFrame* frame = model.GetFrame(k);
    const double focal = std::fabs(frame->focal_scale * frame->K(0, 0));
    shortest = std::min(shortest, focal);
    longest = std::max(longest, focal);
  }
  fit.focal_px = shortest;
  fit.largest_focal_px = longest;
  fit.focal_spread = model.solved_focal_spread;
  return fit;
}

bool Fits(const ModelFit& fit, double floor_px) {
  return fit.tried && fit.rmse_px <= kFitsNearFloor * floor_px;
}

bool ClearlyBetter(const ModelFit& wider, const ModelFit& narrower, double floor_px) {
  if (!wider.tried || !narrower.tried || !std::isfinite(wider.rmse_px)) return false;
  if (!std::isfinite(narrower.rmse_px)) return true;
  const double excess = narrower.rmse_px * narrower.rmse_px - wider.rmse_px * wider.rmse_px;
  const double noise_px = std::min(floor_px, wider.rmse_px / kFitShareOfNoise);
  return excess >= kClearlyBetterExcess * noise_px * noise_px &&
         wider.rmse_px < kClearlyBetterRatio * narrower.rmse_px;
}

std::string DescribeFocal(const ModelFit& fit) {
  if (fit.largest_focal_px > fit.focal_px * 1.0005) {
    return FormatC("%.1f to %.1f px", fit.focal_px, fit.largest_focal_px);
  }
  return FormatC("%.1f px", fit.focal_px);
}

std::string Describe(const char* name, const ModelFit& fit) {
  if (!fit.tried) return std::string(name) + ": not tried";
  if (!std::isfinite(fit.rmse_px)) return std::string(name) + ": no solution";
  return FormatC("%s: %.3f px at %s", name, fit.rmse_px, DescribeFocal(fit).c_str());
}

std::string DescribeRmse(double rmse_px) {
  return std::isfinite(rmse_px) ? FormatC("%.2f px", rmse_px) : std::string("no figure");
}

}  // namespace tirn
