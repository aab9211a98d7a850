// SIFT detection: pre-smoothing, scale space, gradients and descriptors on two worker threads.
#include "tracking/sift/sift_detector.h"

#include <chrono>
#include <cmath>
#include <exception>
#include <functional>
#include <thread>

#include "base/numeric_helpers.h"
#include "base/printed_text.h"
#include "tracking/sift/sift_descriptor.h"
#include "tracking/sift/sift_filter.h"

void ComputeGradientImage(const CSimpleImage<float>& base, CSimpleImage<float>& gradient) {
  gradient.Create(base.width, base.height, 2);
  if (base.channels != 1 || gradient.IsEmpty()) return;
  gradient.Clear();
  for (int32_t y = 1; y < base.height - 1; ++y) {
    const float* above = base.rowTable[y - 1];
    const float* row = base.rowTable[y];
    const float* below = base.rowTable[y + 1];
    float* out = gradient.rowTable[y];
    for (int32_t x = 1; x < base.width - 1; ++x) {
      out[2 * x] = row[x + 1] - row[x - 1];
      out[2 * x + 1] = below[x] - above[x];
    }
  }
}

void ComputeGradientMagnitude(const CSimpleImage<float>& gradient, CSimpleImage<float>& magnitude,
                              int32_t first_row, int32_t end_row) {
  if (gradient.channels != 2) return;
  for (int32_t y = first_row; y < end_row; ++y) {
    const float* g = gradient.rowTable[y];
    float* out = magnitude.rowTable[y];
    for (int32_t x = 0; x < gradient.width; ++x) {
      out[x] = std::sqrt(g[2 * x] * g[2 * x] + g[2 * x + 1] * g[2 * x + 1]);
    }
  }
}

void ComputeGradientOrientation(const CSimpleImage<float>& gradient,
                                CSimpleImage<float>& orientation, int32_t first_row,
                                int32_t end_row) {
  if (gradient.channels != 2) return;
  // The detector's own atan2 (tirn::Atan2Many), so these directions equal the detector's.
  std::vector<float> dx(static_cast<size_t>(gradient.width)), dy(dx.size());
  for (int32_t y = first_row; y < end_row; ++y) {
    const float* g = gradient.rowTable[y];
    for (int32_t x = 0; x < gradient.width; ++x) {
      dx[x] = g[2 * x];
      dy[x] = g[2 * x + 1];
    }
    tirn::Atan2Many(dy.data(), dx.data(), orientation.rowTable[y], gradient.width);
  }
}

void ComputeMagnitudeImage(const CSimpleImage<float>& gradient, CSimpleImage<float>& magnitude) {
  if (!magnitude.Create(gradient.width, gradient.height, 1)) return;
  ComputeGradientMagnitude(gradient, magnitude, 0, gradient.height);
}

void ComputeOrientationImage(const CSimpleImage<float>& gradient, CSimpleImage<float>& orientation) {
  if (!orientation.Create(gradient.width, gradient.height, 1)) return;
  ComputeGradientOrientation(gradient, orientation, 0, gradient.height);
}

namespace SIMPLESIFT {

void CMultiGradient::operator()() const {
  if (!gradient || !magnitude || !orientation) return;
  if (gradient->IsEmpty() || magnitude->IsEmpty() || orientation->IsEmpty()) return;
  ComputeGradientMagnitude(*gradient, *magnitude, firstRow, endRow);
  ComputeGradientOrientation(*gradient, *orientation, firstRow, endRow);
}

void CMultiGenerator::operator()() const { GenerateDescriptorRange(*this); }

}  // namespace SIMPLESIFT

namespace {

using Clock = std::chrono::steady_clock;

double SecondsSince(Clock::time_point start) {
  return std::chrono::duration<double>(Clock::now() - start).count();
}

// Runs the two halves of one stage, on two threads joined in order or inline one after the
// other. The halves write disjoint results, so both ways give the same output. An exception of a
// half is carried back to the calling thread instead of ending the process.
void RunHalves(const std::function<void()>& first, const std::function<void()>& second,
               tirn::SiftWorkers workers) {
  if (workers == tirn::SiftWorkers::kInline) {
    first();
    second();
    return;
  }
  std::exception_ptr errors[2];
  auto guarded = [](const std::function<void()>& work, std::exception_ptr& error) {
    try {
      work();
    } catch (...) {
      error = std::current_exception();
    }
  };
  std::thread t0(guarded, std::cref(first), std::ref(errors[0]));
  std::thread t1(guarded, std::cref(second), std::ref(errors[1]));
  t0.join();
  t1.join();
  for (const std::exception_ptr& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

// The images of one detection, kept per thread: the next picture of the same size is built in
// the same storage, without allocating, clearing or faulting in new pages.
struct DetectionImages {
  std::vector<SiftOctave> octaves;
  std::vector<CSimpleImage<float>> magnitudes;    // one per octave
  std::vector<CSimpleImage<float>> orientations;  // one per octave
};

DetectionImages& ThreadDetectionImages() {
  thread_local DetectionImages images;
  return images;
}

}  // namespace

void PrepareSiftDetectorTables() {
  // The descriptor weights come from the shared exponential table; start-up builds it, and a
  // caller outside the application (a test, a tool) gets it here, before any worker reads it.
  if (ExpLookupTable() == nullptr) BuildExpLookupTable();
}

std::vector<SiftRawKeypoint> DetectSiftKeypoints(CSimpleImage<float> image, int32_t filterMode,
                                                 tirn::SiftWorkers workers) {
  const CSiftFeaturePoint& cfg = SiftSettings();
  std::vector<SiftRawKeypoint> result;
  if (image.IsEmpty()) return result;
  PrepareSiftDetectorTables();

  image.ConvertToGray();
  if (cfg.presmoothsigma > 0.0f) SimpleImage::CGaussianConvolutorOpenCV(cfg.presmoothsigma).Convolve(image);

  Clock::time_point start = Clock::now();
  DetectionImages& images = ThreadDetectionImages();
  std::vector<SiftOctave>& octaves = images.octaves;
  std::vector<SiftDetectedPoint> points;
  DetectScaleSpaceKeypoints(octaves, points, image, filterMode);
  if (cfg.showtimings) {
    tirn::PrintText("detect time = %f, features.size = %d \n", SecondsSince(start),
                    static_cast<int>(points.size()));
  }

  start = Clock::now();
  std::vector<CSimpleImage<float>>& magnitudes = images.magnitudes;
  std::vector<CSimpleImage<float>>& orientations = images.orientations;
  magnitudes.resize(octaves.size());
  orientations.resize(octaves.size());
  for (size_t o = 0; o < octaves.size(); ++o) {
    const CSimpleImage<float>& base = octaves[o].base;
    magnitudes[o].Create(base.width, base.height, 1);
    orientations[o].Create(base.width, base.height, 1);
    const int32_t split[3] = {0, base.height / 2, base.height};
    // The central differences go straight to magnitude and direction, row by row, without the
    // two-channel gradient image in between.
    auto half = [&, o](int t) {
      return [&, o, t] {
        tirn::ComputeGradientPolar(base, magnitudes[o], orientations[o], split[t], split[t + 1]);
      };
    };
    RunHalves(half(0), half(1), workers);
  }

  const int32_t n = static_cast<int32_t>(points.size());
  const int32_t split[3] = {0, static_cast<int32_t>(n * 0.5), n};
  std::vector<SiftRawKeypoint> outputs[2];
  SIMPLESIFT::CMultiGenerator jobs[2];
  for (int t = 0; t < 2; ++t) {
    jobs[t] = {&points, &magnitudes, &orientations, &outputs[t], split[t], split[t + 1]};
  }
  RunHalves(jobs[0], jobs[1], workers);
  result = std::move(outputs[0]);
  result.insert(result.end(), std::make_move_iterator(outputs[1].begin()),
                std::make_move_iterator(outputs[1].end()));

  if (cfg.showtimings) {
    tirn::PrintText("generate time = %f\n", SecondsSince(start));
    tirn::PrintText("simple keypoints count = %d\n\n", static_cast<int>(result.size()));
  }
  return result;
}
