// Sparse rows and matrices: products against Eigen, lower-triangle conversion, stored patterns.
#include <gtest/gtest.h>

#include <random>

#include <Eigen/Dense>

#include "estimation/solver_sparse_matrix.h"
#include "estimation/sparse_matrix.h"
#include "estimation/sparse_matrix_variants.h"

using tirn::CompressedColumns;
using tirn::MatX;
using tirn::VecX;

namespace {

// A 40 x 15 matrix with about a fifth of its entries stored, some of them stored zeros.
CSparseMatrix RandomSparse(unsigned seed, int rows = 40, int columns = 15) {
  // The seed fixes the sequence, so a test meets the same matrix on every run. A value is drawn
  // just for stored, nonzero cells, so changing the loop order or the zero rule shifts the entries
  // that follow.
  std::mt19937 random(seed);
  std::uniform_real_distribution<double> value(-2.0, 2.0);
  std::bernoulli_distribution stored(0.2);
  CSparseMatrix a(rows, columns, tirn::kSparseGeneral);
  for (int i = 0; i < rows; ++i) {
    for (int j = 0; j < columns; ++j) {
      // Stored zeros, as at (3, 4) where 3 + 4 = 7, keep "stored" and "nonzero" apart: code that
      // dropped them would change the pattern without changing the dense values.
      if (stored(random)) a.At(i, j) = (i + j) % 7 == 0 ? 0.0 : value(random);
    }
  }
  return a;
}

// Copies stored entries as they stand. A symmetric-lower matrix comes out as its lower triangle,
// not mirrored, so callers compare it with a triangle.
MatX Dense(const CSparseMatrix& a) {
  MatX d = MatX::Zero(a.rows(), a.columns());
  for (int i = 0; i < a.rows(); ++i) {
    for (const auto& [c, v] : a.row(i)) d(i, c) = v;
  }
  return d;
}

bool NothingAboveTheDiagonal(const CSparseMatrix& a) {
  for (int i = 0; i < a.rows(); ++i) {
    // Row entries are ordered by column, so the last one has the largest column and settles the
    // whole row. The empty check must come first, since rbegin() of an empty row cannot be read.
    if (!a.row(i).empty() && a.row(i).rbegin()->first > i) return false;
  }
  return true;
}

}  // namespace

TEST(SparseMatrix, NormalProductsEqualEigensDenseProductsInTheLowerTriangle) {
  const CSparseMatrix a = RandomSparse(3);
  const MatX dense = Dense(a);
  VecX w(a.rows());
  // Weights run 0.25, 0.35, ..., 0.65 and repeat. Being unequal, they expose a product that
  // ignores them or pairs them with the wrong rows.
  for (Eigen::Index i = 0; i < w.size(); ++i) w[i] = 0.25 + 0.1 * static_cast<double>(i % 5);

  CSparseMatrix ata;
  a.ComputeAtA(ata);
  CSparseMatrix atwa;
  a.ComputeAtWA(atwa, w);
  const MatX expected_ata = dense.transpose() * dense;
  const MatX expected_atwa = dense.transpose() * w.asDiagonal() * dense;
  for (const auto& [name, result, expected] :
       {std::tuple{"A^T A", &ata, &expected_ata}, std::tuple{"A^T W A", &atwa, &expected_atwa}}) {
    SCOPED_TRACE(name);
    EXPECT_EQ(result->flags(), tirn::kSparseSymmetricLower);
    EXPECT_TRUE(NothingAboveTheDiagonal(*result));
    // The products store just one half, so Eigen's full product is cut to the same half before the
    // difference is taken.
    const MatX lower = expected->triangularView<Eigen::Lower>();
    EXPECT_LT((Dense(*result) - lower).cwiseAbs().maxCoeff(), 1e-12);
  }
}

TEST(SparseMatrix, NormalProductKeepsTheTargetsPatternAndFlagsInPlace) {
  CSparseMatrix a(2, 3, tirn::kSparseGeneral);
  a.At(0, 0) = 1.0;
  a.At(0, 2) = 2.0;
  a.At(1, 1) = 3.0;
  CSparseMatrix target(3, 3, 0);
  target.At(1, 0) = 5.0;  // a stored entry the product never touches
  target.At(0, 1) = 7.0;  // above the diagonal
  // A is [1 0 2; 0 3 0], so the lower triangle of the product holds (0,0) = 1, (1,1) = 9, (2,0) =
  // 2 and (2,2) = 4.
  a.ComputeAtA(target);
  EXPECT_EQ(target.flags(), 0);
  // Has must be asked before Get, because Get on an absent position would create the entry and
  // hide a lost one.
  EXPECT_TRUE(target.Has(1, 0));
  EXPECT_EQ(target.Get(1, 0), 0.0);  // zeroed, kept
  EXPECT_EQ(target.Get(0, 1), 0.0);
  EXPECT_EQ(target.Get(2, 0), 2.0);
  EXPECT_EQ(target.Get(2, 2), 4.0);
  // Four product entries plus the two kept zeros at (1,0) and (0,1). The reads above add nothing,
  // as those positions are stored already.
  EXPECT_EQ(target.NonZeroCount(), 6);

  // A 2 x 2 target cannot hold the 3 x 3 result, so it is set up anew with the lower-triangle
  // flag. Columns 0 and 1 of A share no row, hence no entry at (1,0).
  CSparseMatrix wrong_size(2, 2, 0);
  a.ComputeAtA(wrong_size);
  EXPECT_EQ(wrong_size.rows(), 3);
  EXPECT_EQ(wrong_size.flags(), tirn::kSparseSymmetricLower);
  EXPECT_FALSE(wrong_size.Has(1, 0));
}

TEST(SparseMatrix, VectorProductsAndMatrixProductMatchEigen) {
  const CSparseMatrix a = RandomSparse(5);
  const CSparseMatrix b = RandomSparse(6, 15, 9);
  const MatX da = Dense(a);
  const MatX db = Dense(b);
  const VecX v_rows = VecX::LinSpaced(a.rows(), -1.0, 1.0);
  const VecX v_columns = VecX::LinSpaced(a.columns(), 0.5, 2.0);
  EXPECT_LT((a.MultiplyTransposed(v_rows) - da.transpose() * v_rows).norm(), 1e-12);
  EXPECT_LT((a.MultiplyVector(v_columns) - da * v_columns).norm(), 1e-12);

  CSparseMatrix product;
  ASSERT_TRUE(a.MultiplyMatrix(b, product));
  EXPECT_EQ(product.flags(), tirn::kSparseGeneral);
  EXPECT_LT((Dense(product) - da * db).cwiseAbs().maxCoeff(), 1e-12);
  for (int i = 0; i < product.rows(); ++i) {
    for (const auto& [c, value] : product.row(i)) EXPECT_NE(value, 0.0);  // zero sums not stored
  }

  CSparseMatrix untouched(1, 1, 0);
  untouched.At(0, 0) = 9.0;
  // A 2 x 3 matrix times a 2 x 2 one: the inner sizes 3 and 2 differ, so the call returns false
  // and the target keeps its content.
  EXPECT_FALSE(RandomSparse(1, 2, 3).MultiplyMatrix(RandomSparse(2, 2, 2), untouched));
  EXPECT_EQ(untouched.Get(0, 0), 9.0);
}

TEST(SparseMatrix, EntriesExistFromFirstTouchAndStay) {
  CSparseMatrix a(3, 3, tirn::kSparseGeneral);
  EXPECT_FALSE(a.Has(1, 2));
  EXPECT_FALSE(a.SetExisting(1, 2, 4.0));
  // The refused write must not have created the entry, and this has to be checked before the Get
  // below creates it.
  EXPECT_FALSE(a.Has(1, 2));
  EXPECT_EQ(a.Get(1, 2), 0.0);  // reading through At creates a stored zero
  EXPECT_TRUE(a.Has(1, 2));
  EXPECT_TRUE(a.SetExisting(1, 2, 4.0));
  // Zero clears values but keeps the pattern, so the entry is still there afterwards.
  a.Zero();
  EXPECT_TRUE(a.Has(1, 2));
  EXPECT_EQ(a.Get(1, 2), 0.0);
  EXPECT_FALSE(a.Has(3, 0));
  EXPECT_FALSE(a.Has(-1, 0));
}

// With symmetric storage the lower triangle stands for the whole matrix, which is its own
// transpose. Flipping it would move (2,0) to (0,2), above the diagonal, so a plain copy is
// expected there.
TEST(SparseMatrix, TransposeCopiesSymmetricMatricesAndFlipsOthers) {
  CSparseMatrix symmetric(3, 3, tirn::kSparseSymmetricLower);
  symmetric.At(2, 0) = 1.5;
  symmetric.At(1, 1) = 2.0;
  CSparseMatrix copy;
  symmetric.Transpose(copy);
  EXPECT_EQ(Dense(copy), Dense(symmetric));
  EXPECT_EQ(copy.flags(), tirn::kSparseSymmetricLower);

  const CSparseMatrix general = RandomSparse(8);
  CSparseMatrix flipped;
  general.Transpose(flipped);
  EXPECT_EQ(Dense(flipped), Dense(general).transpose());
  EXPECT_EQ(flipped.flags(), general.flags());
}

TEST(SparseMatrix, LowerConversionDropsTheUpperTriangleAndOrdersEachColumn) {
  CSparseMatrix a = RandomSparse(9, 15, 15);
  a.At(4, 4);  // a stored zero on the diagonal is converted like any entry
  const auto ccs = a.ToSolverLower();
  ASSERT_NE(ccs, nullptr);
  EXPECT_EQ(ccs->flags, tirn::kSparseSymmetricLower);
  EXPECT_EQ(static_cast<int>(ccs->values.size()), a.LowerNonZeroCount());
  EXPECT_EQ(ccs->column_starts.back(), a.LowerNonZeroCount());
  MatX rebuilt = MatX::Zero(15, 15);
  for (int c = 0; c < ccs->n; ++c) {
    for (int p = ccs->column_starts[c]; p < ccs->column_starts[c + 1]; ++p) {
      // Within a column, rows start no higher than the diagonal and strictly ascend, which also
      // rules out a repeated row.
      EXPECT_GE(ccs->row_indices[p], c);
      if (p > ccs->column_starts[c]) {
        EXPECT_GT(ccs->row_indices[p], ccs->row_indices[p - 1]);
      }
      rebuilt(ccs->row_indices[p], c) = ccs->values[p];
    }
  }
  EXPECT_EQ(rebuilt, MatX(Dense(a).triangularView<Eigen::Lower>()));
  EXPECT_EQ(ccs->row_indices[ccs->column_starts[4]], 4);  // the diagonal comes first

  CSparseMatrix round_trip;
  round_trip.FromSolverMatrix(*ccs);
  EXPECT_EQ(Dense(round_trip), rebuilt);
  // The counts agree only if stored zeros survive both conversions; the dense comparison above
  // cannot see them.
  EXPECT_EQ(round_trip.NonZeroCount(), a.LowerNonZeroCount());

  // No rows but three columns still needs n + 1 = 4 column starts, all zero.
  const auto empty = CSparseMatrix(0, 3, 0).ToSolverLower();
  ASSERT_NE(empty, nullptr);
  EXPECT_EQ(empty->n, 3);
  EXPECT_EQ(empty->m, 0);
  EXPECT_EQ(empty->column_starts, (std::vector<int>{0, 0, 0, 0}));
}

// The triplets give (1,0) = 3, (2,0) = 4, (1,1) = 5 and (0,2) = 6. A lookup that took the first
// entry of column 0 for its diagonal would wrongly answer for (0,0).
TEST(SolverSparseMatrix, QueriesSeeOnlyStoredEntries) {
  // Column 0 holds rows 1 and 2 but not row 0.
  const int rows[] = {1, 2, 1, 0};
  const int columns[] = {0, 0, 1, 2};
  const double values[] = {3.0, 4.0, 5.0, 6.0};
  CSolverSparseMatrix t(rows, columns, values, 3, 3, 4, tirn::kSparseGeneral);
  EXPECT_EQ(t.Find(0, 0), nullptr);
  EXPECT_FALSE(t.SetValue(0, 0, 1.0));
  EXPECT_FALSE(t.Has(0, 0));
  EXPECT_TRUE(t.SetValue(2, 0, 8.0));
  double value = 0.0;
  EXPECT_TRUE(t.GetValue(2, 0, &value));
  EXPECT_EQ(value, 8.0);
  // InRange tests bounds alone: (2,2) is inside the matrix though nothing is stored there.
  EXPECT_TRUE(t.InRange(2, 2));
  EXPECT_FALSE(t.InRange(3, 0));
  // Column 0 . column 1 over the common row 1.
  EXPECT_EQ(t.ColumnDot(0, 1), 15.0);
  // Column 2 holds row 0 and column 1 holds row 1, so no row is shared and the sum stays zero.
  EXPECT_EQ(t.ColumnDot(2, 1), 0.0);

  CSolverSparseMatrix flipped;
  t.Transpose(flipped);
  // The 8 written at (2,0) above now sits at (0,2), and the 6 from (0,2) at (2,0).
  EXPECT_TRUE(flipped.GetValue(0, 2, &value));
  EXPECT_EQ(value, 8.0);
  EXPECT_TRUE(flipped.Has(2, 0));
  std::vector<int> r, c;
  std::vector<double> v;
  flipped.ToTriplets(r, c, v);
  EXPECT_EQ(v.size(), 4u);

  CSolverSparseMatrix none;
  EXPECT_EQ(none.Find(0, 0), nullptr);
  EXPECT_EQ(none.GetRowCount(), 0);
  EXPECT_EQ(none.ColumnDot(0, 0), 0.0);
  none.Transpose(flipped);  // nothing to transpose: the target keeps its matrix
  EXPECT_NE(flipped.matrix(), nullptr);
}

TEST(SolverSparseMatrix, TripletsOutsideTheMatrixAreRefused) {
  // Row 3 is one past the end of a 3-row matrix. The valid first triplet does not rescue the set:
  // nothing is built.
  const int rows[] = {0, 3};
  const int columns[] = {0, 0};
  const double values[] = {1.0, 2.0};
  CSolverSparseMatrix t;
  EXPECT_EQ(t.SetFromTriplets(rows, columns, values, 3, 3, 2, 0), nullptr);
  EXPECT_EQ(t.matrix(), nullptr);
}

TEST(SparseMatrixVariants, InsertionOrderRowsSetAppendAndConvert) {
  CSparseMatrix_Vector v(2, 3, tirn::kSparseGeneral);
  v.Set(1, 0, 1.0);
  v.Set(1, 0, 2.0);  // one pair with the second value
  EXPECT_EQ(v.row(1).size(), 1u);
  EXPECT_EQ(v.Get(1, 0), 2.0);
  EXPECT_EQ(v.Get(0, 2), 0.0);
  EXPECT_FALSE(v.Has(0, 2));  // reading created nothing
  CSparseVector appended;
  appended.Add(1, 3.0);
  appended.Add(1, 4.0);
  v.AppendRow(1, &appended);  // repeated columns are not merged
  // One pair from Set, now holding 2, plus the two appended pairs for column 1.
  EXPECT_EQ(v.row(1).size(), 3u);
  EXPECT_EQ(v.ToSolverLower()->flags, tirn::kSparseGeneral);  // its own flag word

  CSparseMatrix_ListType l(2, 2, tirn::kSparseGeneral);
  l.Add(0, 1, 2.0);
  l.Add(0, 1, 3.0);
  // Add accumulates where Set replaces: 2 + 3 = 5, which Multiply then doubles to 10.
  l.Multiply(0, 1, 2.0);
  l.Multiply(1, 0, 7.0);  // absent: appended as (0, 7)
  EXPECT_EQ(l.Get(0, 1), 10.0);
  EXPECT_EQ(l.Get(1, 0), 7.0);
  EXPECT_EQ(l.RowSums(), (VecX(2) << 10.0, 7.0).finished());
  l.Scale(0.5);
  EXPECT_EQ(l.Get(0, 1), 5.0);
  // Unlike the vector variant above, the list variant marks its conversion as symmetric lower
  // although it was constructed as general.
  EXPECT_EQ(l.ToSolverLower()->flags, tirn::kSparseSymmetricLower);
}

TEST(SparseMatrixVariants, NormalProductMatchesTheMapMatrix) {
  const CSparseMatrix a = RandomSparse(11);
  CSparseMatrix_Vector v(a.rows(), a.columns(), tirn::kSparseGeneral);
  CSparseMatrix_ListType l(a.rows(), a.columns(), tirn::kSparseGeneral);
  for (int i = 0; i < a.rows(); ++i) {
    for (const auto& [c, value] : a.row(i)) {
      v.Set(i, c, value);
      l.Set(i, c, value);
    }
  }
  CSparseMatrix expected;
  a.ComputeAtA(expected);
  CSparseMatrix_Vector vn;
  v.ComputeAtA(vn);
  CSparseMatrix_ListType ln;
  l.ComputeAtA(ln);
  EXPECT_EQ(vn.flags(), tirn::kSparseSymmetricLower);
  for (int i = 0; i < a.columns(); ++i) {
    for (int j = 0; j <= i; ++j) {
      // Get on the map matrix would store a zero at an absent position, and the pattern comparison
      // below would then see an entry the product never made. The guard keeps the pattern intact.
      const double e = expected.Has(i, j) ? expected.Get(i, j) : 0.0;
      EXPECT_NEAR(vn.Get(i, j), e, 1e-12);
      EXPECT_NEAR(ln.Get(i, j), e, 1e-12);
      EXPECT_EQ(vn.Has(i, j), expected.Has(i, j));
    }
  }
}

TEST(MatrixCorrelation, AddsOnlyToAllocatedLists) {
  CMatrixCorrelation correlation;
  correlation.Add(0, 1);
  EXPECT_EQ(correlation.count(), 0);
  correlation.Allocate(2);
  correlation.Add(1, 5);
  // Two lists were allocated, so index 2 is one past the last; list 1 must still hold just its 5.
  correlation.Add(2, 6);
  EXPECT_EQ(correlation.list(1), std::vector<int>{5});
  correlation.Clear();
  EXPECT_EQ(correlation.count(), 0);
}
