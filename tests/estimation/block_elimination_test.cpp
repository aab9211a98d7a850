// The block-eliminating solve of bundle-shaped normal equations against a dense factorisation.
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include <Eigen/Dense>

#include "base/parallel_for.h"
#include "estimation/block_elimination.h"

using tirn::BlockEliminationSolver;
using tirn::CompressedColumns;
using tirn::EliminationBlocks;
using tirn::MatX;
using tirn::VecX;

namespace {

// J^T J + a small ridge for a bundle of `points` 3-D points seen by `cameras` six-unknown
// cameras (each point by two to four of them) with one shared focal unknown. The unknowns are
// laid out as a caller might: cameras and points interleaved, the focal unknown in the middle.
struct Bundle {
  MatX a;
  std::vector<int> point_first;  // first unknown of each point
};

Bundle MakeBundle(int points, int cameras, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  // Unknown layout: camera 0, then per point its three unknowns, a camera after every
  // points / cameras points, and the focal unknown after half of the points.
  std::vector<int> camera_first;
  Bundle bundle;
  int next = 0;
  int focal = -1;
  const int points_per_camera = std::max(1, points / cameras);
  camera_first.push_back(next);
  next += 6;
  for (int p = 0; p < points; ++p) {
    bundle.point_first.push_back(next);
    next += 3;
    if ((p + 1) % points_per_camera == 0 && static_cast<int>(camera_first.size()) < cameras) {
      camera_first.push_back(next);
      next += 6;
    }
    if (p == points / 2) focal = next++;
  }
  while (static_cast<int>(camera_first.size()) < cameras) {
    camera_first.push_back(next);
    next += 6;
  }
  const int n = next;
  bundle.a = 1e-3 * MatX::Identity(n, n);
  for (int p = 0; p < points; ++p) {
    const int seen_by = 2 + static_cast<int>(random() % 3);
    for (int k = 0; k < seen_by; ++k) {
      const int c = static_cast<int>((p / points_per_camera + k) % cameras);
      for (int r = 0; r < 2; ++r) {
        // One Jacobian row: its unknowns and values; A gains its outer product.
        std::vector<std::pair<int, double>> row;
        for (int u = 0; u < 3; ++u) row.emplace_back(bundle.point_first[p] + u, value(random));
        for (int u = 0; u < 6; ++u) row.emplace_back(camera_first[c] + u, value(random));
        row.emplace_back(focal, value(random));
        for (const auto& [i, vi] : row) {
          for (const auto& [j, vj] : row) bundle.a(i, j) += vi * vj;
        }
      }
    }
  }
  return bundle;
}

// The upper triangle of a dense symmetric matrix's nonzero pattern, unknowns in their order.
CompressedColumns UpperPattern(const MatX& a) {
  CompressedColumns upper;
  upper.n = upper.m = static_cast<int>(a.rows());
  upper.flags = tirn::kSparseSymmetricUpper;
  upper.column_starts.push_back(0);
  for (int c = 0; c < upper.n; ++c) {
    for (int r = 0; r <= c; ++r) {
      if (a(r, c) != 0.0 || r == c) {
        upper.row_indices.push_back(r);
        upper.values.push_back(a(r, c));
      }
    }
    upper.column_starts.push_back(static_cast<int>(upper.row_indices.size()));
  }
  return upper;
}

// The lower triangle of P A P' for the given order, rows ascending, diagonal first.
CompressedColumns OrderedLower(const MatX& a, const std::vector<int>& ordering) {
  const int n = static_cast<int>(a.rows());
  CompressedColumns lower;
  lower.n = lower.m = n;
  lower.flags = tirn::kSparseSymmetricLower;
  lower.column_starts.push_back(0);
  for (int k = 0; k < n; ++k) {
    for (int r = k; r < n; ++r) {
      const double v = a(ordering[static_cast<size_t>(r)], ordering[static_cast<size_t>(k)]);
      if (v != 0.0 || r == k) {
        lower.row_indices.push_back(r);
        lower.values.push_back(v);
      }
    }
    lower.column_starts.push_back(static_cast<int>(lower.row_indices.size()));
  }
  return lower;
}

VecX RandomVector(int n, unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-1.0, 1.0);
  VecX v(n);
  for (int i = 0; i < n; ++i) v[i] = value(random);
  return v;
}

}  // namespace

TEST(BlockElimination, FindsEveryPointAsABlockAndKeepsTheCamerasAndFocal) {
  const Bundle bundle = MakeBundle(60, 5, 1);
  EliminationBlocks blocks;
  ASSERT_TRUE(tirn::FindEliminationBlocks(UpperPattern(bundle.a), 64, blocks));
  EXPECT_EQ(blocks.eliminated, 60 * 3);
  ASSERT_EQ(blocks.block_starts.size(), 61u);
  for (size_t b = 0; b < 60; ++b) {
    EXPECT_EQ(blocks.block_starts[b + 1] - blocks.block_starts[b], 3);
    EXPECT_EQ(blocks.ordering[static_cast<size_t>(blocks.block_starts[b])], bundle.point_first[b]);
  }
  EXPECT_EQ(blocks.ordering.size(), static_cast<size_t>(bundle.a.rows()));
  // Too many kept unknowns for the dense system, or more kept than eliminated (a dense matrix:
  // one block of it, the rest kept): no blocks.
  EXPECT_FALSE(tirn::FindEliminationBlocks(UpperPattern(bundle.a), 30, blocks));
  EXPECT_FALSE(tirn::FindEliminationBlocks(UpperPattern(MatX::Ones(20, 20)), 64, blocks));
}

// Solutions against Eigen's dense LL^T, on one thread and on many (the same bits).
TEST(BlockElimination, SolvesAsADenseFactorisationDoesTheSameOnAnyNumberOfThreads) {
  for (const auto& [points, cameras] : {std::pair{40, 3}, {400, 12}}) {
    SCOPED_TRACE(points);
    const Bundle bundle = MakeBundle(points, cameras, 3);
    const int n = static_cast<int>(bundle.a.rows());
    EliminationBlocks blocks;
    ASSERT_TRUE(tirn::FindEliminationBlocks(UpperPattern(bundle.a), 512, blocks));
    const CompressedColumns lower = OrderedLower(bundle.a, blocks.ordering);
    BlockEliminationSolver solver;
    ASSERT_TRUE(solver.Prepare(lower, blocks));
    const VecX b = RandomVector(n, 4);
    const VecX expected = bundle.a.llt().solve(b);
    std::vector<VecX> solutions;
    for (int threads : {1, 8}) {
      tirn::SetWorkerThreads(threads);
      VecX x;
      ASSERT_TRUE(solver.Solve(lower, blocks.ordering, b, x));
      EXPECT_LT((x - expected).norm(), 1e-9 * expected.norm());
      solutions.push_back(x);
    }
    tirn::SetWorkerThreads(0);
    EXPECT_EQ(solutions[0], solutions[1]);
    EXPECT_EQ(solver.factorizations(), 2);
  }
}

TEST(BlockElimination, RefusesAMatrixThatIsNotPositiveDefiniteAndLeavesXAlone) {
  const Bundle bundle = MakeBundle(40, 3, 5);
  EliminationBlocks blocks;
  ASSERT_TRUE(tirn::FindEliminationBlocks(UpperPattern(bundle.a), 64, blocks));
  const int point = blocks.ordering[0];
  const int camera = blocks.ordering.back();
  struct Case {
    const char* name;
    int unknown;
  };
  for (const Case& c : {Case{"point block", point}, Case{"kept system", camera}}) {
    SCOPED_TRACE(c.name);
    MatX a = bundle.a;
    a(c.unknown, c.unknown) = -1.0;
    const CompressedColumns lower = OrderedLower(a, blocks.ordering);
    BlockEliminationSolver solver;
    ASSERT_TRUE(solver.Prepare(lower, blocks));
    VecX x = VecX::Constant(a.rows(), 7.0);
    EXPECT_FALSE(solver.Solve(lower, blocks.ordering, RandomVector(static_cast<int>(a.rows()), 6), x));
    EXPECT_EQ(x, VecX::Constant(a.rows(), 7.0));
  }
}

TEST(BlockElimination, PrepareRefusesBlocksThatShareAnEntry) {
  const Bundle bundle = MakeBundle(40, 3, 7);
  EliminationBlocks blocks;
  ASSERT_TRUE(tirn::FindEliminationBlocks(UpperPattern(bundle.a), 64, blocks));
  MatX a = bundle.a;
  const int first = blocks.ordering[0];
  const int second = blocks.ordering[3];
  a(first, second) = a(second, first) = 0.5;
  BlockEliminationSolver solver;
  EXPECT_FALSE(solver.Prepare(OrderedLower(a, blocks.ordering), blocks));
}
