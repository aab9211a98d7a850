// Tests of the cubic and the natural spline (against an independent solve).
#include "base/curve_helpers.h"

#include <gtest/gtest.h>

#include <Eigen/Dense>
#include <random>

namespace {

// The natural cubic spline written with second derivatives as unknowns and solved densely: an
// independent formulation of what the helper computes through first derivatives.
class ReferenceSpline {
 public:
  // Solves one linear system for the second derivatives at the knots. The knots must increase
  // strictly, since their gaps are divisors, and there must be at least two. With exactly two
  // there is no interior row, both unknowns are zero and the spline is a straight line.
  ReferenceSpline(std::vector<double> x, std::vector<double> y) : x_(std::move(x)), y_(std::move(y)) {
    const int n = static_cast<int>(x_.size());
    Eigen::MatrixXd a = Eigen::MatrixXd::Zero(n, n);
    Eigen::VectorXd b = Eigen::VectorXd::Zero(n);
    // Natural ends: these two rows read m = 0, because b stays zero there.
    a(0, 0) = a(n - 1, n - 1) = 1.0;
    for (int j = 1; j + 1 < n; ++j) {
      const double h0 = x_[j] - x_[j - 1], h1 = x_[j + 1] - x_[j];
      a(j, j - 1) = h0;
      a(j, j) = 2 * (h0 + h1);
      a(j, j + 1) = h1;
      // Keeps the first derivative continuous at knot j. For values 0, 1, 0 at knots 0, 1, 2 the
      // row is m0 + 4 m1 + m2 = 6 * (-1 - 1), so m1 = -3.
      b[j] = 6 * ((y_[j + 1] - y_[j]) / h1 - (y_[j] - y_[j - 1]) / h0);
    }
    m_ = a.fullPivLu().solve(b);
  }

  // Value and derivatives of the piece of the interval that holds xq (end pieces outside).
  void Evaluate(double xq, double& v, double& d1, double& d2) const {
    // j stops at the last interval, so a query past the last knot extends that piece, and one
    // before the first knot stays on piece 0. An interior knot takes the piece on its left; both
    // pieces agree there.
    size_t j = 0;
    while (j + 2 < x_.size() && x_[j + 1] < xq) ++j;
    const double h = x_[j + 1] - x_[j];
    const double l = x_[j + 1] - xq, r = xq - x_[j];
    const double m0 = m_[j], m1 = m_[j + 1];
    // At xq = x_[j], l is h and r is 0, so the m0 terms cancel and y_[j] remains.
    v = m0 * l * l * l / (6 * h) + m1 * r * r * r / (6 * h) + (y_[j] / h - m0 * h / 6) * l +
        (y_[j + 1] / h - m1 * h / 6) * r;
    d1 = -m0 * l * l / (2 * h) + m1 * r * r / (2 * h) - (y_[j] / h - m0 * h / 6) + (y_[j + 1] / h - m1 * h / 6);
    d2 = m0 * l / h + m1 * r / h;
  }
  double Value(double xq) const {
    double v, d1, d2;
    Evaluate(xq, v, d1, d2);
    return v;
  }
  // Simpson's rule is exact on each cubic piece.
  double Integral() const {
    double sum = 0.0;
    for (size_t j = 0; j + 1 < x_.size(); ++j) {
      const double h = x_[j + 1] - x_[j];
      sum += h / 6 * (Value(x_[j]) + 4 * Value(x_[j] + h / 2) + Value(x_[j + 1]));
    }
    return sum;
  }

 private:
  std::vector<double> x_, y_;
  Eigen::VectorXd m_;
};

TEST(EvaluateCubic, UsesTheFourCoefficientsInOrder) {
  // 1 + 2*2 + 3*4 + 4*8 = 49: the constant term comes first, the argument last.
  EXPECT_EQ(EvaluateCubic(1, 2, 3, 4, 2), 49.0);
  EXPECT_EQ(EvaluateCubic(-1, 0.5, 0, 2, -3), -1 - 1.5 - 54);
}

TEST(NaturalSpline, MatchesAnIndependentSolveOnUnevenKnots) {
  std::mt19937 rng(5);
  std::uniform_real_distribution<double> gap(0.2, 3.0), value(-5.0, 5.0);
  for (int n : {2, 3, 5, 12}) {
    SCOPED_TRACE(n);
    std::vector<double> x(n), y(n);
    x[0] = -1.0;
    for (int j = 0; j < n; ++j) {
      if (j > 0) x[j] = x[j - 1] + gap(rng);
      y[j] = value(rng);
    }
    std::vector<double> xq;
    // The queries begin before the first knot and run past the last, so the extended end pieces
    // are compared too. The last knot is added by itself because the steps need not land on it.
    for (double t = x[0] - 0.7; t <= x[n - 1] + 0.7; t += 0.137) xq.push_back(t);
    xq.push_back(x[n - 1]);
    std::vector<double> yq(xq.size());
    const double integral = InterpolateNaturalCubicSpline(n, x.data(), y.data(), int(xq.size()), xq.data(), yq.data());

    const ReferenceSpline reference(x, y);
    EXPECT_NEAR(integral, reference.Integral(), 1e-9);
    // These accessors take no arguments and describe the latest call, so they are read before the
    // knot loop below interpolates again.
    const std::vector<double>& first = tirn::SplineQueryFirstDerivatives();
    const std::vector<double>& second = tirn::SplineQuerySecondDerivatives();
    for (size_t q = 0; q < xq.size(); ++q) {
      double v, d1, d2;
      reference.Evaluate(xq[q], v, d1, d2);
      EXPECT_NEAR(yq[q], v, 1e-9) << xq[q];
      EXPECT_NEAR(first[q], d1, 1e-8) << xq[q];
      EXPECT_NEAR(second[q], d2, 1e-7) << xq[q];
    }
    for (int j = 0; j < n; ++j) {
      double at_knot;
      InterpolateNaturalCubicSpline(n, x.data(), y.data(), 1, &x[j], &at_knot);
      EXPECT_NEAR(at_knot, y[j], 1e-12);
    }
  }
}

TEST(NaturalSpline, IsExactOnAStraightLineAndItsIntegral) {
  const double x[] = {0.0, 0.5, 2.0, 2.25, 4.0};
  double y[5];
  for (int j = 0; j < 5; ++j) y[j] = 3.0 * x[j] - 2.0;
  const double xq[] = {-1.0, 0.3, 1.7, 3.9, 5.0};
  double yq[5];
  // The integral covers the knots 0 to 4 only, 24 - 8 = 16; the queries at -1 and 5 do not widen
  // it.
  EXPECT_NEAR(InterpolateNaturalCubicSpline(5, x, y, 5, xq, yq), 3.0 * 8.0 - 8.0, 1e-12);
  for (int q = 0; q < 5; ++q) EXPECT_NEAR(yq[q], 3.0 * xq[q] - 2.0, 1e-12);
}

TEST(NaturalSpline, OneKnotIsAConstantAndWorkSpaceSurvivesShrinking) {
  const double x1[] = {2.0}, y1[] = {7.5}, q1[] = {-4.0, 9.0};
  double out[2];
  // A single knot spans no interval, hence the zero integral.
  EXPECT_EQ(InterpolateNaturalCubicSpline(1, x1, y1, 2, q1, out), 0.0);
  EXPECT_EQ(out[0], 7.5);
  EXPECT_EQ(out[1], 7.5);
  // A large call grows the work space; a small one afterwards must not read its leftovers.
  std::vector<double> xs(50), ys(50), qs(200), outs(200);
  for (int j = 0; j < 50; ++j) xs[j] = j, ys[j] = (j * 37) % 11;
  for (int q = 0; q < 200; ++q) qs[q] = q * 0.25;
  InterpolateNaturalCubicSpline(50, xs.data(), ys.data(), 200, qs.data(), outs.data());
  const double x3[] = {0.0, 1.0, 2.0}, y3[] = {0.0, 1.0, 0.0}, q3[] = {1.0};
  EXPECT_NEAR(InterpolateNaturalCubicSpline(3, x3, y3, 1, q3, out), ReferenceSpline({0, 1, 2}, {0, 1, 0}).Integral(), 1e-12);
  EXPECT_NEAR(out[0], 1.0, 1e-12);
}

}  // namespace
