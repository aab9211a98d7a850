// SIFT orientation histograms, the rotated 4 x 4 x 4 descriptor and the per-thread point loop.
#include "tracking/sift/sift_descriptor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "base/numeric_helpers.h"
#include "tracking/sift/sift_descriptor_histogram.h"
#include "tracking/sift/sift_detector.h"
#include "tracking/sift/sift_settings.h"

namespace {

// Turns detected points into keypoints with a direction and a 64-value descriptor. For each point,
// the gradients around it vote into a 36-bin circular histogram, which is smoothed and searched
// for peaks; each peak angle then gets its own descriptor, accumulated in the turned window and
// normalised. Sampling uses the point's octave coordinates, while the stored keypoint carries its
// image coordinates. Results go only to the job's output list, and the reusable weight table is
// per thread.
constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
constexpr float kTenDegrees = 0.17453294f;
constexpr int32_t kBins = 36;

}  // namespace

// The direction must lie in [-pi, pi], since nothing wraps it here. Direction 0 gives 0.5 * 36 =
// bin 18; pi itself would give 36, one past the end, and is folded to bin 0, the same direction as
// -pi.
int32_t OrientationBin(float direction) {
  float t = direction + kPi;
  t = t / kTwoPi;
  t = t * static_cast<float>(kBins);
  int32_t bin = static_cast<int32_t>(t);
  if (bin == kBins) bin = 0;
  return bin;
}

bool WithinRadius(int32_t dx, int32_t dy, int32_t radius) {
  return dx * dx + dy * dy <= radius * radius;
}

void SmoothOrientationHistogram(std::array<float, 36>& h) {
  for (int pass = 0; pass < 4; ++pass) {
    // Each pass reads from a copy, otherwise a bin would average in a neighbour already smoothed.
    // A lone 9 becomes 3, 3, 3 after one pass, so the total is kept.
    const std::array<float, 36> before = h;
    for (int32_t i = 0; i < kBins; ++i) {
      const float prev = before[(i + kBins - 1) % kBins];
      const float next = before[(i + 1) % kBins];
      h[i] = (prev + before[i] + next) / 3.0f;
    }
  }
}

void SmoothHistogram121(std::vector<float>& h) {
  const size_t n = h.size();
  if (n == 0) return;
  const std::vector<float> before = h;
  for (size_t i = 0; i < n; ++i) {
    h[i] = 0.25f * before[(i + n - 1) % n] + 0.5f * before[i] + 0.25f * before[(i + 1) % n];
  }
}

bool InterpolateOrientation(float left, float centre, float right, float& offset, float& peak) {
  offset = std::numeric_limits<float>::quiet_NaN();
  peak = std::numeric_limits<float>::quiet_NaN();
  // d is half the second difference, negative at a peak and zero on a line. For 2, 4, 3 it is
  // -1.5, giving offset 0.167 towards the larger right neighbour and height about 4.04.
  const float d = (left + right - 2.0f * centre) / 2.0f;
  if (d == 0.0f) return false;
  const float e = ((left - centre) / d - 1.0f) / 2.0f;
  const float p = centre - d * e * e;
  const float limit = SiftSettings().scaleAdjustThresh;
  // A centre equal to its left neighbour gives exactly -0.5, which passes; the upper bound comes
  // from the settings. On a throw both outputs are still NaN.
  if (e < -0.5f || e > limit) {
    throw std::runtime_error("InterpolateOrientation: off peak ]-0.5 ; 0.5[");
  }
  offset = e;
  peak = p;
  return true;
}

std::vector<float> AssignOrientations(int32_t x, int32_t y, float sigma,
                                      const CSimpleImage<float>& magnitude,
                                      const CSimpleImage<float>& orientation, float ratio) {
  const float c = 3.0f * sigma;
  const int32_t radius = static_cast<int32_t>(1.5f * c + 0.5f);
  const float denominator = 2.0f * c * c;
  // One pixel is kept free at each border. If no sample remains, the histogram stays zero and the
  // flat-peak test yields an empty list.
  const int32_t x0 = std::max(x - radius, 1), x1 = std::min(x + radius, magnitude.width - 2);
  const int32_t y0 = std::max(y - radius, 1), y1 = std::min(y + radius, magnitude.height - 2);

  // The weight depends on the squared distance only: each distinct one is computed once.
  thread_local std::vector<float> weights;
  // -1 marks a weight not yet computed, which exp can never return. The table is refilled on each
  // call because the weights depend on sigma; the largest index is radius squared, hence the extra
  // element.
  weights.assign(static_cast<size_t>(radius * radius + 1), -1.0f);
  std::array<float, 36> h{};
  for (int32_t r = y0; r <= y1; ++r) {
    const float* magnitudes = magnitude.rowTable[r];
    const float* directions = orientation.rowTable[r];
    for (int32_t s = x0; s <= x1; ++s) {
      const int32_t d2 = (s - x) * (s - x) + (r - y) * (r - y);
      if (d2 > radius * radius) continue;
      float& w = weights[d2];
      if (w < 0.0f) w = std::exp(-static_cast<float>(d2) / denominator);
      h[OrientationBin(directions[s])] += magnitudes[s] * w;
    }
  }
  SmoothOrientationHistogram(h);

  int32_t m = 0;
  for (int32_t i = 1; i < kBins; ++i) {
    if (h[i] > h[m]) m = i;
  }
  auto left = [&](int32_t i) { return h[(i + kBins - 1) % kBins]; };
  auto right = [&](int32_t i) { return h[(i + 1) % kBins]; };

  float offset = 0.0f, peak = 0.0f;
  InterpolateOrientation(left(m), h[m], right(m), offset, peak);  // NaN peak keeps no other bin
  const float floor_value = ratio * peak;

  std::vector<float> angles;
  for (int32_t j = 0; j < kBins; ++j) {
    // The main bin is kept without the strict neighbour test, which it would fail when an adjacent
    // bin is equally high.
    const bool kept = j == m || (h[j] >= floor_value && h[j] > left(j) && h[j] > right(j));
    if (!kept) continue;
    float e = 0.0f, p = 0.0f;
    if (!InterpolateOrientation(left(j), h[j], right(j), e, p)) continue;  // flat: no direction
    float angle = (static_cast<float>(j) + e) * kTenDegrees - kPi;
    // Interpolation around bin 0 can step below -pi: offset -0.3 gives -183 degrees, which becomes
    // 177.
    if (angle < -kPi) {
      angle += kTwoPi;
    } else if (angle > kPi) {
      angle -= kTwoPi;
    }
    angles.push_back(angle);
  }
  return angles;
}

void AddToDescriptorBin(SiftDescriptor& values, int32_t cell_u, int32_t cell_v, int32_t bin,
                        float weight) {
  // Cell u varies slowest and the direction bin fastest: u 2, v 1, bin 3 is element 39. Indices
  // are not checked, so each must be 0 to 3.
  values[16 * cell_u + 4 * cell_v + bin] += weight;
}

SiftDescriptor ComputeDescriptor(float x, float y, float angle, float spacing,
                                 const CSimpleImage<float>& orientation,
                                 const CSimpleImage<float>& magnitude, float clamp) {
  // The histogram function adds to what it finds, so the values must start at zero.
  SiftDescriptor values{};
  tirn::AccumulateDescriptorHistogram(x, y, angle, spacing, orientation, magnitude, values.data());
  NormalizeDescriptor(values.data(), static_cast<int32_t>(values.size()), clamp);
  return values;
}

void NormalizeDescriptor(float* values, int32_t count, float clamp) {
  float sum = 0.0f;
  for (int32_t i = 0; i < count; ++i) sum += values[i] * values[i];
  // Written as a negation so that a NaN sum also returns, leaving the values as they were.
  if (!(sum > 0.0f)) return;  // no gradient anywhere: nothing to normalise
  const float inverse = 1.0f / std::sqrt(sum);
  for (int32_t i = 0; i < count; ++i) {
    values[i] *= inverse;
    // Clamping limits the influence of a few strong gradients, but the second scaling can lift
    // values above the clamp again: 3, 4 with clamp 0.2 becomes 0.2, 0.2 and ends as 0.707, 0.707.
    // The clamp must be positive, or the second sum could be zero.
    if (values[i] > clamp) values[i] = clamp;
  }
  float sum2 = 0.0f;
  for (int32_t i = 0; i < count; ++i) sum2 += values[i] * values[i];
  const float inverse2 = 1.0f / std::sqrt(sum2);
  for (int32_t i = 0; i < count; ++i) values[i] *= inverse2;
}

void GenerateDescriptorRange(const SIMPLESIFT::CMultiGenerator& job) {
  if (!job.points || !job.magnitudes || !job.orientations || !job.output) return;
  const std::vector<SiftDetectedPoint>& points = *job.points;
  // The range end is cut to the list length, but the octave of a point is used unchecked as an
  // index into both image lists.
  for (int32_t i = job.first; i < job.end && i < static_cast<int32_t>(points.size()); ++i) {
    const SiftDetectedPoint& p = points[i];
    const CSimpleImage<float>& M = (*job.magnitudes)[p.octave];
    const CSimpleImage<float>& O = (*job.orientations)[p.octave];
    std::vector<float> angles;
    try {
      angles = AssignOrientations(p.octaveColumn, p.octaveRow, p.octaveSigma, M, O, 0.8f);
    } catch (const std::exception&) {
      continue;  // an off-peak histogram: the point has no reliable orientation
    }
    // A point with several peaks yields several keypoints that differ only in orientation and
    // descriptor; an empty angle list adds none.
    for (float angle : angles) {
      SiftDescriptor values = ComputeDescriptor(p.octaveX, p.octaveY, angle,
                                                2.5f * p.octaveSigma, O, M, 0.2f);
      SiftRawKeypoint key;
      key.x = p.imageX;
      key.y = p.imageY;
      key.orientation = angle;
      key.scale = p.imageSigma;
      key.descriptor.resize(values.size());
      for (size_t k = 0; k < values.size(); ++k) key.descriptor[k] = values[k] * 255.0f;
      job.output->push_back(std::move(key));
    }
  }
}
