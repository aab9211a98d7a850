// Projective reprojection residuals: exact derivatives, the positions each term names, and fixed
// cameras whose camera indices are never read.
#include "bundle/residuals_projective.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "estimation/sparse_matrix.h"
#include "support/derivative_check.h"

namespace {

using tirn::Mat4;
using tirn::VecX;

// A parameter vector with the camera at 20..31 and the point at 40..42, the rest filled with
// values no term may read.
struct ProjectiveTermFixture {
  // The filler is so large that reading a wrong position would throw the value far off.
  VecX x = VecX::Constant(50, 1e6);
  int indices[15];
  Mat4 camera = Mat4::Identity();

  // The left 3x3 block is stored row by row at 20..28 and the fourth column follows at 29..31, so
  // the camera is not twelve entries in plain row order. P(1, 2) is at 25 and P(0, 3) at 29, which
  // is index position 9.
  explicit ProjectiveTermFixture(const Mat4& P, double X, double Y, double Z) : camera(P) {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) x[20 + 3 * r + c] = P(r, c);
      x[29 + r] = P(r, 3);
    }
    x[40] = X;
    x[41] = Y;
    x[42] = Z;
    for (int k = 0; k < 12; ++k) indices[k] = 20 + k;
    for (int k = 0; k < 3; ++k) indices[12 + k] = 40 + k;
  }
};

// The third row is not (0, 0, 1, 0), so the divisor depends on all three point coordinates. For
// the point (0.7, -1.3, 4.2) it is 0.035 - 0.156 + 3.36 + 2.5 = 5.739, well away from zero.
Mat4 GeneralCamera() {
  Mat4 P;
  P << 0.9, -0.2, 0.3, 0.4, 0.1, 1.1, -0.25, -0.3, 0.05, 0.12, 0.8, 2.5, 0.0, 0.0, 0.0, 1.0;
  return P;
}

struct ProjectiveTermCase {
  std::string name;
  std::function<std::unique_ptr<CSparseFunction>(const ProjectiveTermFixture&)> make;
  // A std::set iterates in ascending order, and the column comparison relies on that.
  std::set<int> positions;  // index positions the gradient names
};

template <class Term>
std::unique_ptr<CSparseFunction> MakeProjectiveTerm(const ProjectiveTermFixture& f, double ox,
                                                    double oy) {
  auto term = std::make_unique<Term>();
  term->SetObservation(ox, oy);
  term->SetIndices(f.indices);
  // The check is made at compile time: terms with a SetCamera get the fixture's matrix, and the
  // others read the camera from the parameter vector.
  if constexpr (requires { term->SetCamera(f.camera); }) term->SetCamera(f.camera);
  return term;
}

// An image coordinate depends on its own camera row and on the third row, which is the divisor. X
// therefore names 0..2 and 9, Y names 3..5 and 10, and both name 6..8, 11 and the point, 11
// positions in all. A fixed camera leaves the three point positions.
std::vector<ProjectiveTermCase> ProjectiveTermCases() {
  return {
      {"variable X",
       [](const ProjectiveTermFixture& f) {
         return MakeProjectiveTerm<Rep_projectiveSparseExpress_X>(f, 0.2, -0.1);
       },
       {0, 1, 2, 6, 7, 8, 9, 11, 12, 13, 14}},
      {"variable Y",
       [](const ProjectiveTermFixture& f) {
         return MakeProjectiveTerm<Rep_projectiveSparseExpress_Y>(f, 0.2, -0.1);
       },
       {3, 4, 5, 6, 7, 8, 10, 11, 12, 13, 14}},
      {"fixed X",
       [](const ProjectiveTermFixture& f) {
         return MakeProjectiveTerm<RepFixCam_projectiveSparseExpress_X>(f, 0.2, -0.1);
       },
       {12, 13, 14}},
      {"fixed Y",
       [](const ProjectiveTermFixture& f) {
         return MakeProjectiveTerm<RepFixCam_projectiveSparseExpress_Y>(f, 0.2, -0.1);
       },
       {12, 13, 14}},
  };
}

TEST(ProjectiveResiduals, DerivativesMatchCentralDifferencesAtTheNamedPositionsOnly) {
  const ProjectiveTermFixture fixture(GeneralCamera(), 0.7, -1.3, 4.2);
  for (const ProjectiveTermCase& c : ProjectiveTermCases()) {
    SCOPED_TRACE(c.name);
    auto term = c.make(fixture);
    EXPECT_TRUE(tirn::CheckDerivatives(*term, fixture.x, 1e-7));

    CSparseVector row;
    term->Gradient(fixture.x, &row);
    std::vector<int> expected;
    // Positions become columns through the index list: position 0 is column 20 and position 12 is
    // column 40.
    for (int position : c.positions) expected.push_back(fixture.indices[position]);
    EXPECT_EQ(row.columns, expected);  // once each, in index order
  }
}

TEST(ProjectiveResiduals, IdentityCameraGivesTheDividedPoint) {
  Mat4 P = Mat4::Identity();
  // With the identity camera the divisor is the point's z, so (2, 4, 2) projects to (1, 2).
  const ProjectiveTermFixture fixture(P, 2.0, 4.0, 2.0);
  Rep_projectiveSparseExpress_X x_term;
  x_term.SetObservation(1.0, 0.0);
  x_term.SetIndices(fixture.indices);
  EXPECT_EQ(x_term.Value(fixture.x), 0.0);
  CSparseVector row;
  x_term.Gradient(fixture.x, &row);
  const auto it = std::find(row.columns.begin(), row.columns.end(), fixture.indices[9]);
  ASSERT_NE(it, row.columns.end());
  // Position 9 is the fourth entry of the first camera row. It is added to the numerator, so its
  // derivative is one over the divisor, 1 / 2.
  EXPECT_EQ(row.values[it - row.columns.begin()], 0.5);

  Rep_projectiveSparseExpress_Y y_term;
  y_term.SetObservation(1.0, 0.5);
  y_term.SetIndices(fixture.indices);
  // 4 / 2 - 0.5 = 1.5. The observation's x is 1.0, so a mix-up of the two coordinates would give
  // 1.0 instead.
  EXPECT_EQ(y_term.Value(fixture.x), 1.5);
}

TEST(ProjectiveResiduals, FixedCameraIgnoresItsCameraIndices) {
  const ProjectiveTermFixture fixture(GeneralCamera(), 0.7, -1.3, 4.2);
  int negative[15];
  // The camera slots become -1 to -12, which are no valid positions in x, while the point slots
  // stay as they are.
  for (int k = 0; k < 15; ++k) negative[k] = k < 12 ? -1 - k : fixture.indices[k];
  RepFixCam_projectiveSparseExpress_X valid, invalid;
  RepFixCam_projectiveSparseExpress_Y valid_y, invalid_y;
  for (auto* term : {&valid, &invalid}) {
    term->SetObservation(0.2, -0.1);
    term->SetCamera(fixture.camera);
  }
  for (auto* term : {&valid_y, &invalid_y}) {
    term->SetObservation(0.2, -0.1);
    term->SetCamera(fixture.camera);
  }
  valid.SetIndices(fixture.indices);
  valid_y.SetIndices(fixture.indices);
  invalid.SetIndices(negative);
  invalid_y.SetIndices(negative);
  const std::pair<CSparseFunction*, CSparseFunction*> pairs[] = {{&valid, &invalid},
                                                                 {&valid_y, &invalid_y}};
  for (const auto& [a, b] : pairs) {
    // Both terms do the same arithmetic on the same numbers, so exact equality is expected and no
    // tolerance is needed.
    EXPECT_EQ(a->Value(fixture.x), b->Value(fixture.x));
    CSparseVector row_a, row_b;
    a->Gradient(fixture.x, &row_a);
    b->Gradient(fixture.x, &row_b);
    EXPECT_EQ(row_a.columns, row_b.columns);
    EXPECT_EQ(row_a.values, row_b.values);
  }
  // SetCamera reads the first three rows only.
  Mat4 other_fourth_row = fixture.camera;
  other_fourth_row.row(3) << 5.0, 6.0, 7.0, 8.0;
  // A second SetCamera replaces the matrix and keeps the observation and indices set earlier, so
  // the two terms differ in the fourth row alone.
  invalid.SetCamera(other_fourth_row);
  EXPECT_EQ(invalid.Value(fixture.x), valid.Value(fixture.x));
}

}  // namespace
