// SIFT orientation histograms, the rotated 4 x 4 x 4 descriptor and the per-thread point loop.
#include "tracking/sift/sift_descriptor.h"

#include <algorithm>
#include <cmath>
#include <exception>
#include <limits>
#include <stdexcept>
#include <utility>

#include "base/numeric_helpers.h"
#include "tracking/sift/sift_detector.h"
#include "tracking/sift/sift_settings.h"

namespace {

constexpr float kPi = 3.14159265f;
constexpr float kTwoPi = 6.28318531f;
constexpr float kTenDegrees = 0.17453294f;
constexpr int32_t kBins = 36;

}  // namespace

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
  const float d = (left + right - 2.0f * centre) / 2.0f;
  if (d == 0.0f) return false;
  const float e = ((left - centre) / d - 1.0f) / 2.0f;
  const float p = centre - d * e * e;
  const float limit = SiftSettings().scaleAdjustThresh;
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
  const int32_t x0 = std::max(x - radius, 1), x1 = std::min(x + radius, magnitude.width - 2);
  const int32_t y0 = std::max(y - radius, 1), y1 = std::min(y + radius, magnitude.height - 2);

  // The weight depends on the squared distance only: each distinct one is computed once.
  thread_local std::vector<float> weights;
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
    const bool kept = j == m || (h[j] >= floor_value && h[j] > left(j) && h[j] > right(j));
    if (!kept) continue;
    float e = 0.0f, p = 0.0f;
    if (!InterpolateOrientation(left(j), h[j], right(j), e, p)) continue;  // flat: no direction
    float angle = (static_cast<float>(j) + e) * kTenDegrees - kPi;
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
  values[16 * cell_u + 4 * cell_v + bin] += weight;
}

namespace {

// The two cells a cell coordinate in (-1, 4) falls between and their linear weights; a cell
// outside 0..3 gets weight 0.
struct CellSplit {
  int32_t index[2] = {0, 0};
  float weight[2] = {0.0f, 0.0f};
};

[[gnu::always_inline]] inline CellSplit SplitCell(float t) {
  CellSplit split;
  // t lies in (-1, 4): where it is truncated it is not negative, so a conversion to int
  // truncates exactly as std::trunc (which is a library call on plain x86-64).
  if (t >= 0.0f) {
    const float lower = static_cast<float>(static_cast<int32_t>(t));
    split.index[0] = static_cast<int32_t>(lower);
    split.weight[0] = 1.0f - (t - lower);
  }
  if (t < 3.0f) {
    const float upper = static_cast<float>(static_cast<int32_t>(t + 1.0f));
    split.index[1] = static_cast<int32_t>(upper);
    split.weight[1] = 1.0f + (t - upper);
  }
  return split;
}

// Narrows [first, last] to the offsets j of one sample row that can pass the descriptor's window
// test |j c - i s| < 2.5 spacing and |j s + i c| < 2.5 spacing. The bounds are widened by a whole
// sample, far beyond any rounding of the test itself, which still decides every sample kept.
void NarrowToRotatedSquare(float i_s, float i_c, float s, float c, float spacing, int32_t& first,
                           int32_t& last) {
  const double half = 2.5 * static_cast<double>(spacing);
  auto narrow = [&](double slope, double offset) {  // |j slope + offset| < half
    if (std::fabs(slope) < 1e-3) return;
    double lo = (-half - offset) / slope, hi = (half - offset) / slope;
    if (lo > hi) std::swap(lo, hi);
    first = std::max(first, static_cast<int32_t>(std::floor(lo)) - 1);
    last = std::min(last, static_cast<int32_t>(std::ceil(hi)) + 1);
  };
  narrow(c, -static_cast<double>(i_s));
  narrow(s, static_cast<double>(i_c));
}

}  // namespace

SiftDescriptor ComputeDescriptor(float x, float y, float angle, float spacing,
                                 const CSimpleImage<float>& orientation,
                                 const CSimpleImage<float>& magnitude, float clamp) {
  SiftDescriptor values{};
  const int32_t radius = static_cast<int32_t>(std::sqrt(2.0) * 2.5 * spacing + 0.5);
  const float s = std::sin(-angle);
  const float c = std::cos(-angle);
  const int32_t width = orientation.width, height = orientation.height;

  for (int32_t i = -radius; i <= radius; ++i) {
    const float fi = static_cast<float>(i);
    const float fi_s = fi * s, fi_c = fi * c;
    const int32_t row = static_cast<int32_t>((y + fi) + 0.5);
    if (row < 1 || row >= height - 1) continue;
    const float* magnitudes = magnitude.rowTable[row];
    const float* directions = orientation.rowTable[row];
    int32_t j_first = -radius, j_last = radius;
    NarrowToRotatedSquare(fi_s, fi_c, s, c, spacing, j_first, j_last);
    for (int32_t j = j_first; j <= j_last; ++j) {
      const float fj = static_cast<float>(j);
      const float u = (fj * c - fi_s) / spacing;
      const float v = (fj * s + fi_c) / spacing;
      if (!(u > -2.5f && u < 2.5f && v > -2.5f && v < 2.5f)) continue;
      const int32_t column = static_cast<int32_t>((x + fj) + 0.5);
      if (column < 1 || column >= width - 1) continue;

      const float w = LookupExp((u * u + v * v) * 0.125f);
      const float m = magnitudes[column] * w;

      const CellSplit cu = SplitCell(u + 1.5f);
      const CellSplit cv = SplitCell(v + 1.5f);

      float t = directions[column] - angle;
      while (t <= -kPi) t += kTwoPi;
      while (t > kPi) t -= kTwoPi;
      float o = t * 4.0f / kTwoPi;
      if (o < 0.0f) o += 4.0f;
      const float o_floor = static_cast<float>(static_cast<int32_t>(o));  // o >= 0
      const int32_t bin_lo = static_cast<int32_t>(o_floor) % 4;
      const int32_t bins[2] = {bin_lo, (bin_lo + 1) % 4};
      const float bin_weight[2] = {1.0f - (o - o_floor), o - o_floor};

      for (int a = 0; a < 2; ++a) {
        if (cu.weight[a] == 0.0f) continue;
        for (int b = 0; b < 2; ++b) {
          if (cv.weight[b] == 0.0f) continue;
          for (int k = 0; k < 2; ++k) {
            if (bin_weight[k] == 0.0f) continue;
            AddToDescriptorBin(values, cu.index[a], cv.index[b], bins[k],
                               m * cu.weight[a] * cv.weight[b] * bin_weight[k]);
          }
        }
      }
    }
  }
  NormalizeDescriptor(values.data(), static_cast<int32_t>(values.size()), clamp);
  return values;
}

void NormalizeDescriptor(float* values, int32_t count, float clamp) {
  float sum = 0.0f;
  for (int32_t i = 0; i < count; ++i) sum += values[i] * values[i];
  if (!(sum > 0.0f)) return;  // no gradient anywhere: nothing to normalise
  const float inverse = 1.0f / std::sqrt(sum);
  for (int32_t i = 0; i < count; ++i) {
    values[i] *= inverse;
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
