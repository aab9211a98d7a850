// Least-squares plane z = a x + b y + c and its printed line.
#include "estimation/plane_fit.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include <Eigen/Dense>

#include "support/geometry_fixtures.h"

namespace {

using tirn::Vec3;

// Keeps the fitted plane together with the exact text the fit wrote to standard output, so one
// call can be checked for both.
struct Fit {
  tirn::HeightPlane plane;
  std::string printed;
};

// The capture must be closed on every path, because googletest allows one stdout capture at a
// time. EXPECT_TRUE records a failed fit and carries on to GetCapturedStdout.
Fit FitAndCapture(const std::vector<Vec3>& points) {
  Fit fit;
  ::testing::internal::CaptureStdout();
  EXPECT_TRUE(fit.plane.FitPlaneToPoints(points));
  fit.printed = ::testing::internal::GetCapturedStdout();
  return fit;
}

TEST(PlaneFit, ThreePointsGiveTheirPlaneAndPrintIt) {
  // At the origin z = 1 gives c = 1, a unit step in x gives a = 3 - 1 = 2, and one in y gives b =
  // 4 - 1 = 3.
  const Fit fit = FitAndCapture({Vec3(0, 0, 1), Vec3(1, 0, 3), Vec3(0, 1, 4)});
  EXPECT_FLOAT_EQ(fit.plane.a, 2.0f);
  EXPECT_FLOAT_EQ(fit.plane.b, 3.0f);
  EXPECT_FLOAT_EQ(fit.plane.c, 1.0f);
  EXPECT_EQ(fit.printed, "_a:2.000000,_b:3.000000,_c:1.000000\n");
}

TEST(PlaneFit, FlatGroundStaysAtZero) {
  // The sum of squares is 0 at the start, so no step can lower it.
  const Fit fit = FitAndCapture({Vec3(1, 2, 0), Vec3(-3, 5, 0), Vec3(4, -1, 0), Vec3(0, 0, 0)});
  EXPECT_EQ(fit.plane.a, 0.0f);
  EXPECT_EQ(fit.plane.b, 0.0f);
  EXPECT_EQ(fit.plane.c, 0.0f);
}

TEST(PlaneFit, NoisyPointsGiveTheLeastSquaresPlaneInSinglePrecision) {
  std::mt19937 rng(12);
  std::vector<Vec3> points;
  Eigen::MatrixXd J(200, 3);
  Eigen::VectorXd z(200);
  for (int i = 0; i < 200; ++i) {
    const double x = tirn::testing::Uniform(rng, -50, 50), y = tirn::testing::Uniform(rng, -50, 50);
    z[i] = 0.3 * x - 0.7 * y + 12.0 + tirn::testing::Gaussian(rng, 0.5);
    J.row(i) << x, y, 1.0;
    points.emplace_back(x, y, z[i]);
  }
  const Eigen::Vector3d ref = J.colPivHouseholderQr().solve(z);
  const Fit fit = FitAndCapture(points);
  EXPECT_NEAR(fit.plane.a, ref[0], 1e-6);
  EXPECT_NEAR(fit.plane.b, ref[1], 1e-6);
  // Floats near 12 lie about 1e-6 apart, against 6e-8 near 0.7, so c gets a wider bound than the
  // slopes.
  EXPECT_NEAR(fit.plane.c, ref[2], 1e-5);
}

}  // namespace
