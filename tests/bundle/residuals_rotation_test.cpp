// The rotating-camera residuals: exact derivatives for every class, the projections and pixel
// figures they must give, and the slots each class reads.
#include "bundle/residuals_rotation.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "estimation/sparse_matrix.h"
#include "support/derivative_check.h"

namespace {

using tirn::VecX;

// Used both for the angle slots of the vector and for SetFixedRotation, so fixed and variable
// classes describe the same camera.
constexpr double kAx = 0.12, kAy = -0.31, kAz = 0.47;

// Slots 0..9 of every residual point into this vector: focal factor, angles, three unread
// translation entries, X, Y, an unread Z. The positions are shuffled so that a residual reading
// the wrong slot reads a value of another kind.
struct RotationParameters {
  VecX x = VecX::Zero(12);
  // Slot 0 is entry 5 and slot 7, holding X, is entry 0. No slot points at entries 6 and 8.
  int indices[10] = {5, 9, 2, 7, 10, 11, 1, 0, 3, 4};
};

RotationParameters MakeRotationParameters(double f, double ax, double ay, double az, double X,
                                          double Y) {
  RotationParameters p;
  // Has to come before the assignments, which overwrite just the six slots that carry a meaning.
  // Slots 4, 5, 6 and 9 keep 123, far from any real parameter here, so reading one spoils the
  // residual visibly.
  p.x.setConstant(123.0);  // unread slots hold nonsense
  p.x[p.indices[0]] = f;
  p.x[p.indices[1]] = ax;
  p.x[p.indices[2]] = ay;
  p.x[p.indices[3]] = az;
  p.x[p.indices[7]] = X;
  p.x[p.indices[8]] = Y;
  return p;
}

// Owns its residual through a unique_ptr, so a row can be moved but not copied.
struct RotationRow {
  std::string name;
  std::unique_ptr<CSparseFunction> residual;
  std::vector<int> slots;  // the slots the gradient row must name, in order
};

template <class Residual>
RotationRow MakeRotationRow(const std::string& name, const RotationParameters& p,
                            std::vector<int> slots) {
  auto residual = std::make_unique<Residual>();
  // Only classes that offer SetFixedRotation receive the angles; the others must read them from
  // slots 1 to 3.
  if constexpr (requires { residual->SetFixedRotation(0.0, 0.0, 0.0); })
    residual->SetFixedRotation(kAx, kAy, kAz);
  residual->SetObservation(0.07, -0.12, 830.0);
  residual->SetIndices(p.indices);
  return {name, std::move(residual), std::move(slots)};
}

std::vector<RotationRow> RotationRows(const RotationParameters& p) {
  // Filled by push_back because an initializer list would have to copy its elements, which the
  // unique_ptr forbids.
  std::vector<RotationRow> rows;
  // With no translation in the model, X and Y rows name the same slots. Slot 0 appears only for
  // the FV classes, and slots 1 to 3 only where the rotation is variable.
  rows.push_back(MakeRotationRow<RepRotFKnown_SparseExpress_X>("FKnown_X", p, {1, 2, 3, 7, 8}));
  rows.push_back(MakeRotationRow<RepRotFKnown_SparseExpress_Y>("FKnown_Y", p, {1, 2, 3, 7, 8}));
  rows.push_back(MakeRotationRow<RepRotFKnownFixR_SparseExpress_X>("FKnownFixR_X", p, {7, 8}));
  rows.push_back(MakeRotationRow<RepRotFKnownFixR_SparseExpress_Y>("FKnownFixR_Y", p, {7, 8}));
  rows.push_back(MakeRotationRow<RepRotFV_SparseExpress_X>("FV_X", p, {0, 1, 2, 3, 7, 8}));
  rows.push_back(MakeRotationRow<RepRotFV_SparseExpress_Y>("FV_Y", p, {0, 1, 2, 3, 7, 8}));
  rows.push_back(MakeRotationRow<RepRotFVFixR_SparseExpress_X>("FVFixR_X", p, {0, 7, 8}));
  rows.push_back(MakeRotationRow<RepRotFVFixR_SparseExpress_Y>("FVFixR_Y", p, {0, 7, 8}));
  rows.push_back(MakeRotationRow<RepRotFixCam_SparseExpress_X>("FixCam_X", p, {7, 8}));
  rows.push_back(MakeRotationRow<RepRotFixCam_SparseExpress_Y>("FixCam_Y", p, {7, 8}));
  return rows;
}

TEST(RotationResiduals, DerivativesMatchCentralDifferencesInTheirOwnSlots) {
  // Away from the observation, so that no derivative vanishes by accident.
  const RotationParameters p = MakeRotationParameters(1.13, kAx, kAy, kAz, 0.21, -0.17);
  for (RotationRow& row : RotationRows(p)) {
    SCOPED_TRACE(row.name);
    EXPECT_TRUE(tirn::CheckDerivatives(*row.residual, p.x, 1e-6, 1e-6));
    CSparseVector sparse;
    row.residual->Gradient(p.x, &sparse);
    std::vector<int> expected;
    // Turns slot numbers into vector positions: {0, 7, 8} becomes {5, 0, 3}. The row must follow
    // slot order, not ascending column order.
    for (int slot : row.slots) expected.push_back(p.indices[slot]);
    EXPECT_EQ(sparse.columns, expected);
  }
}

TEST(RotationResiduals, ProjectionsOfKnownRotations) {
  struct Case {
    const char* name;
    double az, X, Y, u, v;
  };
  // The point has depth 1, so the quarter turn takes (0.1, -0.2, 1) to (0.2, 0.1, 1), and dividing
  // by 1 leaves (0.2, 0.1).
  const Case cases[] = {
      {"no rotation projects (X, Y)", 0.0, 0.1, -0.2, 0.1, -0.2},
      {"a quarter turn about z gives (-Y, X)", M_PI / 2, 0.1, -0.2, 0.2, 0.1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const RotationParameters p = MakeRotationParameters(1.0, 0.0, 0.0, c.az, c.X, c.Y);
    RepRotFKnown_SparseExpress_X x_term;
    RepRotFKnown_SparseExpress_Y y_term;
    // A zero observation and unit weight make Value return the bare projection.
    x_term.SetObservation(0.0, 0.0, 1.0);
    y_term.SetObservation(0.0, 0.0, 1.0);
    x_term.SetIndices(p.indices);
    y_term.SetIndices(p.indices);
    // Not an exact comparison, because M_PI / 2 is rounded and its cosine is about 6e-17 instead
    // of zero.
    EXPECT_NEAR(x_term.Value(p.x), c.u, 1e-15);
    EXPECT_NEAR(y_term.Value(p.x), c.v, 1e-15);
  }
}

TEST(RotationResiduals, TheWeightTurnsTheErrorIntoPixels) {
  const RotationParameters p = MakeRotationParameters(1.0, 0.0, 0.0, 0.0, 0.1, -0.2);
  RepRotFKnown_SparseExpress_X x_term;
  RepRotFKnown_SparseExpress_Y y_term;
  x_term.SetObservation(0.1, -0.15, 1000.0);
  y_term.SetObservation(0.1, -0.15, 1000.0);
  x_term.SetIndices(p.indices);
  y_term.SetIndices(p.indices);
  // Without rotation the projection is (0.1, -0.2). The x error is 0, and the y error is (-0.2 +
  // 0.15) * 1000 = -50.
  EXPECT_NEAR(x_term.Value(p.x), 0.0, 1e-12);
  EXPECT_NEAR(y_term.Value(p.x), -50.0, 1e-12);
}

TEST(RotationResiduals, AUnitFocalFactorAgreesWithTheKnownFocalClass) {
  // A focal factor of 1 multiplies by nothing, so the two classes may differ only in the
  // additional derivative.
  const RotationParameters p = MakeRotationParameters(1.0, kAx, kAy, kAz, 0.21, -0.17);
  RepRotFV_SparseExpress_Y with_factor;
  RepRotFKnown_SparseExpress_Y without;
  with_factor.SetObservation(0.07, -0.12, 830.0);
  without.SetObservation(0.07, -0.12, 830.0);
  with_factor.SetIndices(p.indices);
  without.SetIndices(p.indices);
  EXPECT_NEAR(with_factor.Value(p.x), without.Value(p.x), 1e-12);
  CSparseVector a, b;
  with_factor.Gradient(p.x, &a);
  without.Gradient(p.x, &b);
  // d r / d f = w v, the projected coordinate in pixels; the other entries agree.
  const double v = without.Value(p.x) / 830.0 + (-0.12);
  EXPECT_NEAR(a.values[0], 830.0 * v, 1e-9);
  // The focal derivative stands first, so entry i of the known-focal row is compared with entry i
  // + 1 of the other.
  ASSERT_EQ(a.values.size(), b.values.size() + 1);
  for (size_t i = 0; i < b.values.size(); ++i) EXPECT_NEAR(a.values[i + 1], b.values[i], 1e-9);
}

TEST(RotationResiduals, FixedRotationClassesIgnoreTheAngleSlotsAndAgreeWithEachOther) {
  const RotationParameters p = MakeRotationParameters(1.0, kAx, kAy, kAz, 0.21, -0.17);
  RotationParameters moved = p;
  // Only the angle slots change. The focal factor and the point stay, so any difference in the
  // results would come from reading an angle.
  moved.x[p.indices[1]] += 0.3;
  moved.x[p.indices[2]] -= 0.2;
  moved.x[p.indices[3]] += 0.1;
  RepRotFKnownFixR_SparseExpress_X fix_rotation;
  RepRotFixCam_SparseExpress_X fix_camera;
  fix_rotation.SetFixedRotation(kAx, kAy, kAz);
  fix_camera.SetFixedRotation(kAx, kAy, kAz);
  fix_rotation.SetObservation(0.07, -0.12, 830.0);
  fix_camera.SetObservation(0.07, -0.12, 830.0);
  fix_rotation.SetIndices(p.indices);
  fix_camera.SetIndices(p.indices);
  EXPECT_EQ(fix_rotation.Value(p.x), fix_camera.Value(p.x));
  // Exact, since the rotation was set once and the remaining inputs are identical; even a tiny
  // influence of the angle slots would show.
  EXPECT_EQ(fix_rotation.Value(p.x), fix_rotation.Value(moved.x));
  CSparseVector a, b, c;
  fix_rotation.Gradient(p.x, &a);
  fix_camera.Gradient(p.x, &b);
  fix_rotation.Gradient(moved.x, &c);
  EXPECT_EQ(a.values, b.values);
  // The derivatives depend on the rotation too, so they are checked separately from the value.
  EXPECT_EQ(a.values, c.values);
  // The variable-rotation class at the same angles gives the same value.
  RepRotFKnown_SparseExpress_X variable;
  variable.SetObservation(0.07, -0.12, 830.0);
  variable.SetIndices(p.indices);
  // A tolerance is allowed here because the two classes receive the angles by different routes and
  // may round differently.
  EXPECT_NEAR(variable.Value(p.x), fix_rotation.Value(p.x), 1e-12);
}

}  // namespace
