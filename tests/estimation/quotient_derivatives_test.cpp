// The quotient rule to second order against central differences.
#include "estimation/quotient_derivatives.h"

#include <gtest/gtest.h>

#include <cmath>

namespace {

TEST(QuotientDerivatives, SecondDerivativeOfARatioOfQuadratics) {
  // a = x0^2 + x1, c = 1 + x0 x1 at (0.7, -0.3): q = a / c with everything written out.
  const double x0 = 0.7, x1 = -0.3;
  tirn::ScalarDerivatives<2> a, c;
  a.value = x0 * x0 + x1;
  a.gradient << 2 * x0, 1;
  a.hessian << 2, 0, 0, 0;
  c.value = 1 + x0 * x1;
  c.gradient << x1, x0;
  c.hessian << 0, 1, 1, 0;
  const tirn::ScalarDerivatives<2> q = tirn::QuotientDerivatives(a, c);
  auto f = [](double u, double v) { return (u * u + v) / (1 + u * v); };
  const double h = 1e-4;
  EXPECT_DOUBLE_EQ(q.value, f(x0, x1));
  EXPECT_NEAR(q.gradient[0], (f(x0 + h, x1) - f(x0 - h, x1)) / (2 * h), 1e-7);
  EXPECT_NEAR(q.gradient[1], (f(x0, x1 + h) - f(x0, x1 - h)) / (2 * h), 1e-7);
  EXPECT_NEAR(q.hessian(0, 0), (f(x0 + h, x1) - 2 * f(x0, x1) + f(x0 - h, x1)) / (h * h), 1e-5);
  EXPECT_NEAR(q.hessian(0, 1),
              (f(x0 + h, x1 + h) - f(x0 + h, x1 - h) - f(x0 - h, x1 + h) + f(x0 - h, x1 - h)) /
                  (4 * h * h),
              1e-5);
  EXPECT_EQ(q.hessian(0, 1), q.hessian(1, 0));
}

}  // namespace
