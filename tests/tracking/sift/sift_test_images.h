// Synthetic grey images for the SIFT tests: blobs, seeded textures and settings guards.
#pragma once

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <random>
#include <vector>

#include "tracking/sift/sift_image.h"
#include "tracking/sift/sift_settings.h"

namespace sift_test {

// Starts a test from the detector's initial settings, whatever earlier tests (or a tracking
// manager they created) left, and restores the previous ones when it ends.
class SettingsGuard {
 public:
  SettingsGuard() : saved_(SiftSettings()) { SiftSettings() = CSiftFeaturePoint(); }
  ~SettingsGuard() { SiftSettings() = saved_; }

 private:
  CSiftFeaturePoint saved_;
};

inline CSimpleImage<float> Uniform(int w, int h, float value) {
  CSimpleImage<float> image;
  image.Create(w, h, 1);
  for (float& v : image.pixels) v = value;
  return image;
}

// Adds amplitude x exp(-((x - cx)^2 / sx^2 + (y - cy)^2 / sy^2) / 2).
inline void AddBlob(CSimpleImage<float>& image, double cx, double cy, double sx, double sy,
                    double amplitude) {
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) {
      const double u = (x - cx) / sx, v = (y - cy) / sy;
      image.rowTable[y][x] += static_cast<float>(amplitude * std::exp(-0.5 * (u * u + v * v)));
    }
  }
}

// A seeded random texture: many blobs of different sizes, brightness and elongation on grey.
inline CSimpleImage<float> Texture(int w, int h, uint32_t seed, int blobs_per_10k_px = 12) {
  CSimpleImage<float> image = Uniform(w, h, 0.5f);
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> px(0.0, w), py(0.0, h), size(1.5, 9.0), amp(-0.35, 0.35),
      stretch(0.6, 1.6);
  const int count = static_cast<int>(static_cast<int64_t>(w) * h * blobs_per_10k_px / 10000);
  for (int i = 0; i < count; ++i) {
    const double s = size(rng);
    const double cx = px(rng), cy = py(rng), k = stretch(rng), a = amp(rng);
    // Only the blob's own neighbourhood, so large textures stay quick to draw.
    const int r = static_cast<int>(4.0 * s * 1.6) + 1;
    for (int y = std::max(0, static_cast<int>(cy) - r); y < std::min(h, static_cast<int>(cy) + r); ++y) {
      for (int x = std::max(0, static_cast<int>(cx) - r); x < std::min(w, static_cast<int>(cx) + r); ++x) {
        const double u = (x - cx) / (s * k), v = (y - cy) / (s / k);
        image.rowTable[y][x] += static_cast<float>(a * std::exp(-0.5 * (u * u + v * v)));
      }
    }
  }
  return image;
}

// The image turned a quarter turn clockwise (x right, y down): pixel (x, y) moves to
// (h - 1 - y, x).
inline CSimpleImage<float> RotateQuarter(const CSimpleImage<float>& in) {
  CSimpleImage<float> out;
  out.Create(in.height, in.width, 1);
  for (int y = 0; y < in.height; ++y) {
    for (int x = 0; x < in.width; ++x) out.rowTable[x][in.height - 1 - y] = in.rowTable[y][x];
  }
  return out;
}

// Separable filtering by the taps in double precision, rows first, samples beyond an edge
// replaced by the edge sample: the reference for the detector's Gaussian.
inline CSimpleImage<float> DirectFilter(const CSimpleImage<float>& in,
                                        const std::vector<float>& taps) {
  const int n = static_cast<int>(taps.size()), half = n / 2;
  auto clampi = [](int v, int size) { return v < 0 ? 0 : (v >= size ? size - 1 : v); };
  std::vector<double> rows(static_cast<size_t>(in.width) * in.height);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      double s = 0;
      for (int k = 0; k < n; ++k) s += taps[k] * in.rowTable[y][clampi(x + k - half, in.width)];
      rows[static_cast<size_t>(y) * in.width + x] = s;
    }
  CSimpleImage<float> out;
  out.Create(in.width, in.height, 1);
  for (int y = 0; y < in.height; ++y)
    for (int x = 0; x < in.width; ++x) {
      double s = 0;
      for (int k = 0; k < n; ++k)
        s += taps[k] * rows[static_cast<size_t>(clampi(y + k - half, in.height)) * in.width + x];
      out.rowTable[y][x] = static_cast<float>(s);
    }
  return out;
}

inline FloatGrayImage ToFloatGray(const CSimpleImage<float>& image) {
  FloatGrayImage out;
  out.Create(image.height, image.width);
  for (int y = 0; y < image.height; ++y) {
    for (int x = 0; x < image.width; ++x) out.rowTable[y][x] = image.rowTable[y][x];
  }
  return out;
}

}  // namespace sift_test
