// Metric reprojection residuals: central differences, appended columns, weights, fixed cameras.
#include "bundle/residuals_reprojection.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "estimation/sparse_matrix.h"
#include "support/derivative_check.h"

namespace {

using tirn::VecX;

// The variables sit at scattered positions of a longer vector, so a term that reads the wrong
// entry or reports the wrong column shows.
constexpr int kFocalAt = 11, kAxAt = 3, kAyAt = 7, kAzAt = 0, kTxAt = 13, kTyAt = 5, kTzAt = 9,
              kXAt = 2, kYAt = 14, kZAt = 6;
// Without a focal entry the order is three angles, three translations, then the point. The ten
// named positions leave entries 1, 4, 8, 10, 12 and 15 of the 16-entry vector unnamed.
const int kKnownIndices[9] = {kAxAt, kAyAt, kAzAt, kTxAt, kTyAt, kTzAt, kXAt, kYAt, kZAt};
// The focal length comes first and shifts the rest by one place, so a term handed the list of the
// other kind would take an angle for the focal length or the reverse.
const int kFocalIndices[10] = {kFocalAt, kAxAt, kAyAt, kAzAt, kTxAt, kTyAt, kTzAt, kXAt, kYAt, kZAt};

// A camera turned by tenths of a radian about every axis, a point 6 units in front of it.
VecX ExampleParameters() {
  // The filler is finite and differs from each parameter set below, so a read from an unnamed
  // entry changes the value instead of passing by coincidence.
  VecX x = VecX::Constant(16, 0.25);
  x[kFocalAt] = 1.3;
  x[kAxAt] = 0.2;
  x[kAyAt] = -0.35;
  x[kAzAt] = 0.15;
  x[kTxAt] = 0.4;
  x[kTyAt] = -0.3;
  x[kTzAt] = 5.0;
  x[kXAt] = 0.7;
  x[kYAt] = -0.4;
  x[kZAt] = 1.1;
  return x;
}

// Angles first, then translation: the layout in which MakeTerm hands the pose to SetCamera.
VecX CameraOf(const VecX& x) {
  VecX camera(6);
  camera << x[kAxAt], x[kAyAt], x[kAzAt], x[kTxAt], x[kTyAt], x[kTzAt];
  return camera;
}

// One row per residual class. axis picks both the observed coordinate and the row of Predicted,
// focal picks the index list, and fixed marks classes whose pose comes from SetCamera.
struct TermCase {
  std::string name;
  std::function<std::unique_ptr<CSparseFunction>(const VecX& x, double weight)> make;
  int axis;
  bool focal;
  bool fixed;
  std::vector<int> columns;  // expected, in order
};

template <typename Term>
std::unique_ptr<CSparseFunction> MakeTerm(const VecX& x, double weight, bool focal) {
  auto term = std::make_unique<Term>();
  // Decided at compile time, so classes without SetCamera still compile here. A fixed camera is
  // taken from the x given at construction, not from the vector later passed to Value.
  if constexpr (requires { term->SetCamera(x); }) term->SetCamera(CameraOf(x));
  term->SetObservation(0.05, -0.02, weight);
  // The arrays differ in length, so the conditional yields a bare pointer that carries no size.
  // The focal flag therefore has to agree with the class.
  term->SetIndices(focal ? kFocalIndices : kKnownIndices);
  return term;
}

std::vector<TermCase> TermCases() {
  // The tag object carries only a type, which lets one generic lambda build the maker for each
  // class.
  auto make = [](auto tag, bool focal) {
    using Term = typename decltype(tag)::type;
    return [focal](const VecX& x, double weight) { return MakeTerm<Term>(x, weight, focal); };
  };
  // An x residual is c.x / c.z and does not depend on the y translation, so its columns omit
  // kTyAt; the y residuals omit kTxAt likewise.
  return {
      {"Reprojection_X", make(std::type_identity<Reprojection_XSparseExpress>{}, false), 0,
       false, false, {kAxAt, kAyAt, kAzAt, kTxAt, kTzAt, kXAt, kYAt, kZAt}},
      {"Reprojection_Y", make(std::type_identity<Reprojection_YSparseExpress>{}, false), 1,
       false, false, {kAxAt, kAyAt, kAzAt, kTyAt, kTzAt, kXAt, kYAt, kZAt}},
      {"ReprojectionFixCam_X",
       make(std::type_identity<ReprojectionFixCam_XSparseExpress>{}, false), 0, false, true,
       {kXAt, kYAt, kZAt}},
      {"ReprojectionFixCam_Y",
       make(std::type_identity<ReprojectionFixCam_YSparseExpress>{}, false), 1, false, true,
       {kXAt, kYAt, kZAt}},
      {"ReprojectionF_X", make(std::type_identity<ReprojectionF_XSparseExpress>{}, true), 0,
       true, false, {kFocalAt, kAxAt, kAyAt, kAzAt, kTxAt, kTzAt, kXAt, kYAt, kZAt}},
      {"ReprojectionF_Y", make(std::type_identity<ReprojectionF_YSparseExpress>{}, true), 1,
       true, false, {kFocalAt, kAxAt, kAyAt, kAzAt, kTyAt, kTzAt, kXAt, kYAt, kZAt}},
      {"ReprojectionFFixCam_X",
       make(std::type_identity<ReprojectionFFixCam_XSparseExpress>{}, true), 0, true, true,
       {kFocalAt, kXAt, kYAt, kZAt}},
      {"ReprojectionFFixCam_Y",
       make(std::type_identity<ReprojectionFFixCam_YSparseExpress>{}, true), 1, true, true,
       {kFocalAt, kXAt, kYAt, kZAt}},
  };
}

// The prediction computed independently of the terms, from Eigen's own rotations.
double Predicted(const VecX& x, int axis, bool focal) {
  // The product turns the point about x first, then y, then z.
  const Eigen::Matrix3d r = (Eigen::AngleAxisd(x[kAzAt], Eigen::Vector3d::UnitZ()) *
                             Eigen::AngleAxisd(x[kAyAt], Eigen::Vector3d::UnitY()) *
                             Eigen::AngleAxisd(x[kAxAt], Eigen::Vector3d::UnitX()))
                                .toRotationMatrix();
  const Eigen::Vector3d c = r * Eigen::Vector3d(x[kXAt], x[kYAt], x[kZAt]) +
                            Eigen::Vector3d(x[kTxAt], x[kTyAt], x[kTzAt]);
  // For ExampleParameters c.x is about 0.80 and c.z about 6.18, so the x prediction is about
  // 0.130, or 0.169 with the focal length 1.3.
  return (focal ? x[kFocalAt] : 1.0) * c[axis] / c.z();
}

TEST(MetricReprojection, ValuesAndDerivativesOfEveryClass) {
  const VecX x = ExampleParameters();
  for (const TermCase& row : TermCases()) {
    SCOPED_TRACE(row.name);
    auto term = row.make(x, 1.0);
    // These must match the observation MakeTerm sets. With weight 1 the residual is prediction
    // minus observation, about 0.130 - 0.05 = 0.080 for Reprojection_X.
    const double observed = row.axis == 0 ? 0.05 : -0.02;
    EXPECT_NEAR(term->Value(x), Predicted(x, row.axis, row.focal) - observed, 1e-14);
    if (row.fixed) {
      // A fixed camera reads nothing of the camera entries: move them and differentiate again.
      VecX moved = x;
      for (int at : {kAxAt, kAyAt, kAzAt, kTxAt, kTyAt, kTzAt}) moved[at] += 0.3;
      // Exact equality is right here: the same arithmetic on the same inputs must give the same
      // bits.
      EXPECT_EQ(term->Value(moved), term->Value(x));
    }
    EXPECT_TRUE(tirn::CheckDerivatives(*term, x, 1e-6));
    CSparseVector row_out;
    term->Gradient(x, &row_out);
    // Compares order as well as membership, so a superfluous column fails even if its derivative
    // is zero.
    EXPECT_EQ(row_out.columns, row.columns);
  }
}

TEST(MetricReprojection, WeightScalesValueAndEveryDerivative) {
  const VecX x = ExampleParameters();
  for (const TermCase& row : TermCases()) {
    SCOPED_TRACE(row.name);
    auto plain = row.make(x, 1.0);
    auto heavy = row.make(x, 10.0);
    EXPECT_DOUBLE_EQ(heavy->Value(x), 10.0 * plain->Value(x));
    CSparseVector a, b;
    plain->Gradient(x, &a);
    heavy->Gradient(x, &b);
    // Fatal on purpose, because the loop below indexes both rows by the size of the first.
    ASSERT_EQ(a.values.size(), b.values.size());
    for (size_t i = 0; i < a.values.size(); ++i) EXPECT_DOUBLE_EQ(b.values[i], 10.0 * a.values[i]);
  }
}

TEST(MetricReprojection, ExactObservationGivesZeroResidual) {
  const VecX x = ExampleParameters();
  const double ox = Predicted(x, 0, false), oy = Predicted(x, 1, false);
  Reprojection_XSparseExpress x_term;
  Reprojection_YSparseExpress y_term;
  // Both terms receive the full observed pair, and each must subtract its own coordinate. The
  // weight of 10 also magnifies any mismatch tenfold.
  x_term.SetObservation(ox, oy, 10.0);
  x_term.SetIndices(kKnownIndices);
  y_term.SetObservation(ox, oy, 10.0);
  y_term.SetIndices(kKnownIndices);
  EXPECT_NEAR(x_term.Value(x), 0.0, 1e-14);
  EXPECT_NEAR(y_term.Value(x), 0.0, 1e-14);
}

TEST(MetricReprojection, ConstructionZeroFillsTheIndexList) {
  EXPECT_EQ(Reprojection_XSparseExpress().indices, std::vector<int>(9, 0));
  // A fixed-camera class still holds all ten entries, so it takes the same index list as its
  // variable-camera counterpart.
  EXPECT_EQ(ReprojectionFFixCam_YSparseExpress().indices, std::vector<int>(10, 0));
  EXPECT_EQ(ReprojectionF_XSparseExpress().weight, 1.0);
}

}  // namespace
