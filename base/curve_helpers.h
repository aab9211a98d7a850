// Curve helpers: a cubic polynomial, natural cubic splines with their integral, and the trail of
// a tracked feature through neighbouring frames.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"

class VideoFrame;

// a + b t + c t^2 + d t^3 by Horner's rule.
double EvaluateCubic(double a, double b, double c, double d, double t);

// Interpolates the knots (x ascending, n of them) with the C2 cubic spline whose second derivative
// is zero at both ends, evaluates it at the m query points into yq (outside the knots the end
// pieces are extended) and returns its integral from the first to the last knot. With fewer than
// two knots the spline is the constant y[0] (no knot: 0) and the integral 0.
double InterpolateNaturalCubicSpline(int32_t n, const double* x, const double* y, int32_t m,
                                     const double* xq, double* yq);

namespace tirn {

// First and second derivatives of the spline at the query points of the last spline evaluation
// on this thread, m values each.
const std::vector<double>& SplineQueryFirstDerivatives();
const std::vector<double>& SplineQuerySecondDerivatives();

}  // namespace tirn

// Positions of feature `feature_index` of frame `frame_index` in neighbouring frames, following
// its previous and next links, each as (scale x, scale (h - 1 - y)) with h that frame's height,
// in frame order; the feature itself is not included. The walk goes back and forth alternately,
// visits frames 1 .. count - 2 only, takes a step only when the linked feature links back, and
// stops after 10 steps beyond the first one in each direction. Empty when the feature has no
// previous link or does not exist.
std::vector<tirn::Vec2> BuildTrackTrail(const std::vector<VideoFrame*>& frames, int32_t frame_index,
                                        int32_t feature_index, double scale);
