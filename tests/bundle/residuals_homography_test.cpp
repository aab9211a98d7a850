// The homography-camera residuals: exact derivatives at their own parameter positions, the
// identity camera, and the fixed camera that reads nothing but the plane point.
#include "bundle/residuals_homography.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "estimation/sparse_matrix.h"
#include "support/derivative_check.h"

namespace {

using tirn::Mat3;
using tirn::VecX;

// A homography with a clear perspective part; its ninth entry is not 1 on purpose.
Mat3 TestHomography() {
  Mat3 H;
  H << 1.1, 0.05, 12.0, -0.03, 0.95, -7.0, 2e-4, -1.5e-4, 3.0;
  return H;
}

// The parameter vector of the tests: the plane point first, the eight entries after it, so an
// index mix-up reads the wrong kind of value. `indices` maps the ten slots into it.
struct HomographyParameters {
  VecX x = VecX::Zero(10);
  int indices[10] = {2, 3, 4, 5, 6, 7, 8, 9, 0, 1};
};

HomographyParameters MakeParameters(const Mat3& H, double u, double v) {
  HomographyParameters p;
  for (int i = 0; i < 8; ++i) p.x[p.indices[i]] = H(i / 3, i % 3);
  p.x[0] = u;
  p.x[1] = v;
  return p;
}

struct HomographyRow {
  std::string name;
  std::unique_ptr<CSparseFunction> residual;
  int entries;
};

template <class Residual>
HomographyRow MakeRow(const std::string& name, const HomographyParameters& p, int entries) {
  auto residual = std::make_unique<Residual>();
  residual->SetObservation(310.0, 190.0);
  residual->SetIndices(p.indices);
  if constexpr (requires { residual->SetCamera(Mat3()); }) residual->SetCamera(TestHomography());
  return {name, std::move(residual), entries};
}

std::vector<HomographyRow> HomographyRows(const HomographyParameters& p) {
  std::vector<HomographyRow> rows;
  rows.push_back(MakeRow<RepHomo_SparseExpress_X>("RepHomo_X", p, 7));
  rows.push_back(MakeRow<RepHomo_SparseExpress_Y>("RepHomo_Y", p, 7));
  rows.push_back(MakeRow<RepHomoFixCam_SparseExpress_X>("RepHomoFixCam_X", p, 2));
  rows.push_back(MakeRow<RepHomoFixCam_SparseExpress_Y>("RepHomoFixCam_Y", p, 2));
  return rows;
}

TEST(HomographyResiduals, DerivativesMatchCentralDifferencesAndSkipTheOtherRow) {
  const HomographyParameters p = MakeParameters(TestHomography(), 280.0, 170.0);
  for (HomographyRow& row : HomographyRows(p)) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(tirn::CheckDerivatives(*row.residual, p.x, 1e-6, 1e-6));
    CSparseVector sparse;
    row.residual->Gradient(p.x, &sparse);
    EXPECT_EQ(static_cast<int>(sparse.columns.size()), row.entries);
  }
  // The x residual has no derivative for the second row (positions 3, 4, 5 of the camera).
  RepHomo_SparseExpress_X x_term;
  x_term.SetIndices(p.indices);
  CSparseVector sparse;
  x_term.Gradient(p.x, &sparse);
  EXPECT_EQ(sparse.columns, (std::vector<int>{2, 3, 4, 8, 9, 0, 1}));
}

TEST(HomographyResiduals, TheIdentityGivesThePointMinusTheObservation) {
  const HomographyParameters p = MakeParameters(Mat3::Identity(), 280.0, 170.0);
  RepHomo_SparseExpress_X x_term;
  RepHomo_SparseExpress_Y y_term;
  x_term.SetObservation(300.0, 150.0);
  x_term.SetIndices(p.indices);
  y_term.SetObservation(300.0, 150.0);
  y_term.SetIndices(p.indices);
  EXPECT_DOUBLE_EQ(x_term.Value(p.x), 280.0 - 300.0);
  EXPECT_DOUBLE_EQ(y_term.Value(p.x), 170.0 - 150.0);
}

TEST(HomographyResiduals, AFixedCameraReadsOnlyThePointAndIgnoresTheNinthEntry) {
  const HomographyParameters p = MakeParameters(TestHomography(), 280.0, 170.0);
  Mat3 scaled_corner = TestHomography();
  scaled_corner(2, 2) = 1.0;
  RepHomoFixCam_SparseExpress_Y fixed;
  fixed.SetObservation(310.0, 190.0);
  fixed.SetCamera(TestHomography());
  RepHomoFixCam_SparseExpress_Y negative_slots;
  negative_slots.SetObservation(310.0, 190.0);
  negative_slots.SetCamera(scaled_corner);
  int indices[10] = {-1, -2, -3, -4, -5, -6, -7, -8, 0, 1};
  fixed.SetIndices(p.indices);
  negative_slots.SetIndices(indices);
  // The variable camera at the same entries: the ninth entry is taken as 1 everywhere.
  RepHomo_SparseExpress_Y variable;
  variable.SetObservation(310.0, 190.0);
  variable.SetIndices(p.indices);
  EXPECT_EQ(fixed.Value(p.x), negative_slots.Value(p.x));
  EXPECT_EQ(fixed.Value(p.x), variable.Value(p.x));
  CSparseVector a, b;
  fixed.Gradient(p.x, &a);
  negative_slots.Gradient(p.x, &b);
  EXPECT_EQ(a.columns, (std::vector<int>{0, 1}));
  EXPECT_EQ(a.columns, b.columns);
  EXPECT_EQ(a.values, b.values);
}

}  // namespace
