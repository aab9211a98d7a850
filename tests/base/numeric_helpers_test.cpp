// Integer power and the exp/atan lookup tables.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <numbers>

#include "base/numeric_helpers.h"

namespace {

// Checks the repeated-product power and the float tables that stand in for exp(-x) and atan. The
// power test needs no setup, while the table tests share tables reached through free functions,
// which the fixture builds before each test. Those tests compare raw entries with the exact
// function at the sample points, then try lookups between and outside them. Because of that
// rebuild, the test that releases the tables leaves the others unaffected.
TEST(IntegerPower, MultipliesLeftToRightAndTreatsSmallExponentsAsOne) {
  struct Case {
    double x;
    int n;
    double expected;
  };
  const Case cases[] = {
      {3.0, 2, 9.0},
      {3.0, 1, 3.0},
      {3.0, 0, 3.0},  // n <= 1 gives x itself, not 1
      {3.0, -4, 3.0},
      {-1.5, 3, -3.375},
      {2.0, 10, 1024.0},
      {2.0, 1023, std::ldexp(1.0, 1023)},
      {2.0, 1024, std::numeric_limits<double>::infinity()},
      // The rounding of a chain of products; std::pow gives 5.054470284992945.
      {1.1, 17, 5.0544702849929442},
  };
  for (const Case& c : cases) {
    // The comparison is exact because the rounding of the product chain is itself under test.
    // 2^1023 is still finite, and one more doubling gives infinity.
    EXPECT_EQ(IntegerPower(c.x, c.n), c.expected) << c.x << "^" << c.n;
  }
}

class LookupTables : public ::testing::Test {
 protected:
  void SetUp() override {
    BuildExpLookupTable();
    BuildAtanLookupTable();
  }
};

TEST_F(LookupTables, ExpEntriesAndLookupsFollowExpOfMinusX) {
  const float* table = ExpLookupTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0], 1.0f);
  for (int i = 0; i < kExpLookupSize; i += 97) {
    const double t = i * 9.0 / 16384.0;
    // The tolerance is relative, about one float step (2^-23), so small entries near exp(-9) are
    // held as tightly as those near 1.
    EXPECT_NEAR(table[i], std::exp(-t), std::exp(-t) * 1.2e-7) << i;
  }
  EXPECT_EQ(LookupExp(0.0f), 1.0f);
  // 8.9995 * 16384 / 9 is about 16383.09, which truncates to the last entry.
  EXPECT_EQ(LookupExp(8.9995f), table[kExpLookupSize - 1]);
  // A lookup truncates to the entry below, so it overshoots exp(-x) by less than one step.
  const double step = 9.0 / 16384.0;
  for (float x = 0.0f; x < 9.0f; x += 0.0137f) {
    const double exact = std::exp(-static_cast<double>(x));
    EXPECT_GE(LookupExp(x), exact * (1 - 1e-6)) << x;
    EXPECT_LE(LookupExp(x), exact * std::exp(step) * (1 + 1e-6)) << x;
  }
}

TEST_F(LookupTables, ExpLookupOutsideItsRangeStaysInsideTheTable) {
  const float* table = ExpLookupTable();
  EXPECT_EQ(LookupExp(9.0f), table[kExpLookupSize - 1]);
  EXPECT_EQ(LookupExp(1e30f), table[kExpLookupSize - 1]);
  EXPECT_EQ(LookupExp(-3.0f), 1.0f);
  EXPECT_EQ(LookupExp(std::numeric_limits<float>::quiet_NaN()), 1.0f);
}

TEST_F(LookupTables, AtanEntriesRiseFromZeroToHalfPi) {
  const float* table = AtanLookupTable();
  ASSERT_NE(table, nullptr);
  EXPECT_EQ(table[0], 0.0f);
  EXPECT_EQ(table[kAtanLookupSize], 1.5707964f);
  // The loop stays below the last index, where t would be 1 and t / (1 - t) would divide by zero.
  for (int i = 1; i < kAtanLookupSize; i += 89) {
    const double t = i / 16384.0;
    EXPECT_NEAR(table[i], std::atan(t / (1 - t)), 2e-7) << i;
  }
  for (int i = 1; i <= kAtanLookupSize; ++i) ASSERT_GE(table[i], table[i - 1]) << i;
  // Halfway, t = 0.5 gives the ratio 0.5 / 0.5 = 1, and atan(1) is pi/4.
  EXPECT_NEAR(table[kAtanLookupSize / 2], std::numbers::pi / 4, 1e-7);
}

TEST_F(LookupTables, ReleaseEmptiesBothAndABuildRefillsThem) {
  ReleaseLookupTables();
  EXPECT_EQ(ExpLookupTable(), nullptr);
  EXPECT_EQ(AtanLookupTable(), nullptr);
  BuildExpLookupTable();
  EXPECT_EQ(LookupExp(0.0f), 1.0f);
}

}  // namespace
