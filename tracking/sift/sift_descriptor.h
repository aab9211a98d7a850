// SIFT orientation assignment and the 64-value descriptor (4 x 4 cells of 4 direction bins).
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "tracking/sift/sift_image.h"

namespace SIMPLESIFT {
struct CMultiGenerator;
}

using SiftDescriptor = std::array<float, 64>;

// Orientations of the point at (x, y) of its octave: the main peak of the smoothed 36-bin
// histogram of gradient directions and every other local peak of at least `ratio` x the main one,
// in increasing bin order, each interpolated by a parabola. A histogram that is flat around a
// peak has no defined orientation there: that peak gives no angle, so a point whose histogram is
// flat around its main peak gets an empty list. Throws std::runtime_error when an interpolated
// offset leaves [-0.5, 0.5].
std::vector<float> AssignOrientations(int32_t x, int32_t y, float sigma,
                                      const CSimpleImage<float>& magnitude,
                                      const CSimpleImage<float>& orientation, float ratio);

// Vertex of the parabola through three neighbouring bins. False (both outputs NaN) when the three
// lie on a line; throws std::runtime_error("InterpolateOrientation: off peak ]-0.5 ; 0.5[") when
// the vertex lies more than half a bin away from the centre bin.
bool InterpolateOrientation(float left, float centre, float right, float& offset, float& peak);

// The 36-bin histogram smoothing: four circular passes of the mean of each bin and its neighbours.
void SmoothOrientationHistogram(std::array<float, 36>& histogram);

// The descriptor of the point at (x, y) with the given orientation, `spacing` octave pixels per
// cell, normalised with `clamp` (not yet scaled by 255).
SiftDescriptor ComputeDescriptor(float x, float y, float angle, float spacing,
                                 const CSimpleImage<float>& orientation,
                                 const CSimpleImage<float>& magnitude, float clamp);

// Unit length, every value clamped, unit length again. A descriptor without any weight stays all
// zeros: it has no direction to normalise.
void NormalizeDescriptor(float* values, int32_t count, float clamp);

// Orientations and descriptors of the job's points [first, end) into the job's own output list.
// A point whose orientation cannot be determined (flat or off-peak histogram) is dropped.
void GenerateDescriptorRange(const SIMPLESIFT::CMultiGenerator& job);

// Offered helpers: one circular 1-2-1 pass, the histogram bin of a direction, the radius test,
// and one weighted addition into a descriptor.
void SmoothHistogram121(std::vector<float>& histogram);
int32_t OrientationBin(float direction);
bool WithinRadius(int32_t dx, int32_t dy, int32_t radius);
void AddToDescriptorBin(SiftDescriptor& values, int32_t cell_u, int32_t cell_v, int32_t bin,
                        float weight);
