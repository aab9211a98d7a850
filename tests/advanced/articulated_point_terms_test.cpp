// Cost terms of the segment solve: exact derivatives against central differences, and the zero
// costs and sparse patterns that the solve relies on.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "advanced/articulated_point_terms.h"
#include "advanced/articulated_solver.h"
#include "estimation/sparse_matrix.h"
#include "support/derivative_check.h"

namespace {

using tirn::VecX;

// Every member at a generic point, indices scattered over a longer vector so that an index
// mix-up shows as a derivative in the wrong place.
TEST(ArticulatedPointTerms, DerivativesMatchCentralDifferences) {
  VecX x(12);
  x << 0.7, -1.3, 2.1, 3.4, 0.35, -0.8, 1.9, 0.4, 4.2, -0.6, 2.5, 1.1;
  struct Case {
    const char* name;
    std::unique_ptr<ZSparseAnyScaleFunction> term;
    // Set for a term whose Hessian is that of this function rather than of its own cost.
    std::function<double(const VecX&)> hessian_source;
  };
  std::vector<Case> cases;
  {
    auto t = std::make_unique<ZArPtProjectionExpress>();
    const int i[3] = {8, 2, 5};
    t->SetIndices(i);
    t->SetData(0.3, -0.2, 10.0);
    cases.push_back({"projection", std::move(t)});
  }
  {
    auto t = std::make_unique<ZArticulatedPtsAnchorExpress>();
    const int i[3] = {1, 10, 4};
    t->SetIndices(i);
    t->SetData(0.5, 1.5, -2.0, 100.0);
    cases.push_back({"anchor", std::move(t)});
  }
  {
    auto t = std::make_unique<ZArPtZC1SmoothExpress>();
    const int i[3] = {11, 3, 7};
    t->SetIndices(i);
    t->SetData(0.2, -0.4, 0.9, 0.5);
    cases.push_back({"smoothness", std::move(t)});
  }
  {
    auto t = std::make_unique<ZArPtSoftJointExpress>();
    const int i[9] = {0, 1, 2, 3, 4, 5, 6, 9, 8};
    t->SetIndices(i);
    t->SetData(10.0);
    cases.push_back({"soft joint", std::move(t)});
  }
  {
    auto t = std::make_unique<ZValueConstantSparseExpress>();
    const int i[1] = {3};
    t->SetIndices(i);
    t->SetData(2.9, 10.0);
    cases.push_back({"value prior", std::move(t)});
  }
  {
    auto t = std::make_unique<ZArPtsFixDistExpress>();
    const int i[6] = {0, 1, 2, 6, 7, 8};
    t->SetIndices(i);
    t->SetData(2.0, 4.0);
    cases.push_back({"fixed distance", std::move(t)});
  }
  {
    auto t = std::make_unique<ZArticulatedPtsDist>();
    const int i[7] = {0, 1, 2, 6, 7, 8, 10};
    t->SetIndices(i);
    cases.push_back({"variable distance", std::move(t)});
  }
  {
    auto t = std::make_unique<ZArSpherePtAnchorExpress>();
    const int i[6] = {6, 7, 8, 3, 4, 5};
    t->SetIndices(i);
    t->SetData(1.0, 2.0, 3.0, 3.0);
    cases.push_back({"sphere anchor", std::move(t)});
  }
  // Depths s = x[2], t = x[9] on the rays (0.3, -0.2, 1) and (0.1, 0.4, 1), squared length
  // D = x[10]: E = 7.7985 - 2.5 > 0 here; the negative side is covered below.
  const auto squared_gap = [](const VecX& p) {
    const tirn::Vec3 a(0.3, -0.2, 1.0), b(0.1, 0.4, 1.0);
    return (p[2] * a - p[9] * b).squaredNorm() - p[10];
  };
  {
    auto t = std::make_unique<ZArticulatedPtsDistExpress>();
    const int i[3] = {2, 9, 10};
    t->SetIndices(i);
    t->SetData(0.3, -0.2, 0.1, 0.4, 1.5);
    cases.push_back({"distance between rays", std::move(t), [&](const VecX& p) {
                       return 1.5 * std::pow(squared_gap(p), 2);
                     }});
  }
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.hessian_source) {
      EXPECT_TRUE(tirn::CheckDerivatives(*c.term, x, 1e-5, c.hessian_source));
    } else {
      EXPECT_TRUE(tirn::CheckDerivatives(*c.term, x, 1e-5));
    }
  }
}

// Depths 2 and 2 on the rays (0.5, 0, 1) and (0, 0.5, 1) put the points sqrt(2) apart; the
// gradient of E there is (1, 1, -1) over (s, t, D). The cost is w |E|, so its slope has the sign
// of E and the size of the weight, and the kink at E = 0 gives no gradient rather than a NaN.
TEST(ArticulatedPointTerms, DistanceBetweenRaysCostsTheAbsoluteGap) {
  ZArticulatedPtsDistExpress term;
  const int i[3] = {2, 0, 1};  // s, t, D
  term.SetIndices(i);
  term.SetData(0.5, 0.0, 0.0, 0.5, 2.0);
  struct Case {
    double squared_length, cost, slope;
  } cases[] = {{0.0, 4.0, 2.0}, {2.0, 0.0, 0.0}, {10.0, 16.0, -2.0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.squared_length);
    VecX x(3);
    x << 2.0, c.squared_length, 2.0;
    EXPECT_DOUBLE_EQ(term.Value(x), c.cost);
    VecX g = VecX::Zero(3);
    term.Gradient(x, g);
    EXPECT_NEAR(g[2], c.slope, 1e-9);
    EXPECT_NEAR(g[0], c.slope, 1e-9);
    EXPECT_NEAR(g[1], -c.slope, 1e-9);
  }
}

TEST(ArticulatedPointTerms, PointOnItsRayCostsNothingAtAnyDepth) {
  ZArPtProjectionExpress term;
  const int i[3] = {0, 1, 2};
  term.SetIndices(i);
  term.SetData(0.25, -0.5, 10.0);
  for (double z : {0.1, 3.0, 250.0}) {
    VecX x(3);
    x << 0.25 * z, -0.5 * z, z;
    EXPECT_DOUBLE_EQ(term.Value(x), 0.0) << z;
  }
  VecX off(3);
  off << 1.0, -2.0, 3.0;  // residual (0.25, -0.5)
  EXPECT_NEAR(term.Value(off), 10.0 * (0.0625 + 0.25), 1e-12);
}

TEST(ArticulatedPointTerms, SatisfiedSoftJointHasNoCostGradientOrCurvature) {
  const double L = 2.5, theta = 0.4, phi = -1.1;
  tirn::SegmentDirection dir;
  dir.Set(theta, phi);
  const tirn::Vec3 a(1.0, -2.0, 5.0);
  const tirn::Vec3 b = a + L * dir.d;
  VecX x(9);
  x << a, L, theta, phi, b;
  ZArPtSoftJointExpress term;
  const int i[9] = {0, 1, 2, 3, 4, 5, 6, 7, 8};
  term.SetIndices(i);
  term.SetData(10.0);
  EXPECT_NEAR(term.Value(x), 0.0, 1e-20);
  VecX g = VecX::Zero(9);
  term.Gradient(x, g);
  EXPECT_LT(g.norm(), 1e-12);
  // With r = 0 the Hessian is the Gauss-Newton product alone: 2w J^T J.
  Eigen::Matrix<double, 3, 9> J;
  J << -Eigen::Matrix3d::Identity(), -dir.d, -L * dir.d_theta, -L * dir.d_phi,
      Eigen::Matrix3d::Identity();
  const Eigen::Matrix<double, 9, 9> expected = 20.0 * J.transpose() * J;
  EXPECT_LT((term.LocalHessian(x) - expected).norm(), 1e-12);
  // The angles invert the direction.
  double length, t, p;
  tirn::ComputeSegmentAngles(a, b, &length, &t, &p);
  EXPECT_NEAR(length, L, 1e-12);
  EXPECT_NEAR(t, theta, 1e-12);
  EXPECT_NEAR(p, phi, 1e-12);
}

TEST(ArticulatedPointTerms, AnchorHessianIsTwiceTheWeightOnItsDiagonalOnly) {
  ZArticulatedPtsAnchorExpress term;
  const int i[3] = {4, 0, 2};
  term.SetIndices(i);
  term.SetData(1.0, 2.0, 3.0, 100.0);
  VecX x = VecX::Constant(5, 7.0);
  CSparseMatrix h(5, 5, 0);
  term.AddSparseHessian(x, h);
  EXPECT_EQ(h.NonZeroCount(), 3);
  for (int k : {4, 0, 2}) EXPECT_DOUBLE_EQ(h.At(k, k), 200.0);
}

TEST(ArticulatedPointTerms, StraightDepthsWithoutOffsetsAreSmooth) {
  ZArPtZC1SmoothExpress term;
  const int i[3] = {0, 1, 2};
  term.SetIndices(i);
  term.SetData(0.0, 0.0, 0.0, 0.5);
  VecX line(3);
  line << 10.0, 12.5, 15.0;
  EXPECT_DOUBLE_EQ(term.Value(line), 0.0);
  VecX bent(3);
  bent << 10.0, 13.0, 15.0;  // second difference 1
  EXPECT_DOUBLE_EQ(term.Value(bent), 0.5);
}

}  // namespace

TEST(ArticulatedPointTerms, FixedPointBasesAreAbstractAndStatusesWithPointsAreOneAndTwo) {
  static_assert(std::is_abstract_v<ZArPtFixExpress> && std::is_abstract_v<ArPtFixExpress>);
  static_assert(std::is_base_of_v<ZSparseAnyScaleFunction, ZArPtFixExpress> &&
                std::is_base_of_v<ZSparseAnyScaleFunction, ArPtFixExpress>);
  for (const auto& [status, has_point] :
       std::vector<std::pair<int, bool>>{{-1, false}, {0, false}, {1, true}, {2, true}, {3, false}}) {
    EXPECT_EQ(TrackStatusHasPoint(status), has_point) << status;
  }
}
