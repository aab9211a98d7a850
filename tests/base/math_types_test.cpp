// Row-order access, Z-Y-X Euler angles, the guarded 3x3 inverse and normalisation.
#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <Eigen/LU>
#include <cmath>
#include <numbers>
#include <random>

#include "base/math_types.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;
constexpr double kPi = std::numbers::pi;

// Reference composition from Eigen's own axis-angle rotations.
Mat3 ReferenceZYX(double x, double y, double z) {
  return (Eigen::AngleAxisd(z, Vec3::UnitZ()) * Eigen::AngleAxisd(y, Vec3::UnitY()) *
          Eigen::AngleAxisd(x, Vec3::UnitX()))
      .toRotationMatrix();
}

TEST(RowMajor, FlatIndexIsRowTimesWidthPlusColumn) {
  double flat3[9], flat4[16];
  for (int i = 0; i < 9; ++i) flat3[i] = i;
  for (int i = 0; i < 16; ++i) flat4[i] = i;
  const Mat3 m3 = tirn::Mat3FromRowMajor(flat3);
  const Mat4 m4 = tirn::Mat4FromRowMajor(flat4);
  for (int r = 0; r < 3; ++r)
    for (int c = 0; c < 3; ++c) EXPECT_EQ(m3(r, c), 3 * r + c);
  for (int r = 0; r < 4; ++r)
    for (int c = 0; c < 4; ++c) EXPECT_EQ(m4(r, c), 4 * r + c);

  double back3[9], back4[16];
  tirn::Mat3ToRowMajor(m3, back3);
  tirn::Mat4ToRowMajor(m4, back4);
  for (int i = 0; i < 9; ++i) EXPECT_EQ(back3[i], i);
  for (int i = 0; i < 16; ++i) EXPECT_EQ(back4[i], i);
}

TEST(EulerZYX, AgreesWithAxisAngleCompositionOverRandomPoses) {
  std::mt19937_64 rng(20240611);
  std::uniform_real_distribution<double> turn(-kPi, kPi);
  std::uniform_real_distribution<double> tilt(-kPi / 2, kPi / 2);
  // Every fifth pose sits at or next to the lock. Exactly at it, rounding leaves r20 a few ulps
  // away from +-1 and the direct formulas would read noise; 1e-7 to 1e-3 away, cos(y) is small
  // but real. (Offsets below about 1e-8 round r20 itself to +-1: that is the lock as stored.)
  const double near_lock[] = {0.0, 1e-15, -1e-7, 1e-6, -1e-4, 2e-3};
  for (int i = 0; i < 1000; ++i) {
    const double x = turn(rng), z = turn(rng);
    const bool at_lock = i % 5 == 0;
    const double y = at_lock ? (i % 2 ? 1 : -1) * kPi / 2 + near_lock[(i / 5) % 6] : tilt(rng);
    SCOPED_TRACE(testing::Message() << "pose " << i << ": " << x << ", " << y << ", " << z);
    const Mat3 reference = ReferenceZYX(x, y, z);
    ASSERT_LT((tirn::RotationFromEulerZYX(x, y, z) - reference).cwiseAbs().maxCoeff(), 1e-12);

    double fx, fy, fz;
    tirn::FactorEulerZYX(reference, &fx, &fy, &fz);
    ASSERT_LT((tirn::RotationFromEulerZYX(fx, fy, fz) - reference).cwiseAbs().maxCoeff(), 1e-12);
    EXPECT_LE(std::fabs(fy), kPi / 2);
    EXPECT_EQ(tirn::EulerZYXFromRotation(reference), Vec3(fx, fy, fz));
    if (!at_lock) {
      // Inside these ranges the factorisation is unique, so the angles themselves come back
      // (asin loses digits close to +-pi/2, hence the looser bound).
      EXPECT_NEAR(fx, x, 1e-7);
      EXPECT_NEAR(fy, y, 1e-7);
      EXPECT_NEAR(fz, z, 1e-7);
    }
  }
}

TEST(EulerZYX, ExactLockPutsTheWholeTurnIntoZ) {
  struct Case {
    double x, y, z;
  };
  const Case cases[] = {
      {0.0, kPi / 2, 0.0},   {0.3, kPi / 2, -1.1},  {-2.5, kPi / 2, 2.9},  {1.0, kPi / 2, 1.0},
      {0.0, -kPi / 2, 0.0},  {0.3, -kPi / 2, -1.1}, {-2.5, -kPi / 2, 2.9}, {1.2, -kPi / 2, -1.2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.x << ", " << c.y << ", " << c.z);
    // sin(+-pi/2) rounds to exactly +-1, so r20 lands on the lock itself.
    const Mat3 r = tirn::RotationFromEulerZYX(c.x, c.y, c.z);
    ASSERT_EQ(std::fabs(r(2, 0)), 1.0);
    double fx, fy, fz;
    EXPECT_FALSE(tirn::FactorEulerZYX(r, &fx, &fy, &fz));
    EXPECT_EQ(fx, 0.0);
    EXPECT_EQ(fy, c.y);
    // Only z - x (y = pi/2) or z + x (y = -pi/2) is determined.
    const double expected_z = c.y > 0 ? c.z - c.x : c.z + c.x;
    EXPECT_NEAR(std::remainder(fz - expected_z, 2 * kPi), 0.0, 1e-12);
    EXPECT_LT((tirn::RotationFromEulerZYX(fx, fy, fz) - ReferenceZYX(c.x, c.y, c.z))
                  .cwiseAbs()
                  .maxCoeff(),
              1e-12);
  }
}

TEST(EulerZYX, EntryJustPastUnitTakesTheGimbalBranchWithoutNaN) {
  // Rounding can push |r20| a hair above 1; asin would return NaN there.
  for (double r20 : {std::nextafter(-1.0, -2.0), std::nextafter(1.0, 2.0)}) {
    Mat3 r = ReferenceZYX(0.0, r20 < 0 ? kPi / 2 : -kPi / 2, 0.7);
    r(2, 0) = r20;
    const Vec3 angles = tirn::EulerZYXFromRotation(r);
    EXPECT_TRUE(angles.allFinite()) << angles.transpose();
    EXPECT_NEAR(std::fabs(angles[1]), kPi / 2, 0.0);
  }
}

TEST(Inverse3, MatchesEigenInverseForRegularMatrices) {
  Mat3 m;
  m << 4, -2, 1, 3, 6, -4, 2, 1, 8;
  EXPECT_LT((tirn::Inverse3(m) - m.inverse()).cwiseAbs().maxCoeff(), 1e-15);
  Mat3 k;
  k << 800, 0.5, 320, 0, 790, 240, 0, 0, 1;
  EXPECT_LT((tirn::Inverse3(k) * k - Mat3::Identity()).cwiseAbs().maxCoeff(), 1e-12);
}

TEST(Inverse3, DeterminantAtOrBelowEpsilonGivesZeroMatrix) {
  const double eps = tirn::kEpsilon;
  const double above = std::nextafter(eps, 1.0);
  struct Case {
    const char* name;
    Mat3 m;
    bool singular;
  };
  Mat3 rank2;
  rank2 << 1, 2, 3, 4, 5, 6, 7, 8, 9;
  const Case cases[] = {
      {"det = eps", Vec3(1, 1, eps).asDiagonal(), true},
      {"det = -eps", Vec3(1, -1, eps).asDiagonal(), true},
      {"det = 0", Mat3::Zero(), true},
      {"rank 2", rank2, true},
      {"det just above eps", Vec3(1, 1, above).asDiagonal(), false},
      {"det just below -eps", Vec3(-1, 1, above).asDiagonal(), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Mat3 inv = tirn::Inverse3(c.m);
    if (c.singular) {
      EXPECT_TRUE(inv.isZero(0.0)) << inv;
    } else {
      EXPECT_NEAR(inv(2, 2), 1.0 / above, 1.0 / above * 1e-15);
      EXPECT_NEAR(std::fabs(inv(0, 0)), 1.0, 0.0);
    }
  }
}

TEST(Normalize, LengthAtOrBelowEpsilonGivesZeroVector) {
  const double eps = tirn::kEpsilon;
  struct Case {
    const char* name;
    Vec3 v;
    Vec3 expected;
    double length;
  };
  const double above = std::nextafter(eps, 1.0);
  const Case cases[] = {
      {"3-4-5", Vec3(3, 4, 0), Vec3(0.6, 0.8, 0), 5.0},
      {"zero", Vec3::Zero(), Vec3::Zero(), 0.0},
      {"length eps", Vec3(0, -eps, 0), Vec3::Zero(), eps},
      {"half eps", Vec3(0, 0, eps / 2), Vec3::Zero(), eps / 2},
      {"just above eps", Vec3(0, 0, -above), Vec3(0, 0, -1), above},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Vec3 v = c.v;
    EXPECT_EQ(tirn::NormalizeInPlace(v), c.length);
    EXPECT_LT((v - c.expected).cwiseAbs().maxCoeff(), 1e-15);
    EXPECT_EQ(tirn::Normalized(c.v), v);
  }
  // The rule is the same for any dense vector length (quaternions, parameter vectors).
  tirn::VecX x = tirn::VecX::Constant(4, eps / 4);
  EXPECT_EQ(tirn::NormalizeInPlace(x), eps / 2);
  EXPECT_TRUE(x.isZero(0.0));
  tirn::Quat q(0, 0, eps, 0);
  tirn::NormalizeInPlace(q.coeffs());
  EXPECT_TRUE(q.coeffs().isZero(0.0));
}

}  // namespace
