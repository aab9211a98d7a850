// The dense symmetric solve without pivoting: accuracy, lower-triangle reads, zero-pivot refusal.
#include <gtest/gtest.h>

#include <cmath>

#include <Eigen/Dense>

#include "estimation/ldlt_no_pivot.h"

using tirn::MatX;
using tirn::SolveSymmetricNoPivot;
using tirn::VecX;

TEST(LdltNoPivot, MatchesEigenOnDefiniteAndIndefiniteSystems) {
  const MatX random = MatX::Random(7, 7);
  // A product of a matrix with its transpose has no negative eigenvalue, so adding the identity
  // puts all of them at 1 or above.
  const MatX definite = random * random.transpose() + MatX::Identity(7, 7);
  // Indefinite but with non-zero leading minors: no pivoting needed.
  MatX indefinite = definite;
  // Lowers each eigenvalue by 4, so those below 4 turn negative.
  indefinite.diagonal() -= VecX::Constant(7, 4.0);
  const VecX b = VecX::Random(7);
  for (const MatX& a : {definite, indefinite}) {
    VecX x;
    ASSERT_TRUE(SolveSymmetricNoPivot(a, b, x));
    // Full pivoting does not depend on the leading minors, which makes it an independent reference
    // for both systems.
    const VecX reference = a.fullPivLu().solve(b);
    EXPECT_LT((x - reference).norm(), 1e-12 * reference.norm());
  }
}

TEST(LdltNoPivot, ReadsOnlyTheLowerTriangle) {
  MatX a(3, 3);
  a << 4, 99, -7, 1, 5, 12, 2, 1, 6;  // the upper entries are garbage
  MatX symmetric = a.triangularView<Eigen::Lower>();
  // Mirrors the lower entries upwards, giving rows 4 1 2, 1 5 1 and 2 1 6. The residual below is
  // taken against this matrix, so a solver that used 99, -7 or 12 would miss the bound.
  symmetric.triangularView<Eigen::StrictlyUpper>() = symmetric.transpose();
  const VecX b = VecX::LinSpaced(3, 1, 3);
  VecX x;
  ASSERT_TRUE(SolveSymmetricNoPivot(a, b, x));
  EXPECT_LT((symmetric * x - b).norm(), 1e-13);
}

TEST(LdltNoPivot, RefusesPivotsAtMostMachineEpsilon) {
  struct Case {
    const char* name;
    MatX a;
    bool solvable;
  };
  MatX swap(2, 2);
  swap << 0, 1, 1, 0;  // regular, but its first pivot is 0 and nothing is pivoted
  MatX second_zero(2, 2);
  second_zero << 1, 1, 1, 1;  // second pivot 1 - 1 = 0
  // The 1 x 1 systems make their only entry the first pivot. The limit applies to the magnitude
  // and includes 2^-52 itself, so both signs of it are refused and twice that value is accepted.
  const Case cases[] = {
      {"zero first pivot", swap, false},
      {"zero second pivot", second_zero, false},
      {"pivot exactly 2^-52", MatX::Identity(1, 1) * tirn::kEpsilon, false},
      {"negative pivot -2^-52", MatX::Identity(1, 1) * -tirn::kEpsilon, false},
      {"pivot just above 2^-52", MatX::Identity(1, 1) * (2 * tirn::kEpsilon), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const VecX b = VecX::Ones(c.a.rows());
    // Sized and filled beforehand, so a refused solve that resized or partly wrote x would show.
    VecX x = VecX::Constant(c.a.rows(), 42.0);
    EXPECT_EQ(SolveSymmetricNoPivot(c.a, b, x), c.solvable);
    if (!c.solvable) {
      EXPECT_EQ(x, VecX::Constant(c.a.rows(), 42.0));  // untouched on failure
    }
  }
}
