// Camera-path line residuals: values against an independent centre formula, central
// differences, appended columns, and a camera named as two line cameras at once.
#include "bundle/residuals_camera_line.h"

#include <gtest/gtest.h>

#include <Eigen/Geometry>
#include <algorithm>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "estimation/sparse_matrix.h"
#include "support/derivative_check.h"

namespace camera_line_test {

using tirn::Vec3;
using tirn::VecX;

// Camera blocks at scattered positions of a longer vector, so a term that reads the wrong entry
// or reports the wrong column shows.
const int kCameraA[6] = {3, 17, 8, 21, 0, 12};
// Each list holds the positions of ax, ay, az, tx, ty, tz in that order. The three lists and
// kLineAt share no position; together they use 19 of the 24 entries.
const int kCameraB[6] = {5, 1, 19, 9, 14, 6};
const int kCameraC[6] = {11, 20, 2, 16, 7, 23};
constexpr int kLineAt = 18;
const Vec3 kAnchor(0.3, -0.8, 1.7);

// `at` gives the destination of each value, so the six numbers land scattered in x and the rest of
// the vector is left alone.
void SetCamera(VecX& x, const int* at, double ax, double ay, double az, double tx, double ty,
               double tz) {
  const double values[6] = {ax, ay, az, tx, ty, tz};
  for (int q = 0; q < 6; ++q) x[at[q]] = values[q];
}

VecX ExampleParameters(double s = 0.37) {
  // The five positions that belong to no camera and not to the line parameter keep the filler 0.5.
  VecX x = VecX::Constant(24, 0.5);
  SetCamera(x, kCameraA, 0.2, -0.35, 0.15, 0.4, -0.3, 5.0);
  SetCamera(x, kCameraB, -0.1, 0.25, 0.4, -1.2, 0.6, 4.0);
  SetCamera(x, kCameraC, 0.3, 0.1, -0.2, 2.5, 0.2, 6.5);
  x[kLineAt] = s;
  return x;
}

// The centre -R^T t computed with Eigen's own rotations.
Vec3 Centre(const VecX& x, const int* at) {
  // The order is Rz * Ry * Rx, so the turn about x acts first on a world point. The X residuals'
  // missing ax column depends on this order.
  const Eigen::Matrix3d r = (Eigen::AngleAxisd(x[at[2]], Eigen::Vector3d::UnitZ()) *
                             Eigen::AngleAxisd(x[at[1]], Eigen::Vector3d::UnitY()) *
                             Eigen::AngleAxisd(x[at[0]], Eigen::Vector3d::UnitX()))
                                .toRotationMatrix();
  // The centre C is the world point that the pose maps to zero: R C + t = 0 gives C = -R^T t.
  return -r.transpose() * Vec3(x[at[3]], x[at[4]], x[at[5]]);
}

// Builds the slot order the terms expect: six entries per camera, then the line parameter last. A
// null `c` gives the 13-entry list of a two-camera term, otherwise there are 19.
std::vector<int> IndexList(const int* a, const int* b, const int* c) {
  std::vector<int> list(a, a + 6);
  list.insert(list.end(), b, b + 6);
  if (c) list.insert(list.end(), c, c + 6);
  list.push_back(kLineAt);
  return list;
}

// One row per residual class. The function members hide the concrete type, so a single loop can
// build each class and read fields that are reached through a cast from CSparseFunction.
struct LineCase {
  std::string name;
  int axis;
  bool three_cameras;
  std::function<std::unique_ptr<CSparseFunction>(const std::vector<int>& indices, double weight)>
      make;
  // Builds a term without calling a setter, so the defaults can be checked.
  std::function<std::unique_ptr<CSparseFunction>()> fresh;
  std::function<const std::vector<int>&(CSparseFunction&)> indices;
  std::function<double(CSparseFunction&)> weight;
};

template <typename Term>
LineCase Case(const char* name, int axis) {
  constexpr bool kThree = Term::kCameraCount == 3;
  LineCase row;
  row.name = name;
  row.axis = axis;
  row.three_cameras = kThree;
  row.make = [](const std::vector<int>& indices, double weight) {
    auto term = std::make_unique<Term>();
    term->SetIndices(indices.data());
    // The branch is resolved at compile time, so a class needs just the setter that matches its
    // camera count.
    if constexpr (kThree) {
      term->SetWeight(weight);
    } else {
      term->SetAnchorAndWeight(kAnchor, weight);
    }
    return std::unique_ptr<CSparseFunction>(std::move(term));
  };
  row.fresh = [] { return std::unique_ptr<CSparseFunction>(new Term); };
  row.indices = [](CSparseFunction& f) -> const std::vector<int>& {
    // The cast is valid only for a term built by this same row, since nothing checks the type at
    // run time.
    return static_cast<Term&>(f).indices;
  };
  row.weight = [](CSparseFunction& f) { return static_cast<Term&>(f).weight; };
  return row;
}

std::vector<LineCase> LineCases() {
  return {Case<CameraPosLineConstraintExpressX>("X", 0),
          Case<CameraPosLineConstraintExpressY>("Y", 1),
          Case<CameraPosLineConstraintExpressZ>("Z", 2),
          Case<CameraPosLineConstraintExpressX2>("X2", 0),
          Case<CameraPosLineConstraintExpressY2>("Y2", 1),
          Case<CameraPosLineConstraintExpressZ2>("Z2", 2)};
}

// Along one axis, the residual is A's offset from the line's start less s times the offset of the
// line's end. The start is B and the end C with three cameras, or the anchor and B with two. With
// a = 3, b = 1, c = 5, s = 0.25 and weight 2 it is 2 * (2 - 0.25 * 4) = 2.
double Expected(const VecX& x, const LineCase& row, double weight) {
  const int k = row.axis;
  const double a = Centre(x, kCameraA)[k], b = Centre(x, kCameraB)[k], s = x[kLineAt];
  if (row.three_cameras) return weight * ((a - b) - s * (Centre(x, kCameraC)[k] - b));
  return weight * ((a - kAnchor[k]) - s * (b - kAnchor[k]));
}

TEST(CameraLineResiduals, FreshTermHasUnitWeightAndZeroIndices) {
  for (const LineCase& row : LineCases()) {
    SCOPED_TRACE(row.name);
    std::unique_ptr<CSparseFunction> term = row.fresh();
    EXPECT_EQ(row.weight(*term), 1.0);
    EXPECT_EQ(row.indices(*term), std::vector<int>(row.three_cameras ? 19 : 13, 0));
  }
}

TEST(CameraLineResiduals, ValuesDerivativesAndColumnsOfEveryClass) {
  const VecX x = ExampleParameters();
  for (const LineCase& row : LineCases()) {
    SCOPED_TRACE(row.name);
    const std::vector<int> indices =
        IndexList(kCameraA, kCameraB, row.three_cameras ? kCameraC : nullptr);
    // A weight other than 1 makes a term that drops it from the value fail.
    auto term = row.make(indices, 2.5);
    EXPECT_NEAR(term->Value(x), Expected(x, row, 2.5), 1e-13);
    EXPECT_TRUE(tirn::CheckDerivatives(*term, x, 1e-7));
    // Every index position in order; the x coordinate leaves out each camera's ax only.
    std::vector<int> columns;
    // C = -Rx^T Ry^T Rz^T t, and Rx^T leaves the x coordinate unchanged, so ax has no effect on
    // it. i % 6 == 0 finds each ax slot, but the line parameter sits at 12 or 18, also a multiple
    // of 6, hence the exception for the last slot. That leaves 13 - 2 = 11 or 19 - 3 = 16 columns.
    for (size_t i = 0; i < indices.size(); ++i)
      if (row.axis != 0 || i % 6 != 0 || i + 1 == indices.size()) columns.push_back(indices[i]);
    CSparseVector gradient;
    term->Gradient(x, &gradient);
    EXPECT_EQ(gradient.columns, columns);
    const size_t expected_size = row.axis == 0 ? (row.three_cameras ? 16 : 11)
                                               : (row.three_cameras ? 19 : 13);
    EXPECT_EQ(gradient.columns.size(), expected_size);
  }
}

TEST(CameraLineResiduals, LineParameterEnds) {
  // s = 0 leaves the offset of A from the anchor (or from B); s = 1 with A equal to B in value
  // leaves nothing of the anchored residual.
  VecX x = ExampleParameters(0.0);
  for (const LineCase& row : LineCases()) {
    SCOPED_TRACE(row.name);
    auto term = row.make(IndexList(kCameraA, kCameraB, row.three_cameras ? kCameraC : nullptr),
                         3.0);
    const double from = row.three_cameras ? Centre(x, kCameraB)[row.axis] : kAnchor[row.axis];
    EXPECT_NEAR(term->Value(x), 3.0 * (Centre(x, kCameraA)[row.axis] - from), 1e-13);
  }
  x[kLineAt] = 1.0;
  // Values are copied while the positions stay separate, so this is two coinciding cameras and not
  // one camera named twice.
  for (int q = 0; q < 6; ++q) x[kCameraB[q]] = x[kCameraA[q]];
  for (const LineCase& row : LineCases()) {
    // With three cameras, s = 1 leaves A minus C, which is not zero here.
    if (row.three_cameras) continue;
    SCOPED_TRACE(row.name);
    auto term = row.make(IndexList(kCameraA, kCameraB, nullptr), 3.0);
    EXPECT_NEAR(term->Value(x), 0.0, 1e-14);
  }
}

TEST(CameraLineResiduals, CameraAtTheOriginStillAppendsItsAnglePartials) {
  VecX x = ExampleParameters();
  // With t = 0 the centre is the origin whatever the rotation, so the angle partials are exactly
  // zero. Their columns must still be present, so the set of columns does not depend on the
  // values.
  SetCamera(x, kCameraB, 0.4, -0.2, 0.7, 0.0, 0.0, 0.0);
  for (const LineCase& row : LineCases()) {
    SCOPED_TRACE(row.name);
    auto term = row.make(IndexList(kCameraA, kCameraB, row.three_cameras ? kCameraC : nullptr),
                         1.0);
    CSparseVector gradient;
    term->Gradient(x, &gradient);
    // The X residuals have no ax column to look for, so their search starts at ay.
    for (int q = row.axis == 0 ? 1 : 0; q < 3; ++q) {
      const auto at = std::find(gradient.columns.begin(), gradient.columns.end(), kCameraB[q]);
      // Stops the test before the next line would index with an end iterator.
      ASSERT_NE(at, gradient.columns.end());
      EXPECT_EQ(gradient.values[static_cast<size_t>(at - gradient.columns.begin())], 0.0);
    }
  }
}

TEST(CameraLineResiduals, CameraNamedAsBothLineCamerasGetsItsWholeDerivative) {
  // The first term of a straightened range names one camera as A and as B. Its row must hold
  // the summed partial w s dC (not the B partial -w (1 - s) dC alone), once per column.
  const VecX x = ExampleParameters(0.37);
  for (const LineCase& row : LineCases()) {
    SCOPED_TRACE(row.name);
    // The same six positions fill the A and B slots, so both partials fall on the same columns.
    // With w = 1.7 and s = 0.37, A contributes 1.7 dC. In the three-camera form B contributes
    // -1.071 dC, for a sum of 0.629 dC; in the anchored form it contributes -0.629 dC, for a sum
    // of 1.071 dC.
    const std::vector<int> indices =
        IndexList(kCameraA, kCameraA, row.three_cameras ? kCameraC : nullptr);
    auto term = row.make(indices, 1.7);
    EXPECT_TRUE(tirn::CheckDerivatives(*term, x, 1e-7));
    CSparseVector gradient;
    term->Gradient(x, &gradient);
    const std::set<int> distinct(gradient.columns.begin(), gradient.columns.end());
    // Equal sizes mean that no column was appended twice.
    EXPECT_EQ(distinct.size(), gradient.columns.size());
  }
}

}  // namespace camera_line_test
