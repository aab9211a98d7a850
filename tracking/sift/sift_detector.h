// The SIFT detector: scale-space points, gradient images and descriptors, with the two-way worker
// threads of the gradient and descriptor stages.
#pragma once

#include <cstdint>
#include <vector>

#include "tracking/sift/sift_image.h"
#include "tracking/sift/sift_scale_space.h"
#include "tracking/sift/sift_settings.h"

namespace tirn {

// How the two halves of each stage run: on two worker threads (the detector's normal mode) or
// one after the other on the calling thread. Both give the same keys, byte for byte.
enum class SiftWorkers { kThreads, kInline };

}  // namespace tirn

// Builds the shared tables the detector reads when start-up has not (a test, a tool). Detection
// calls it itself; a caller that detects on several threads at once calls it first, on one thread.
void PrepareSiftDetectorTables();

// Keys of a single-channel (or 3-channel, converted to grey) image with intensities in 0..1:
// one record per point and orientation, by decreasing contrast. filterMode 1 builds the scale
// space with OpenCV's filter, any other value with the program's own. Its timing and diagnostic
// lines go through tirn::PrintText, so a caller on a worker thread can hold them back.
std::vector<SiftRawKeypoint> DetectSiftKeypoints(CSimpleImage<float> image, int32_t filterMode,
                                                 tirn::SiftWorkers workers = tirn::SiftWorkers::kThreads);

// A 2-value image of central differences (x, then y) of a 1-channel image; the one-pixel border
// is (0, 0).
void ComputeGradientImage(const CSimpleImage<float>& base, CSimpleImage<float>& gradient);
// Magnitude and direction (atan2(dy, dx), radians, +x towards +y) of rows [first, end).
void ComputeGradientMagnitude(const CSimpleImage<float>& gradient, CSimpleImage<float>& magnitude,
                              int32_t first_row, int32_t end_row);
void ComputeGradientOrientation(const CSimpleImage<float>& gradient,
                                CSimpleImage<float>& orientation, int32_t first_row,
                                int32_t end_row);
// Offered: the same over all rows into new 1-channel images.
void ComputeMagnitudeImage(const CSimpleImage<float>& gradient, CSimpleImage<float>& magnitude);
void ComputeOrientationImage(const CSimpleImage<float>& gradient, CSimpleImage<float>& orientation);

namespace SIMPLESIFT {

// Gradient magnitude and direction of rows [firstRow, endRow) of one octave.
struct CMultiGradient {
  const CSimpleImage<float>* gradient = nullptr;
  CSimpleImage<float>* magnitude = nullptr;
  CSimpleImage<float>* orientation = nullptr;
  int32_t firstRow = 0;
  int32_t endRow = 0;
  void operator()() const;
};

// Orientations and descriptors of points [first, end) into this worker's own output list.
struct CMultiGenerator {
  const std::vector<SiftDetectedPoint>* points = nullptr;
  const std::vector<CSimpleImage<float>>* magnitudes = nullptr;    // one per octave
  const std::vector<CSimpleImage<float>>* orientations = nullptr;  // one per octave
  std::vector<SiftRawKeypoint>* output = nullptr;
  int32_t first = 0;
  int32_t end = 0;
  void operator()() const;
};

}  // namespace SIMPLESIFT
