// The optimizers' working matrices: in-place Jacobian refills and the planned normal product,
// checked bit for bit against the row-map assembly and product they replace.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <random>
#include <stdexcept>
#include <utility>
#include <vector>

#include "base/parallel_for.h"
#include "estimation/sparse_lm.h"
#include "estimation/sparse_matrix.h"
#include "estimation/sparse_normal_equations.h"

using tirn::CompressedColumns;
using tirn::CompressedRowJacobian;
using tirn::NormalMatrix;
using tirn::VecX;

namespace {

using Pairs = std::vector<std::pair<int, double>>;

// Reports scripted pairs: call k reports script[k], the last one from then on.
class ScriptedRow : public CSparseFunction {
 public:
  explicit ScriptedRow(std::vector<Pairs> script) : script_(std::move(script)) {}
  double Value(const VecX& x) override { return 0.0; }
  void Gradient(const VecX& x, CSparseVector* row) override {
    const Pairs& pairs = script_[std::min(calls_++, script_.size() - 1)];
    for (const auto& [column, value] : pairs) row->Add(column, value);
  }

 private:
  std::vector<Pairs> script_;
  size_t calls_ = 0;
};

// Two identical sets of scripted rows: one fills the compressed Jacobian, the other the row map.
struct TwinRows {
  explicit TwinRows(const std::vector<std::vector<Pairs>>& scripts) {
    for (const auto& script : scripts) {
      rows.push_back(std::make_unique<ScriptedRow>(script));
      twins.push_back(std::make_unique<ScriptedRow>(script));
      row_pointers.push_back(rows.back().get());
      twin_pointers.push_back(twins.back().get());
    }
  }
  std::vector<std::unique_ptr<ScriptedRow>> rows, twins;
  std::vector<CSparseFunction*> row_pointers, twin_pointers;
};

// Every stored entry of the compressed Jacobian, by (row, column).
std::map<std::pair<int, int>, double> Entries(const CompressedRowJacobian& j) {
  std::map<std::pair<int, int>, double> entries;
  for (int i = 0; i < j.rows(); ++i) {
    for (int p = j.row_starts()[i]; p < j.row_starts()[i + 1]; ++p) {
      EXPECT_TRUE(p == j.row_starts()[i] || j.column_indices()[p - 1] < j.column_indices()[p]);
      entries[{i, j.column_indices()[p]}] = j.values()[p];
    }
  }
  return entries;
}

std::map<std::pair<int, int>, double> Entries(const CSparseMatrix& a) {
  std::map<std::pair<int, int>, double> entries;
  for (int i = 0; i < a.rows(); ++i) {
    for (const auto& [c, v] : a.row(i)) entries[{i, c}] = v;
  }
  return entries;
}

// Every stored entry of a triangle in compressed columns as (larger index, smaller index) of
// the unknowns, so that a lower and an upper triangle of one symmetric matrix give the same map.
// Row and column k belong to unknown ordering[k] (to unknown k without an ordering).
std::map<std::pair<int, int>, double> TriangleEntries(const CompressedColumns& a,
                                                      const std::vector<int>& ordering = {}) {
  std::map<std::pair<int, int>, double> entries;
  auto unknown = [&](int k) { return ordering.empty() ? k : ordering[k]; };
  for (int c = 0; c < a.n; ++c) {
    for (int p = a.column_starts[c]; p < a.column_starts[c + 1]; ++p) {
      const int r = unknown(a.row_indices[p]);
      const int u = unknown(c);
      entries[{std::max(r, u), std::min(r, u)}] = a.values[p];
    }
  }
  return entries;
}

// The row-by-row product the optimizers used to form: lower triangle of J^T W J with every
// diagonal stored, in compressed columns.
CompressedColumns ReferenceNormal(const CSparseMatrix& jacobian, const VecX* weights) {
  CSparseMatrix normal;
  if (weights != nullptr) {
    jacobian.ComputeAtWA(normal, *weights);
  } else {
    jacobian.ComputeAtA(normal);
  }
  for (int i = 0; i < normal.rows(); ++i) normal.At(i, i);
  return *normal.ToSolverLower();
}

// Rows in the shapes the optimizers meet: bundle-like camera (6) and point (3) runs shared by an
// x and a y row, a smoothness row between two cameras, scattered single columns, an empty row,
// a dense prior row; column 13 is reached by no row.
std::vector<std::vector<Pairs>> MixedRows(unsigned seed) {
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  auto run = [&](Pairs& pairs, int first, int count) {
    for (int k = 0; k < count; ++k) pairs.emplace_back(first + k, value(random));
  };
  std::vector<std::vector<Pairs>> rows;
  for (int camera : {0, 6}) {
    for (int point : {20, 23, 26}) {
      for (int axis = 0; axis < 2; ++axis) {
        Pairs pairs;
        run(pairs, camera, 6);
        run(pairs, point, 3);
        rows.push_back({pairs});
      }
    }
  }
  Pairs smoothness;
  smoothness.emplace_back(8, value(random));
  smoothness.emplace_back(2, value(random));
  rows.push_back({smoothness});
  rows.push_back({{{27, value(random)}, {14, value(random)}, {3, value(random)}}});
  rows.push_back({Pairs{}});
  Pairs prior;
  for (int c = 0; c < 29; c += 2) prior.emplace_back(c == 12 ? 11 : c, value(random));
  rows.push_back({prior});
  return rows;
}

}  // namespace

TEST(CompressedRowJacobian, RefillsEqualTheRowMapAssemblyCallAfterCall) {
  // Each row's script runs over three fills: reports out of column order, a repeated column
  // (the later value counts), a column that joins in the second fill, a column left out in the
  // third (it keeps its value), an empty row.
  const std::vector<std::vector<Pairs>> scripts = {
      {{{2, 1.5}, {0, -2.0}}, {{2, 1.25}, {0, -1.0}}},
      {{{1, 9.0}, {1, 5.0}}, {{1, 4.0}}},
      {{{3, 1.0}}, {{3, 2.0}, {4, -3.0}}, {{4, 7.0}}},
      {Pairs{}},
      {{{0, 0.5}, {1, 0.25}, {2, 0.125}, {3, 0.0}, {4, -0.5}}},
  };
  TwinRows rows(scripts);
  CompressedRowJacobian compressed(5, 5);
  CSparseMatrix row_map(5, 5, tirn::kSparseGeneral);
  const VecX x = VecX::Zero(5);
  const VecX v = VecX::LinSpaced(5, -1.0, 3.0);
  const bool expected_growth[] = {true, true, false};
  for (int fill = 0; fill < 3; ++fill) {
    SCOPED_TRACE(fill);
    const int version = compressed.pattern_version();
    EXPECT_EQ(compressed.Fill(rows.row_pointers, x), expected_growth[fill]);
    EXPECT_EQ(compressed.pattern_version() != version, expected_growth[fill]);
    EquationOptimizer_LMSparse::ComputeJacobian(row_map, rows.twin_pointers, x);
    EXPECT_EQ(Entries(compressed), Entries(row_map));
    EXPECT_EQ(compressed.MultiplyTransposed(v), row_map.MultiplyTransposed(v));
  }
}

TEST(CompressedRowJacobian, RefusesAColumnOutsideTheProblem) {
  for (const int column : {-1, 4}) {
    ScriptedRow row({{{0, 1.0}, {column, 1.0}}});
    std::vector<CSparseFunction*> rows{&row};
    CompressedRowJacobian jacobian(1, 4);
    EXPECT_THROW(jacobian.Fill(rows, VecX::Zero(4)), std::out_of_range) << column;
  }
}

TEST(NormalMatrix, EqualsTheRowByRowProductBitForBit) {
  for (const unsigned seed : {1u, 2u, 3u}) {
    for (const bool weighted : {false, true}) {
      SCOPED_TRACE(testing::Message() << "seed " << seed << (weighted ? ", weighted" : ""));
      TwinRows rows(MixedRows(seed));
      const int m = static_cast<int>(rows.row_pointers.size());
      const int n = 30;
      CompressedRowJacobian compressed(m, n);
      compressed.Fill(rows.row_pointers, VecX::Zero(n));
      CSparseMatrix row_map(m, n, tirn::kSparseGeneral);
      EquationOptimizer_LMSparse::ComputeJacobian(row_map, rows.twin_pointers, VecX::Zero(n));
      VecX w = VecX::LinSpaced(m, 0.3, 1.7);
      const VecX* weights = weighted ? &w : nullptr;

      NormalMatrix normal;
      normal.Compute(compressed, weights);
      const CompressedColumns& lower = normal.matrix();
      EXPECT_EQ(lower.flags, tirn::kSparseSymmetricLower);
      std::vector<int> sorted_ordering = normal.ordering();
      std::sort(sorted_ordering.begin(), sorted_ordering.end());
      for (int k = 0; k < n; ++k) {
        EXPECT_EQ(sorted_ordering[k], k);  // a permutation of the unknowns
        // Rows ascend from the diagonal, and each unknown finds its own diagonal entry.
        ASSERT_LT(lower.column_starts[k], lower.column_starts[k + 1]);
        EXPECT_EQ(lower.row_indices[lower.column_starts[k]], k);
        for (int p = lower.column_starts[k] + 1; p < lower.column_starts[k + 1]; ++p) {
          EXPECT_LT(lower.row_indices[p - 1], lower.row_indices[p]);
        }
        EXPECT_EQ(&normal.Diagonal(normal.ordering()[k]), &lower.values[lower.column_starts[k]]);
      }
      EXPECT_EQ(TriangleEntries(lower, normal.ordering()),
                TriangleEntries(ReferenceNormal(row_map, weights)));

      // A second product over new values reuses the plan and still agrees.
      const int version = normal.pattern_version();
      w *= 0.5;
      normal.Compute(compressed, weights);
      EXPECT_EQ(normal.pattern_version(), version);
      EXPECT_EQ(TriangleEntries(normal.matrix(), normal.ordering()),
                TriangleEntries(ReferenceNormal(row_map, weights)));
    }
  }
}

// A Jacobian of many rows is summed in shares on several threads. Bundle-like rows: 12
// cameras and a focal length shared by every row, 2,000 points seen by 3 cameras each, so the
// camera entries gather products from every share and the point entries from one or two. The
// product must agree with the row-by-row one to rounding and be the same bits on one thread and
// on several. About 0.1 s.
TEST(NormalMatrix, ManyRowsSumInSharesTheSameOnAnyNumberOfThreads) {
  constexpr int kCameras = 12, kPoints = 2000;
  const int n = 6 * kCameras + 1 + 3 * kPoints;
  std::mt19937 random(7);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  std::vector<std::vector<Pairs>> scripts;
  for (int point = 0; point < kPoints; ++point) {
    for (int view = 0; view < 3; ++view) {
      const int camera = (point + 4 * view) % kCameras;
      for (int axis = 0; axis < 2; ++axis) {
        Pairs pairs;
        for (int k = 0; k < 6; ++k) pairs.emplace_back(6 * camera + k, value(random));
        pairs.emplace_back(6 * kCameras, value(random));
        for (int k = 0; k < 3; ++k) pairs.emplace_back(6 * kCameras + 1 + 3 * point + k, value(random));
        scripts.push_back({pairs});
      }
    }
  }
  TwinRows rows(scripts);
  const int m = static_cast<int>(rows.row_pointers.size());
  CompressedRowJacobian compressed(m, n);
  compressed.Fill(rows.row_pointers, VecX::Zero(n));
  CSparseMatrix row_map(m, n, tirn::kSparseGeneral);
  EquationOptimizer_LMSparse::ComputeJacobian(row_map, rows.twin_pointers, VecX::Zero(n));
  const VecX w = VecX::LinSpaced(m, 0.3, 1.7);

  std::vector<std::vector<double>> products;
  for (const int threads : {1, 5}) {
    tirn::SetWorkerThreads(threads);
    NormalMatrix normal;
    normal.Compute(compressed, &w);
    products.push_back(normal.matrix().values);
    const auto expected = TriangleEntries(ReferenceNormal(row_map, &w));
    const auto computed = TriangleEntries(normal.matrix(), normal.ordering());
    ASSERT_EQ(computed.size(), expected.size());
    double largest = 0.0, worst = 0.0;
    for (const auto& [entry, v] : expected) {
      largest = std::max(largest, std::abs(v));
      worst = std::max(worst, std::abs(computed.at(entry) - v));
    }
    EXPECT_LT(worst, 1e-13 * largest) << threads << " threads";
  }
  tirn::SetWorkerThreads(0);
  EXPECT_EQ(products[0], products[1]);
}

TEST(NormalMatrix, FollowsAJacobianWhosePatternGrows) {
  // Row 1 reaches column 3 only from the second fill on.
  const std::vector<std::vector<Pairs>> scripts = {
      {{{0, 1.0}, {1, 2.0}}},
      {{{1, 3.0}}, {{1, 0.5}, {3, 4.0}}},
  };
  TwinRows rows(scripts);
  CompressedRowJacobian compressed(2, 5);
  CSparseMatrix row_map(2, 5, tirn::kSparseGeneral);
  NormalMatrix normal;
  for (int fill = 0; fill < 2; ++fill) {
    SCOPED_TRACE(fill);
    compressed.Fill(rows.row_pointers, VecX::Zero(5));
    EquationOptimizer_LMSparse::ComputeJacobian(row_map, rows.twin_pointers, VecX::Zero(5));
    const int version = normal.pattern_version();
    normal.Compute(compressed, nullptr);
    EXPECT_NE(normal.pattern_version(), version);
    EXPECT_EQ(TriangleEntries(normal.matrix(), normal.ordering()),
              TriangleEntries(ReferenceNormal(row_map, nullptr)));
  }
}

TEST(LowerColumnsCopy, RefreshesValuesInPlaceAndConvertsANewPatternAnew) {
  CSparseMatrix h(4, 4, 0);
  h.At(1, 0) = 2.0;
  h.At(0, 2) = 5.0;  // above the diagonal: not converted
  h.At(3, 3) = 1.0;
  tirn::LowerColumnsCopy copy;
  auto expect_converted = [&] {
    CSparseMatrix reference;
    h.CopyTo(reference);
    ASSERT_TRUE(copy.Refresh(h));
    const CompressedColumns* refreshed = copy.copy();
    for (int i = 0; i < 4; ++i) reference.At(i, i);
    const auto expected = reference.ToSolverLower();
    EXPECT_EQ(refreshed->column_starts, expected->column_starts);
    EXPECT_EQ(refreshed->row_indices, expected->row_indices);
    EXPECT_EQ(refreshed->values, expected->values);
  };
  expect_converted();
  EXPECT_TRUE(h.Has(2, 2));  // every diagonal is stored
  const int version = copy.pattern_version();
  h.Zero();
  h.At(1, 0) = -1.0;
  h.At(2, 2) = 8.0;
  expect_converted();
  EXPECT_EQ(copy.pattern_version(), version);
  h.At(3, 1) = 0.5;
  expect_converted();
  EXPECT_NE(copy.pattern_version(), version);
}

TEST(SparseLM, AResidualThatReportsANewColumnLaterIsSolvedWithANewAnalysis) {
  // r0 = x0 - 1, r1 = x0 x1 - 3; r1 reports its x1 derivative only from its second row on, so
  // the normal equations change their pattern after the first accepted step.
  class Late : public CSparseFunction {
   public:
    double Value(const VecX& x) override { return x[0] * x[1] - 3.0; }
    void Gradient(const VecX& x, CSparseVector* row) override {
      row->Add(0, x[1]);
      if (calls_++ > 0) row->Add(1, x[0]);
    }

   private:
    int calls_ = 0;
  } late;
  class Pin : public CSparseFunction {
   public:
    double Value(const VecX& x) override { return x[0] - 1.0; }
    void Gradient(const VecX& x, CSparseVector* row) override { row->Add(0, 1.0); }
  } pin;
  std::vector<CSparseFunction*> terms{&pin, &late};
  EquationOptimizer_LMSparse optimizer;
  optimizer.max_iterations = 30;
  VecX x(2);
  x << 1.5, 1.0;
  double cost = 0.0;
  testing::internal::CaptureStdout();
  optimizer.Solve(terms, x, &cost);
  const std::string output = testing::internal::GetCapturedStdout();
  EXPECT_EQ(output.find("No Solution"), std::string::npos);
  EXPECT_EQ(optimizer.last_run().analyses, 2);
  EXPECT_NEAR(x[0], 1.0, 1e-9);
  EXPECT_NEAR(x[1], 3.0, 1e-9);
}
