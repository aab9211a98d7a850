// Euler rotation derivatives and the quotient rule against central differences.
#include "estimation/projection_derivatives.h"

#include <gtest/gtest.h>

#include <cmath>
#include <numbers>

namespace {

using tirn::Mat3;

TEST(EulerZYXDerivatives, MatchCentralDifferencesOfTheRotation) {
  // The truncation error of a central difference is about step^2 / 6, or 2e-11, and its rounding
  // error about 1e-16 / 1e-5 = 1e-11. Both stay well under the 1e-9 bound.
  const double step = 1e-5;
  const double angles[][3] = {{0.0, 0.0, 0.0},
                              {0.3, -0.7, 1.9},
                              {-2.5, 1.2, -0.4},
                              {0.1, std::numbers::pi / 2 - 1e-3, 0.2}};  // close to the lock
  for (const auto& a : angles) {
    SCOPED_TRACE(testing::Message() << a[0] << " " << a[1] << " " << a[2]);
    const tirn::EulerRotationDerivatives d = tirn::EulerZYXDerivatives(a[0], a[1], a[2]);
    // Compared without tolerance: the rotation returned beside the derivatives has to equal
    // RotationFromEulerZYX to the last bit.
    EXPECT_EQ(d.rotation, tirn::RotationFromEulerZYX(a[0], a[1], a[2]));
    for (int i = 0; i < 3; ++i) {
      double plus[3] = {a[0], a[1], a[2]}, minus[3] = {a[0], a[1], a[2]};
      plus[i] += step;
      minus[i] -= step;
      const Mat3 numeric_first = (tirn::RotationFromEulerZYX(plus[0], plus[1], plus[2]) -
                                  tirn::RotationFromEulerZYX(minus[0], minus[1], minus[2])) /
                                 (2 * step);
      EXPECT_LT((d.first[i] - numeric_first).cwiseAbs().maxCoeff(), 1e-9);
      // Second derivatives come from differencing the analytic first derivatives once.
      // Differencing the rotation twice would divide rounding by step^2, about 1e-16 / 1e-10 =
      // 1e-6, and swamp the bound. A wrong first derivative would therefore disturb this check
      // too.
      const tirn::EulerRotationDerivatives dp = tirn::EulerZYXDerivatives(plus[0], plus[1], plus[2]);
      const tirn::EulerRotationDerivatives dm = tirn::EulerZYXDerivatives(minus[0], minus[1], minus[2]);
      for (int j = 0; j < 3; ++j) {
        const Mat3 numeric_second = (dp.first[j] - dm.first[j]) / (2 * step);
        // second[i][j] is the derivative by angle i of first[j]. Running over both orders of i and
        // j also holds mixed derivatives equal to within the tolerance.
        EXPECT_LT((d.second[i][j] - numeric_second).cwiseAbs().maxCoeff(), 1e-9) << i << j;
      }
    }
  }
}

// At this point a = 0.49 - 0.3 = 0.19 and c = 1 - 0.21 = 0.79, so the denominator stays well away
// from zero for each shifted sample as well.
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
  // Second differences divide rounding by h^2 = 1e-8, first differences only by 2h. That is why
  // the Hessian entries are allowed 1e-5 and the gradient 1e-7.
  const double h = 1e-4;
  EXPECT_DOUBLE_EQ(q.value, f(x0, x1));
  EXPECT_NEAR(q.gradient[0], (f(x0 + h, x1) - f(x0 - h, x1)) / (2 * h), 1e-7);
  EXPECT_NEAR(q.gradient[1], (f(x0, x1 + h) - f(x0, x1 - h)) / (2 * h), 1e-7);
  EXPECT_NEAR(q.hessian(0, 0), (f(x0 + h, x1) - 2 * f(x0, x1) + f(x0 - h, x1)) / (h * h), 1e-5);
  EXPECT_NEAR(q.hessian(0, 1),
              (f(x0 + h, x1 + h) - f(x0 + h, x1 - h) - f(x0 - h, x1 + h) + f(x0 - h, x1 - h)) /
                  (4 * h * h),
              1e-5);
  // Exact equality: the two mixed entries must not differ even by rounding.
  EXPECT_EQ(q.hessian(0, 1), q.hessian(1, 0));
}

}  // namespace
