// Known-point residuals of a fixed-position camera: values against an independent projection,
// central differences, appended columns, and the invariance to moving centre and point together.
#include "bundle/residuals_known_point.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "estimation/sparse_matrix.h"
#include "support/derivative_check.h"

namespace known_point_test {

using tirn::Vec3;
using tirn::VecX;

// bx, by, bz, Cx, Cy, Cz at scattered positions; the focal factor at kFocalAt.
const int kPoseAt[6] = {4, 9, 1, 7, 0, 11};
// This position is not in kPoseAt, so the focal factor and the pose can be changed independently.
constexpr int kFocalAt = 5;
const Vec3 kPoint(1.2, -0.7, 9.0);
constexpr double kObservedX = 0.06, kObservedY = -0.03;

VecX ExampleParameters() {
  // Entries that belong to neither the pose nor the focal factor keep the filler 0.5.
  VecX x = VecX::Constant(12, 0.5);
  const double pose[6] = {0.12, -0.2, 0.3, 0.4, -0.5, 1.1};
  for (int q = 0; q < 6; ++q) x[kPoseAt[q]] = pose[q];
  x[kFocalAt] = 1.15;
  return x;
}

// The camera point Rc^T (P - C), Rc built from Eigen's own rotations.
Vec3 CameraPoint(const VecX& x, const Vec3& point) {
  const Eigen::Matrix3d rc = (Eigen::AngleAxisd(x[kPoseAt[2]], Eigen::Vector3d::UnitZ()) *
                              Eigen::AngleAxisd(x[kPoseAt[1]], Eigen::Vector3d::UnitY()) *
                              Eigen::AngleAxisd(x[kPoseAt[0]], Eigen::Vector3d::UnitX()))
                                 .toRotationMatrix();
  // The angles describe the camera-to-world rotation, and the pose stores the centre itself. A
  // world point is therefore shifted by the centre first and then turned by the transpose.
  return rc.transpose() * (point - Vec3(x[kPoseAt[3]], x[kPoseAt[4]], x[kPoseAt[5]]));
}

// `make` takes the point as an argument because one test builds the same term for two different
// points.
struct KnownPointCase {
  std::string name;
  int axis;
  bool focal_variable;
  std::function<std::unique_ptr<CSparseFunction>(const Vec3& point)> make;
};

template <typename Term>
KnownPointCase Case(const char* name, int axis) {
  // Seven indices mean that the focal factor is a parameter in front of the six pose entries; with
  // six, the focal factor is a constant of the term.
  constexpr bool kFocalVariable = Term::kIndexCount == 7;
  return {name, axis, kFocalVariable, [](const Vec3& point) {
            auto term = std::make_unique<Term>();
            if constexpr (kFocalVariable) {
              term->SetData(kObservedX, kObservedY, point.x(), point.y(), point.z());
              // The focal position goes first, then the angles, then the centre. The gradient
              // columns are expected in this same order.
              const int list[7] = {kFocalAt, kPoseAt[0], kPoseAt[1], kPoseAt[2],
                                   kPoseAt[3], kPoseAt[4], kPoseAt[5]};
              term->SetIndices(list);
            } else {
              // The last two values are the constant focal factor and the weight. The value test
              // repeats 0.9 and 2.0, so they must be changed together.
              term->SetData(kObservedX, kObservedY, point.x(), point.y(), point.z(), 0.9, 2.0);
              term->SetIndices(kPoseAt);
            }
            return std::unique_ptr<CSparseFunction>(std::move(term));
          }};
}

std::vector<KnownPointCase> KnownPointCases() {
  return {Case<RepFocalFixRTVar_Known3DExpressX>("RepFocalFixRTVar_X", 0),
          Case<RepFocalFixRTVar_Known3DExpressY>("RepFocalFixRTVar_Y", 1),
          Case<RepFRTVar_Known3DExpressX>("RepFRTVar_X", 0),
          Case<RepFRTVar_Known3DExpressY>("RepFRTVar_Y", 1)};
}

TEST(KnownPointResiduals, ValuesDerivativesAndColumnsOfEveryClass) {
  const VecX x = ExampleParameters();
  for (const KnownPointCase& row : KnownPointCases()) {
    SCOPED_TRACE(row.name);
    auto term = row.make(kPoint);
    const Vec3 c = CameraPoint(x, kPoint);
    const double f = row.focal_variable ? x[kFocalAt] : 0.9;
    const double weight = row.focal_variable ? 1.0 : 2.0;
    const double observed = row.axis == 0 ? kObservedX : kObservedY;
    // The prediction is the focal factor times the camera coordinate over the depth; the weight
    // multiplies the whole difference, not just the prediction.
    EXPECT_NEAR(term->Value(x), (f * c[row.axis] / c.z() - observed) * weight, 1e-14);
    EXPECT_TRUE(tirn::CheckDerivatives(*term, x, 1e-7));
    CSparseVector gradient;
    term->Gradient(x, &gradient);
    std::vector<int> columns(kPoseAt, kPoseAt + 6);
    if (row.focal_variable) columns.insert(columns.begin(), kFocalAt);
    EXPECT_EQ(gradient.columns, columns);
  }
}

TEST(KnownPointResiduals, UnturnedCameraAtTheOriginDividesByDepth) {
  VecX x = ExampleParameters();
  // Zero angles and a zero centre make the camera point equal to the world point, so no rotation
  // is involved in the expected values.
  for (int at : kPoseAt) x[at] = 0.0;
  x[kFocalAt] = 1.0;
  auto fixed_x = Case<RepFocalFixRTVar_Known3DExpressX>("", 0).make(kPoint);
  auto fixed_y = Case<RepFocalFixRTVar_Known3DExpressY>("", 1).make(kPoint);
  // Replaces the 0.9 set by `make`, while the weight 2.0 stays and so appears in the expected
  // values.
  static_cast<RepFocalFixRTVar_Known3DExpressX&>(*fixed_x).f = 1.0;
  static_cast<RepFocalFixRTVar_Known3DExpressY&>(*fixed_y).f = 1.0;
  // With the point (1.2, -0.7, 9.0) this is (0.13333 - 0.06) * 2, about 0.1467.
  EXPECT_NEAR(fixed_x->Value(x), (kPoint.x() / kPoint.z() - kObservedX) * 2.0, 1e-15);
  EXPECT_NEAR(fixed_y->Value(x), (kPoint.y() / kPoint.z() - kObservedY) * 2.0, 1e-15);
}

TEST(KnownPointResiduals, MovingCentreAndPointTogetherChangesNothing) {
  const VecX x = ExampleParameters();
  const Vec3 shift(3.0, -1.5, 7.25);
  VecX moved = x;
  // Slots 3 to 5 of kPoseAt are the centre; the angles are left as they were.
  for (int k = 0; k < 3; ++k) moved[kPoseAt[3 + k]] += shift[k];
  for (const KnownPointCase& row : KnownPointCases()) {
    SCOPED_TRACE(row.name);
    // The residual depends on the point and centre through P - C, so an equal shift cancels. The
    // tolerance allows for the rounding of the shifted sums.
    EXPECT_NEAR(row.make(kPoint + shift)->Value(moved), row.make(kPoint)->Value(x), 1e-13);
  }
}

TEST(KnownPointResiduals, ZeroFocalFactorLeavesTheObservationAndStillAppendsEveryColumn) {
  VecX x = ExampleParameters();
  x[kFocalAt] = 0.0;
  for (const KnownPointCase& row : KnownPointCases()) {
    if (!row.focal_variable) continue;
    SCOPED_TRACE(row.name);
    auto term = row.make(kPoint);
    // The projected part vanishes and these terms have weight 1, so exactly minus the observation
    // remains.
    EXPECT_EQ(term->Value(x), row.axis == 0 ? -kObservedX : -kObservedY);
    CSparseVector gradient;
    term->Gradient(x, &gradient);
    ASSERT_EQ(gradient.columns.size(), 7u);
    // The pose partials carry the focal factor and become exactly zero. Entry 0 is left out
    // because the derivative by the focal factor itself is the coordinate over the depth, which
    // does not vanish.
    for (size_t e = 1; e < 7; ++e) EXPECT_EQ(gradient.values[e], 0.0);
  }
}

}  // namespace known_point_test
