// The common focal fit vanishes at the true squared factor; the per-frame entry residuals have the
// values, weights and derivative entries their callers rely on.
#include "selfcalib/residuals_rotation_variable.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "estimation/sparse_matrix.h"

namespace {

using tirn::Mat3;
using tirn::MatX;
using tirn::Vec3;
using tirn::VecX;

// With D = diag(s^2, s^2, 1), the result M satisfies M D M^T = S R R^T S = D, so w = s^2 is an
// exact solution for each matrix built here. For s = 1.4 that is w = 1.96. A further factor c on M
// only multiplies M D M^T by c^2.
Mat3 Conjugated(double s, const Vec3& axis, double angle) {
  const Mat3 S = Vec3(s, s, 1.0).asDiagonal();
  return S * Eigen::AngleAxisd(angle, axis.normalized()).toRotationMatrix() * S.inverse();
}

VecX Scalar(double w) { return VecX::Constant(1, w); }

TEST(RotationKKTLinear, VanishesWithZeroSlopeAtTheTrueSquareForAnyScaleOfM) {
  const double s = 1.4;
  ZRotKKT_LinearExpress cost;
  cost.matrices = {Mat3::Identity(), Conjugated(s, Vec3(0.2, 1.0, 0.1), 0.3),
                   -2.5 * Conjugated(s, Vec3(1.0, 0.3, -0.2), 0.2),
                   1e-2 * Conjugated(s, Vec3(-0.4, 0.1, 1.0), 0.5)};
  // Sized before the call because this cost fills entry 0 of the vector it is given and leaves the
  // other entries alone, as the next test checks.
  VecX g = VecX::Zero(1);
  EXPECT_LT(cost.Value(Scalar(s * s)), 1e-24);
  cost.Gradient(Scalar(s * s), g);
  EXPECT_LT(std::fabs(g[0]), 1e-12);
  EXPECT_GT(cost.Value(Scalar(1.0)), 1e-3);

  // One undamped Newton step from 1 lands on s^2, since the cost is quadratic in w.
  MatX h = MatX::Zero(1, 1);
  cost.Gradient(Scalar(1.0), g);
  cost.Hessian(Scalar(1.0), h);
  // For c (w - w0)^2 the slope at 1 is 2c (1 - w0) and the curvature is 2c, so the step gives 1 -
  // (1 - w0) = w0, here 1.96.
  EXPECT_NEAR(1.0 - g[0] / h(0, 0), s * s, 1e-12);
}

TEST(RotationKKTLinear, WritesOnlyTheFirstEntryAndAnEmptyListGivesZero) {
  ZRotKKT_LinearExpress cost;
  VecX g = VecX::Constant(3, 7.0);
  MatX h = MatX::Constant(2, 2, 7.0);
  EXPECT_EQ(cost.Value(Scalar(2.0)), 0.0);
  cost.Gradient(Scalar(2.0), g);
  cost.Hessian(Scalar(2.0), h);
  EXPECT_EQ(g[0], 0.0);
  EXPECT_EQ(g[1], 7.0);
  EXPECT_EQ(h(0, 0), 0.0);
  EXPECT_EQ(h(1, 1), 7.0);
}

// The five entry residuals with the observation and indices their caller gives them.
struct EntryRow {
  const char* name;
  std::unique_ptr<CSparseFunction> residual;
  // How many columns Gradient must append to an empty row: one for the source and, on the diagonal
  // entries, one for the target.
  size_t derivative_entries;
};

template <class Residual>
std::unique_ptr<CSparseFunction> Entry(double p_src, double p_dst, const Mat3& m, int source,
                                       int target) {
  // The setters run while the concrete type is still known; the return then hands ownership over
  // as a pointer to the common base.
  auto residual = std::make_unique<Residual>();
  residual->SetObservation(p_src, p_dst, m);
  residual->SetIndices(source, target);
  return residual;
}

std::vector<EntryRow> EntryRows(double p_src, double p_dst, const Mat3& m, int source, int target) {
  std::vector<EntryRow> rows;
  rows.push_back({"K11", Entry<ZRotKKT_Var_StandardSimple_SparseExpressK11>(p_src, p_dst, m, source, target), 2});
  rows.push_back({"K12", Entry<ZRotKKT_Var_StandardSimple_SparseExpressK12>(p_src, p_dst, m, source, target), 1});
  rows.push_back({"K13", Entry<ZRotKKT_Var_StandardSimple_SparseExpressK13>(p_src, p_dst, m, source, target), 1});
  rows.push_back({"K22", Entry<ZRotKKT_Var_StandardSimple_SparseExpressK22>(p_src, p_dst, m, source, target), 2});
  rows.push_back({"K23", Entry<ZRotKKT_Var_StandardSimple_SparseExpressK23>(p_src, p_dst, m, source, target), 1});
  return rows;
}

TEST(RotationKKTEntries, DiagonalEntriesAddTwoDerivativesAndOffDiagonalOnesOne) {
  VecX x(3);
  x << 1.3, 0.7, 2.1;
  // The source index 2 is larger than the target index 0, so the column checks below can tell an
  // order by role from an ascending one. Parameter 1 belongs to neither frame.
  for (EntryRow& row : EntryRows(1.1, 0.9, Conjugated(1.2, Vec3(0.3, 1.0, 0.2), 0.4), 2, 0)) {
    SCOPED_TRACE(row.name);
    CSparseVector sparse_row;
    row.residual->Gradient(x, &sparse_row);
    // An ASSERT, because the lines below index into columns and must not run on a shorter list.
    ASSERT_EQ(sparse_row.columns.size(), row.derivative_entries);
    EXPECT_EQ(sparse_row.columns[0], 2);  // the source first
    if (row.derivative_entries == 2) {
      EXPECT_EQ(sparse_row.columns[1], 0);
    }
  }
}

TEST(RotationKKTEntries, TheFirstKeyFramePairedWithItselfFitsWhenBothFactorsAgree) {
  VecX x(2);
  x << 1.7, 1.7;
  for (EntryRow& row : EntryRows(1.2, 1.2, Mat3::Identity(), 0, 1)) {
    SCOPED_TRACE(row.name);
    EXPECT_NEAR(row.residual->Value(x), 0.0, 1e-15);
  }
}

TEST(RotationKKTEntries, ValuesFollowTheTargetAndTheWeights) {
  // M = I gives N22 / N33 = a2 u_src.
  const double b = 1.2, u_src = 2.5, u_dst = 2.0;
  ZRotKKT_Var_StandardSimple_SparseExpressK22 k22;
  k22.SetObservation(1.0, b, Mat3::Identity());
  k22.SetIndices(0, 1);
  VecX x(2);
  x << u_src, u_dst;
  // The target side is b^2 u_dst = 1.44 * 2.0 and the source side is 1.0 * 2.5.
  EXPECT_NEAR(k22.Value(x), 1.44 * 2.0 - 2.5, 1e-15);  // 0.38
  EXPECT_EQ(k22.weight(), 1.0);

  // The off-diagonal weight makes the three squared residuals count each entry twice.
  Mat3 m;
  m << 1.0, 0.2, 0.1, 0.3, 0.9, -0.2, 0.05, 0.1, 1.0;
  const Mat3 N = m * Vec3(u_src, u_src, 1.0).asDiagonal() * m.transpose();
  double off_squares = 0.0;
  for (EntryRow& row : EntryRows(1.0, 1.0, m, 0, 1)) {
    const std::string name = row.name;
    // The name goes through std::string because == on two const char* would compare addresses, not
    // text.
    if (name == "K12" || name == "K13" || name == "K23") off_squares += std::pow(row.residual->Value(x), 2);
  }
  const Mat3 ratio = N / N(2, 2);
  // The target has no off-diagonal part, so u_dst does not appear here. Only the ratios to N33
  // remain, each doubled for its mirror entry in the symmetric matrix.
  const double expected = 2.0 * (ratio(0, 1) * ratio(0, 1) + ratio(0, 2) * ratio(0, 2) + ratio(1, 2) * ratio(1, 2));
  EXPECT_NEAR(off_squares, expected, 1e-14);
}

}  // namespace
