// Shared helpers of the KLT tests: synthetic textures with known shifts and checks of the
// library's stderr reports.
#pragma once

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "tracking/klt/klt.h"

namespace klt_test {

// A smooth random texture: a sum of plane waves, band-limited so that bilinear interpolation and
// the trackers' linearisation see a well-behaved signal.
class WaveTexture {
 public:
  // `waves` plane waves with periods between min_period and max_period px in random directions,
  // their amplitudes adding up to about `amplitude` grey levels.
  explicit WaveTexture(unsigned seed, int waves = 24, double min_period = 10.0,
                       double max_period = 60.0, double amplitude = 90.0) {
    std::mt19937 rng(seed);
    std::uniform_real_distribution<double> unit(0.0, 1.0);
    for (int k = 0; k < waves; ++k) {
      const double angle = 2.0 * M_PI * unit(rng);
      const double period = min_period + (max_period - min_period) * unit(rng);
      waves_.push_back({std::cos(angle) / period, std::sin(angle) / period,
                        2.0 * M_PI * unit(rng), amplitude / waves * (0.5 + unit(rng))});
    }
  }

  double At(double x, double y) const {
    double v = 128.0;
    for (const Wave& w : waves_)
      v += w.amplitude * std::cos(2.0 * M_PI * (w.fx * x + w.fy * y) + w.phase);
    return v;
  }

  // The texture moved by (dx, dy): a point at p in the unshifted image sits at p + (dx, dy).
  std::vector<unsigned char> Render(int cols, int rows, double dx = 0.0, double dy = 0.0) const {
    std::vector<unsigned char> img(static_cast<size_t>(cols) * rows);
    for (int y = 0; y < rows; ++y)
      for (int x = 0; x < cols; ++x) {
        const double v = std::round(At(x - dx, y - dy));
        img[static_cast<size_t>(y) * cols + x] =
            static_cast<unsigned char>(std::min(255.0, std::max(0.0, v)));
      }
    return img;
  }

 private:
  struct Wave {
    double fx, fy, phase, amplitude;
  };
  std::vector<Wave> waves_;
};

// Strong texture with periods of 12 to 32 px: trackable almost everywhere with a 7 x 7 window.
inline WaveTexture RichTexture(unsigned seed) { return WaveTexture(seed, 32, 12.0, 32.0, 200.0); }

// Runs `action`, which must end in KLTFatalError with `message`: the exception carries the
// message and standard error shows exactly "KLT Error: <message>\n".
inline void ExpectKltError(const std::function<void()>& action, const std::string& message) {
  testing::internal::CaptureStderr();
  std::string what = "(no error)";
  try {
    action();
  } catch (const tirn::KltError& e) {
    what = e.what();
  }
  const std::string err = testing::internal::GetCapturedStderr();
  EXPECT_EQ(what, message);
  const std::string report = "KLT Error: " + message + "\n";
  EXPECT_TRUE(err.size() >= report.size() &&
              err.compare(err.size() - report.size(), report.size(), report) == 0)
      << "stderr was:\n" << err;
}

// Standard error written while running `action`.
inline std::string StderrOf(const std::function<void()>& action) {
  testing::internal::CaptureStderr();
  action();
  return testing::internal::GetCapturedStderr();
}

// Quiet progress messages for tests that do not check them.
class QuietKlt {
 public:
  QuietKlt() : saved_(kltVerbosity.load()) { SetKLTVerbosity(0); }
  ~QuietKlt() { SetKLTVerbosity(saved_); }

 private:
  int saved_;
};

inline tirn::KltImagePtr FloatImageFrom(const std::vector<float>& values, int cols, int rows) {
  tirn::KltImagePtr img(_KLTCreateFloatImage(cols, rows));
  std::copy(values.begin(), values.end(), img->data);
  return img;
}

}  // namespace klt_test
