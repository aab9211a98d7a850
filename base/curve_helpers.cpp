// Cubic polynomial and natural cubic splines.
#include "base/curve_helpers.h"

#include <vector>

namespace {

// Work space of the spline, kept per thread and grown to the largest size asked for so far.
struct SplineWork {
  std::vector<double> h;       // interval lengths
  std::vector<double> k;       // first derivatives at the knots
  std::vector<double> second;  // second derivatives at the knots
  std::vector<double> query_first;
  std::vector<double> query_second;
  std::vector<double> sweep;  // eliminated upper coefficients of the tridiagonal solve
};

SplineWork& Work() {
  thread_local SplineWork work;
  return work;
}

void Grow(std::vector<double>& v, size_t n) {
  if (v.size() < n) v.resize(n);
}

// First derivatives at the knots of the C2 spline with zero second derivative at both ends.
// Equating the second derivatives of the two pieces at an inner knot j gives, with
// lambda = h(j-1) / (h(j-1) + h(j)),
//   (1 - lambda) k(j-1) + 2 k(j) + lambda k(j+1)
//     = 3 (lambda (y(j+1) - y(j)) / h(j) + (1 - lambda) (y(j) - y(j-1)) / h(j-1)).
void SolveKnotSlopes(int32_t n, const double* y, SplineWork& w) {
  std::vector<double>& c = w.sweep;
  std::vector<double>& k = w.k;
  // Row 0: 2 k0 + k1 = 3 (y1 - y0) / h0, divided by 2.
  c[0] = 0.5;
  k[0] = 1.5 * (y[1] - y[0]) / w.h[0];
  for (int32_t j = 1; j < n; ++j) {
    double lower, upper, rhs;
    if (j == n - 1) {
      lower = 1.0;
      upper = 0.0;
      rhs = 3.0 * (y[j] - y[j - 1]) / w.h[j - 1];
    } else {
      const double lambda = w.h[j - 1] / (w.h[j - 1] + w.h[j]);
      lower = 1.0 - lambda;
      upper = lambda;
      rhs = 3.0 * (lambda * (y[j + 1] - y[j]) / w.h[j] + (1.0 - lambda) * (y[j] - y[j - 1]) / w.h[j - 1]);
    }
    const double pivot = 2.0 - lower * c[j - 1];
    c[j] = upper / pivot;
    k[j] = (rhs - lower * k[j - 1]) / pivot;
  }
  for (int32_t j = n - 2; j >= 0; --j) k[j] -= c[j] * k[j + 1];
}

}  // namespace

double EvaluateCubic(double a, double b, double c, double d, double t) {
  return a + t * (b + t * (c + t * d));
}

double InterpolateNaturalCubicSpline(int32_t n, const double* x, const double* y, int32_t m,
                                     const double* xq, double* yq) {
  SplineWork& w = Work();
  const size_t queries = m > 0 ? static_cast<size_t>(m) : 0;
  Grow(w.query_first, queries);
  Grow(w.query_second, queries);
  if (n < 2) {
    for (size_t q = 0; q < queries; ++q) {
      yq[q] = n == 1 ? y[0] : 0.0;
      w.query_first[q] = 0.0;
      w.query_second[q] = 0.0;
    }
    return 0.0;
  }
  const size_t knots = static_cast<size_t>(n);
  Grow(w.h, knots);
  Grow(w.k, knots);
  Grow(w.second, knots);
  Grow(w.sweep, knots);
  for (int32_t j = 0; j + 1 < n; ++j) w.h[j] = x[j + 1] - x[j];
  SolveKnotSlopes(n, y, w);

  for (int32_t j = 0; j + 1 < n; ++j) {
    w.second[j] = 6.0 * (y[j + 1] - y[j]) / (w.h[j] * w.h[j]) - 2.0 * (2.0 * w.k[j] + w.k[j + 1]) / w.h[j];
  }
  const double hl = w.h[n - 2];
  w.second[n - 1] = 6.0 * (y[n - 2] - y[n - 1]) / (hl * hl) + 2.0 * (2.0 * w.k[n - 1] + w.k[n - 2]) / hl;

  double integral = 0.0;
  for (int32_t j = 0; j + 1 < n; ++j) {
    const double h = w.h[j];
    integral += h * (y[j] + y[j + 1]) / 2.0 - h * h * h * (w.second[j] + w.second[j + 1]) / 24.0;
  }

  for (size_t q = 0; q < queries; ++q) {
    int32_t j = 0;
    while (j < n - 2 && x[j + 1] < xq[q]) ++j;
    const double h = w.h[j];
    const double a = (x[j + 1] - xq[q]) / h;
    const double b = (xq[q] - x[j]) / h;
    yq[q] = (3 * a * a - 2 * a * a * a) * y[j] + (a * a - a * a * a) * h * w.k[j] +
            (3 * b * b - 2 * b * b * b) * y[j + 1] - (b * b - b * b * b) * h * w.k[j + 1];
    w.query_first[q] = -(6 * a - 6 * a * a) / h * y[j] - (2 * a - 3 * a * a) * w.k[j] +
                       (6 * b - 6 * b * b) / h * y[j + 1] - (2 * b - 3 * b * b) * w.k[j + 1];
    w.query_second[q] = (6 - 12 * a) / (h * h) * y[j] + (2 - 6 * a) / h * w.k[j] +
                        (6 - 12 * b) / (h * h) * y[j + 1] - (2 - 6 * b) / h * w.k[j + 1];
  }
  return integral;
}

namespace tirn {

const std::vector<double>& SplineQueryFirstDerivatives() { return Work().query_first; }
const std::vector<double>& SplineQuerySecondDerivatives() { return Work().query_second; }

}  // namespace tirn
