// The SIFT scale space: octaves of Gaussian levels and their differences, extremum candidates,
// their sub-pixel refinement and the distance filter.
#pragma once

#include <cstdint>
#include <vector>

#include "tracking/sift/sift_image.h"

// One octave: its unfiltered base (the input halved o times), 6 Gaussian levels and 5 differences.
struct SiftOctave {
  CSimpleImage<float> base;
  std::vector<CSimpleImage<float>> gaussians;
  std::vector<CSimpleImage<float>> dogs;  // dogs[i] = gaussians[i + 1] - gaussians[i]
};

// An extremum of the difference images and, once refined, its quadratic fit.
struct SiftPeakCandidate {
  int32_t column = 0;
  int32_t row = 0;
  int32_t level = 0;  // index of the difference image, 1..3
  float offsetX = 0.0f;
  float offsetY = 0.0f;
  float offsetScale = 0.0f;
  float value = 0.0f;  // interpolated difference value
};

// A point that passed every test, in its octave and (after scaling by 2^o) in the input image.
struct SiftDetectedPoint {
  float octaveX = 0.0f;
  float octaveY = 0.0f;
  int32_t octaveColumn = 0;
  int32_t octaveRow = 0;
  float octaveSigma = 0.0f;
  int32_t imageColumn = 0;
  int32_t imageRow = 0;
  float imageX = 0.0f;
  float imageY = 0.0f;
  float imageSigma = 0.0f;
  float contrast = 0.0f;
  int32_t octave = 0;
};

// filterMode 1 filters with OpenCV's separable filter, any other value with the program's own.
void FilterGaussian(CSimpleImage<float>& image, float sigma, int32_t filterMode);

// Builds the octaves of `image` (while both sides are at least 64, at most 10 octaves) and returns
// their points ordered by decreasing |contrast| (stable: equal magnitudes keep octave order). The
// images already in `octaves` are overwritten in their own storage where their sizes allow.
void DetectScaleSpaceKeypoints(std::vector<SiftOctave>& octaves,
                               std::vector<SiftDetectedPoint>& points,
                               const CSimpleImage<float>& image, int32_t filterMode);

// Levels 1..5 of an octave that holds level 0 only; prints "bad scale.\n" otherwise.
void BuildOctaveGaussians(SiftOctave& octave, int32_t filterMode);
// Offered: levels 0..5 filtered directly from the base.
void BuildOctaveGaussiansDirect(SiftOctave& octave, int32_t filterMode);
void BuildOctaveDoGs(SiftOctave& octave);

// Appends the extrema of difference level `level` (needs levels level-1 and level+1) whose
// magnitude exceeds `threshold`, row by row.
void FindLevelExtrema(const std::vector<CSimpleImage<float>>& dogs, int32_t level, float threshold,
                      std::vector<SiftPeakCandidate>& out);
// Candidates of levels 1, 2 and 3, in that order.
std::vector<SiftPeakCandidate> FindOctaveExtrema(const SiftOctave& octave, float threshold);

// True when the principal-curvature ratio at the integer position passes the edge test.
bool PassesEdgeTest(const CSimpleImage<float>& dog, int32_t x, int32_t y, float edge_ratio);

// Sub-pixel and sub-level fit of every candidate, rejection of unstable, duplicate, off-level and
// low-contrast ones. Survivors keep their order and carry their possibly moved positions.
std::vector<SiftPeakCandidate> RefineCandidates(const std::vector<CSimpleImage<float>>& dogs,
                                                const std::vector<SiftPeakCandidate>& candidates,
                                                float offset_limit, float edge_ratio);

// Solves A x = b with the adjugate over the determinant; false when |det| < 1e-9.
bool Solve3x3(const double A[3][3], const double b[3], double x[3]);

// Keeps the strongest points, at most `cap`, none within `radius` (a square) of a stronger one.
std::vector<SiftDetectedPoint> SelectByDistance(std::vector<SiftDetectedPoint> points,
                                                int32_t width, int32_t height, int32_t cap,
                                                int32_t radius);
