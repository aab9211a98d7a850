// Sparse Cholesky solves: accuracy, failure detection, and reuse of the symbolic analysis.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <thread>
#include <vector>

#include <Eigen/Dense>

#include "estimation/sparse_cholesky.h"
#include "estimation/sparse_matrix.h"

using tirn::MatX;
using tirn::SparseCholesky;
using tirn::VecX;

namespace {

// A tridiagonal matrix with the given diagonal and off-diagonal, plus a coupling (n-1, 0).
CSparseMatrix Banded(int n, double diagonal, double off) {
  CSparseMatrix a(n, n, tirn::kSparseSymmetricLower);
  for (int i = 0; i < n; ++i) {
    a.At(i, i) = diagonal + 0.1 * i;
    if (i > 0) a.At(i, i - 1) = off;
  }
  a.At(n - 1, 0) = 0.5 * off;
  return a;
}

MatX DenseSymmetric(const CSparseMatrix& lower) {
  MatX d = MatX::Zero(lower.rows(), lower.columns());
  for (int i = 0; i < lower.rows(); ++i) {
    for (const auto& [c, v] : lower.row(i)) d(i, c) = d(c, i) = v;
  }
  return d;
}

// The same symmetric matrix as its upper triangle in compressed columns: the rows of the lower
// triangle become the columns.
tirn::CompressedColumns UpperOf(const CSparseMatrix& lower) {
  tirn::CompressedColumns ccs;
  ccs.n = ccs.m = lower.rows();
  ccs.flags = tirn::kSparseSymmetricUpper;
  ccs.column_starts.push_back(0);
  for (int c = 0; c < lower.columns(); ++c) {
    for (const auto& [r, v] : lower.row(c)) {
      ccs.row_indices.push_back(r);
      ccs.values.push_back(v);
    }
    ccs.column_starts.push_back(static_cast<int>(ccs.row_indices.size()));
  }
  return ccs;
}

}  // namespace

TEST(SparseCholesky, SolvesDefiniteSystemsLikeEigen) {
  const CSparseMatrix a = Banded(30, 4.0, -1.0);
  const VecX b = VecX::LinSpaced(30, -3.0, 5.0);
  SparseCholesky cholesky;
  VecX x;
  ASSERT_TRUE(cholesky.Solve(*a.ToSolverLower(), b, x));
  const VecX reference = DenseSymmetric(a).llt().solve(b);
  EXPECT_LT((x - reference).norm(), 1e-12 * reference.norm());
}

TEST(SparseCholesky, ReportsAnIndefiniteMatrixAndRecoversOnTheSamePattern) {
  // Diagonal 1 against off-diagonals of 2: indefinite. The factorisation call itself succeeds;
  // only the status and the factor's minor tell.
  const CSparseMatrix indefinite = Banded(12, 1.0, 2.0);
  const CSparseMatrix definite = Banded(12, 5.0, 2.0);
  const VecX b = VecX::Ones(12);
  SparseCholesky cholesky;
  VecX x = VecX::Constant(12, 42.0);
  EXPECT_FALSE(cholesky.Solve(*indefinite.ToSolverLower(), b, x));
  EXPECT_EQ(x, VecX::Constant(12, 42.0));

  ASSERT_TRUE(cholesky.Solve(*definite.ToSolverLower(), b, x));
  EXPECT_LT((DenseSymmetric(definite) * x - b).norm(), 1e-12);
  EXPECT_EQ(cholesky.analyses(), 1);
  EXPECT_EQ(cholesky.factorizations(), 2);
}

TEST(SparseCholesky, AnalysesAgainOnlyWhenThePatternChanges) {
  CSparseMatrix a = Banded(10, 4.0, -1.0);
  const VecX b = VecX::Ones(10);
  SparseCholesky cholesky;
  VecX x;
  for (int round = 0; round < 3; ++round) {
    a.At(3, 3) += 1.0;  // values change, pattern stays
    ASSERT_TRUE(cholesky.Solve(*a.ToSolverLower(), b, x));
  }
  EXPECT_EQ(cholesky.analyses(), 1);
  a.At(7, 2) = 0.25;  // a new entry
  ASSERT_TRUE(cholesky.Solve(*a.ToSolverLower(), b, x));
  EXPECT_EQ(cholesky.analyses(), 2);
  EXPECT_LT((DenseSymmetric(a) * x - b).norm(), 1e-12);
}

TEST(SparseCholesky, RefusesNonFiniteSolutionsAndMismatchedSizes) {
  CSparseMatrix a = Banded(6, 4.0, -1.0);
  SparseCholesky cholesky;
  VecX x = VecX::Zero(6);
  VecX b = VecX::Ones(6);
  b[2] = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(cholesky.Solve(*a.ToSolverLower(), b, x));
  EXPECT_EQ(x, VecX::Zero(6));
  EXPECT_FALSE(cholesky.Solve(*a.ToSolverLower(), VecX::Ones(5), x));
  a.At(4, 3) = std::numeric_limits<double>::quiet_NaN();
  EXPECT_FALSE(cholesky.Solve(*a.ToSolverLower(), VecX::Ones(6), x));
}

TEST(SparseCholesky, SolvesFromEitherTriangleAlike) {
  const CSparseMatrix a = Banded(40, 4.0, -1.0);
  const VecX b = VecX::LinSpaced(40, -3.0, 5.0);
  SparseCholesky from_lower;
  SparseCholesky from_upper;
  VecX x_lower;
  VecX x_upper;
  ASSERT_TRUE(from_lower.Solve(*a.ToSolverLower(), b, x_lower));
  ASSERT_TRUE(from_upper.Solve(UpperOf(a), b, x_upper));
  EXPECT_EQ(x_upper, x_lower);  // one factorisation of one matrix, to the last bit
  // The same arrays read as the other triangle are another pattern: analysed anew.
  ASSERT_TRUE(from_upper.Solve(*a.ToSolverLower(), b, x_upper));
  EXPECT_EQ(from_upper.analyses(), 2);
  EXPECT_EQ(x_upper, x_lower);
}

TEST(SparseCholesky, ACallerThatTracksThePatternDecidesWhenToAnalyse) {
  CSparseMatrix a = Banded(10, 4.0, -1.0);
  const VecX b = VecX::Ones(10);
  SparseCholesky cholesky;
  VecX x;
  ASSERT_TRUE(cholesky.Solve(UpperOf(a), true, b, x));
  a.At(5, 5) += 2.0;
  ASSERT_TRUE(cholesky.Solve(UpperOf(a), false, b, x));
  EXPECT_EQ(cholesky.analyses(), 1);
  EXPECT_LT((DenseSymmetric(a) * x - b).norm(), 1e-12);
  a.At(9, 4) = 0.5;
  ASSERT_TRUE(cholesky.Solve(UpperOf(a), true, b, x));
  EXPECT_EQ(cholesky.analyses(), 2);
  EXPECT_LT((DenseSymmetric(a) * x - b).norm(), 1e-12);
  // A comparing call after a tracked one trusts no pattern it kept before.
  ASSERT_TRUE(cholesky.Solve(UpperOf(a), b, x));
  EXPECT_EQ(cholesky.analyses(), 3);
}

TEST(SparseCholesky, AMatrixHandedOverInTheChosenOrderSolvesAsTheLibraryOrdersIt) {
  // Arrow-shaped couplings make the fill-reducing ordering move unknowns around.
  CSparseMatrix a = Banded(40, 6.0, -1.0);
  for (int i = 1; i < 40; i += 3) a.At(i, 0) = 0.3;
  for (int i = 5; i < 40; i += 7) a.At(39, i) = -0.2;
  const VecX b = VecX::LinSpaced(40, -3.0, 5.0);
  SparseCholesky plain;
  VecX expected;
  ASSERT_TRUE(plain.Solve(*a.ToSolverLower(), b, expected));

  SparseCholesky ordered;
  std::vector<int> ordering;
  ASSERT_TRUE(ordered.ChooseOrdering(*a.ToSolverLower(), ordering));
  ASSERT_EQ(ordering.size(), 40u);
  std::vector<int> place(40, -1);
  for (int k = 0; k < 40; ++k) place[ordering[k]] = k;
  EXPECT_EQ(std::count(place.begin(), place.end(), -1), 0);
  EXPECT_FALSE(std::is_sorted(ordering.begin(), ordering.end()));
  CSparseMatrix permuted(40, 40, tirn::kSparseSymmetricLower);
  for (int r = 0; r < 40; ++r) {
    for (const auto& [c, v] : a.row(r)) {
      permuted.At(std::max(place[r], place[c]), std::min(place[r], place[c])) = v;
    }
  }
  VecX x;
  ASSERT_TRUE(ordered.SolveOrdered(*permuted.ToSolverLower(), ordering, true, b, x));
  // The same factor to rounding: the small systems are factored column by column, where the
  // library's own permutation and ours may add a product in another order.
  EXPECT_LT((x - expected).cwiseAbs().maxCoeff(), 1e-14);
  // New values on the same pattern: one analysis, a second factorisation.
  permuted.At(place[7], place[7]) += 1.0;
  a.At(7, 7) += 1.0;
  ASSERT_TRUE(ordered.SolveOrdered(*permuted.ToSolverLower(), ordering, false, b, x));
  EXPECT_EQ(ordered.analyses(), 1);
  EXPECT_LT((DenseSymmetric(a) * x - b).norm(), 1e-12);
  // An ordering of the wrong length is refused.
  ordering.pop_back();
  EXPECT_FALSE(ordered.SolveOrdered(*permuted.ToSolverLower(), ordering, false, b, x));
}

// Each thread that factors runs the solver library's OpenMP regions itself: a pool thread's
// factorisation that opened a team of its own made the focal starts fight over the processors.
// The OpenMP setting is the thread's own, so a second thread must make it too. A solver library
// without OpenMP has nothing to check. Takes a few milliseconds.
TEST(SparseCholesky, EveryFactoringThreadKeepsTheSolverTeamToItself) {
  using GetInt = int (*)();
  const auto max_active_levels =
      reinterpret_cast<GetInt>(dlsym(RTLD_DEFAULT, "omp_get_max_active_levels"));
  if (max_active_levels == nullptr) GTEST_SKIP() << "the solver library runs no OpenMP";
  if (std::getenv("OMP_MAX_ACTIVE_LEVELS") != nullptr) GTEST_SKIP() << "OMP_MAX_ACTIVE_LEVELS set";
  const CSparseMatrix a = Banded(30, 4.0, -1.0);
  const VecX b = VecX::LinSpaced(30, -3.0, 5.0);
  auto factor_here = [&] {
    SparseCholesky cholesky;
    VecX x;
    EXPECT_TRUE(cholesky.Solve(*a.ToSolverLower(), b, x));
    return max_active_levels();
  };
  EXPECT_EQ(factor_here(), 0);
  int other_thread_levels = -1;
  std::thread other([&] { other_thread_levels = factor_here(); });
  other.join();
  EXPECT_EQ(other_thread_levels, 0);
}
