// Curve helpers: a cubic polynomial and natural cubic splines with their integral.
#pragma once

#include <cstdint>
#include <vector>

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
