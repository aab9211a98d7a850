// The absolute-quadric costs: exact derivatives, zero at the quadric of a metric camera seen
// through a projective transform, the scale behaviour of each form and checked weight lists.
#include "selfcalib/residuals_quadric.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

#include "estimation/optimizer_lm.h"
#include "support/derivative_check.h"

namespace {

using tirn::Mat3;
using tirn::Mat4;
using tirn::MatX;
using tirn::Vec3;
using tirn::VecX;

// The five unknowns of the quadric: x0 is the squared focal length, x1 to x3 are the first three
// entries of the last column, and x4 is the corner entry.
VecX QuadricParameters(double x0, double x1, double x2, double x3, double x4) {
  VecX x(5);
  x << x0, x1, x2, x3, x4;
  return x;
}

// Draws entries row by row from the caller's generator, so the cameras depend on the seed and on
// the order of the calls.
Mat4 RandomCamera(std::mt19937& rng) {
  std::uniform_real_distribution<double> unit(-1.0, 1.0);
  Mat4 P = Mat4::Zero();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 4; ++c) P(r, c) = unit(rng);
  }
  P(2, 2) += 2.0;  // keeps omega(2,2) away from zero at the test points
  P(0, 0) += 1.5;
  P(1, 1) += 1.5;
  P.row(3) << 7.0, -3.0, 5.0, 11.0;  // never read
  return P;
}

// K [R K^-1 | t] G with K = diag(f, f, 1) and G the identity with the last row (g, 1): its image
// of the quadric below is K K^T.
Mat4 MetricCameraThroughG(double f, const Mat3& R, const Vec3& t, const Vec3& g) {
  // The quadric before G is diag(f^2, f^2, 1, 0). The K^-1 behind R cancels its K factors, and R
  // R^T is the identity, so K K^T remains for any rotation; t meets the zero entry and drops out.
  Mat3 K = Mat3::Identity();
  K(0, 0) = f;
  K(1, 1) = f;
  Mat4 Rt = Mat4::Identity();
  Rt.topLeftCorner<3, 3>() = R * K.inverse();
  Rt.topRightCorner<3, 1>() = t;
  Mat4 G = Mat4::Identity();
  G.block<1, 3>(3, 0) = g.transpose();
  Mat4 P = Mat4::Identity();
  P.topRows<3>() = K * Rt.topRows<3>() * G;
  return P;
}

// The quadric carried through G: the inverse of G has the last row (-g, 1), which turns the last
// column into -K K^T g and the corner into g^T K K^T g. For f = 1 and g = (0.3, -0.7, 0.25) this
// gives (1, -0.3, 0.7, -0.25, 0.6425).
VecX MetricQuadricThroughG(double f, const Vec3& g) {
  const double f2 = f * f;
  return QuadricParameters(f2, -f2 * g[0], -f2 * g[1], -g[2],
                           f2 * g[0] * g[0] + f2 * g[1] * g[1] + g[2] * g[2]);
}

// The three forms behind one interface, with their cameras appended at unit weights (or given
// ones).
struct QuadricForm {
  // More than a trace label: the metric camera test compares it with "linear" to choose what to
  // expect, so renaming a form changes that test.
  std::string name;
  // True when the residuals are linear in the five parameters, which makes the cost a quadratic
  // with a constant Hessian.
  bool linear;
  std::function<std::unique_ptr<ZAnyScaleFunction>(const std::vector<Mat4>&, double v)> make;
};

// The weight count is a template parameter because the plain linear form takes four weights per
// camera and the two limit forms take five. Each camera gets the same weights.
template <class Cost, size_t kWeights>
std::unique_ptr<ZAnyScaleFunction> MakeQuadricCost(const std::vector<Mat4>& cameras, double v,
                                                   const std::array<double, kWeights>& w) {
  auto cost = std::make_unique<Cost>();
  cost->SetSquaredAspect(v);
  for (const Mat4& P : cameras) cost->AddCamera(P, w);
  return cost;
}

std::vector<QuadricForm> QuadricForms() {
  return {
      {"linear", true,
       [](const std::vector<Mat4>& c, double v) {
         return MakeQuadricCost<ZFreeKKT_LinearExpress, 4>(c, v, {1.0, 5.0, 10.0, 10.0});
       }},
      {"limit linear", true,
       [](const std::vector<Mat4>& c, double v) {
         return MakeQuadricCost<ZFreeKKT_Limit_LinearExpress, 5>(c, v,
                                                                 {1.0, 5.0, 10.0, 10.0, 10.0});
       }},
      {"limit nonlinear", false,
       [](const std::vector<Mat4>& c, double v) {
         return MakeQuadricCost<ZFreeKKT_Limit_NonLinearExpress, 5>(
             c, v, {0.0625, 25.0, 100.0, 100.0, 100.0});
       }},
  };
}

// The fixed seed gives the same cameras on each run, so a failure can be repeated.
std::vector<Mat4> RandomCameras(int count, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<Mat4> cameras;
  for (int i = 0; i < count; ++i) cameras.push_back(RandomCamera(rng));
  return cameras;
}

TEST(QuadricCosts, DerivativesMatchCentralDifferences) {
  const std::vector<Mat4> cameras = RandomCameras(4, 3);
  // The first point has zeros in four parameters, which would hide mistakes in terms multiplied by
  // them; the second has none.
  const VecX points[] = {QuadricParameters(1.0, 0.0, 0.0, 0.0, 0.0),
                         QuadricParameters(1.3, -0.2, 0.15, 0.4, 0.7)};
  for (const QuadricForm& form : QuadricForms()) {
    for (double v : {1.0, 1.21}) {
      for (const VecX& x : points) {
        SCOPED_TRACE(form.name + " v=" + std::to_string(v));
        auto cost = form.make(cameras, v);
        EXPECT_TRUE(tirn::CheckCostDerivatives(*cost, x, 1e-6, 1e-6));
      }
    }
  }
}

TEST(QuadricCosts, LinearHessianIsConstantAndOneNewtonStepReachesTheMinimum) {
  const std::vector<Mat4> cameras = RandomCameras(5, 8);
  for (const QuadricForm& form : QuadricForms()) {
    if (!form.linear) continue;
    SCOPED_TRACE(form.name);
    auto cost = form.make(cameras, 1.21);
    MatX h0(5, 5), h1(5, 5);
    cost->Hessian(QuadricParameters(1, 0, 0, 0, 0), h0);
    cost->Hessian(QuadricParameters(-3.0, 2.0, 0.5, -7.0, 40.0), h1);
    // Exact equality is meant: the second derivatives of a quadratic cost do not involve x, so two
    // far apart points must run the same arithmetic.
    EXPECT_EQ(h0, h1);
    EXPECT_EQ(h0, h0.transpose());

    // From two different starts the single undamped step lands on the same stationary point.
    std::vector<VecX> minima;
    for (const VecX& start : {QuadricParameters(1, 0, 0, 0, 0),
                              QuadricParameters(4.0, -1.0, 3.0, 2.0, -5.0)}) {
      ZOptimizerLM optimizer;
      // With no further iterations allowed the optimizer still takes its first step, and lambda 0
      // leaves that step undamped, so it is a pure Newton step. On a quadratic cost this reaches
      // the minimum from any start.
      optimizer.max_iterations = 0;
      optimizer.lambda = 0.0;
      VecX x = start;
      double final_cost = 0.0;
      optimizer.Optimize(cost.get(), x, &final_cost);
      VecX g(5);
      cost->Gradient(x, g);
      // The bound grows with the size of the Hessian, since the rounding left in the gradient does
      // too.
      EXPECT_LT(g.norm(), 1e-9 * (1.0 + h0.norm()));
      minima.push_back(x);
    }
    EXPECT_LT((minima[0] - minima[1]).norm(), 1e-9);
  }
}

TEST(QuadricCosts, VanishAtTheQuadricOfAMetricCameraSeenThroughAProjectiveTransform) {
  const Vec3 g(0.3, -0.7, 0.25);
  std::vector<Mat3> rotations = {
      Mat3::Identity(), Eigen::AngleAxisd(0.4, Vec3(0.2, 1.0, -0.1).normalized()).matrix(),
      Eigen::AngleAxisd(-0.6, Vec3(1.0, 0.3, 0.5).normalized()).matrix()};
  const Vec3 translations[] = {Vec3(0, 0, 0), Vec3(1.0, -0.5, 0.3), Vec3(-0.8, 0.2, 1.1)};
  for (double f : {1.0, 1.8}) {
    std::vector<Mat4> cameras;
    for (int i = 0; i < 3; ++i) {
      cameras.push_back(MetricCameraThroughG(f, rotations[i], translations[i], g));
    }
    const VecX x = MetricQuadricThroughG(f, g);
    for (const QuadricForm& form : QuadricForms()) {
      SCOPED_TRACE(form.name + " f=" + std::to_string(f));
      auto cost = form.make(cameras, 1.0);
      const double value = cost->Value(x);
      // The plain linear form vanishes at any focal length. The limit forms also hold the focal
      // length near 1, so they vanish only for f = 1 and keep a clear cost at f = 1.8.
      if (form.name == "linear" || f == 1.0) {
        EXPECT_LT(std::fabs(value), 1e-20);
      } else {
        EXPECT_GT(value, 0.1);  // the focal terms pull towards 1
      }
    }
  }
}

TEST(QuadricCosts, ScalingACameraScalesTheLinearFormsByItsFourthPowerAndNotTheRatioForm) {
  std::vector<Mat4> cameras = RandomCameras(1, 21);
  std::vector<Mat4> doubled = cameras;
  // Only the three rows that form the image are doubled. The image of the quadric is quadratic in
  // the camera, so it grows by 4 and a squared linear residual by 16, while in the ratio form the
  // 4 cancels.
  doubled[0].topRows<3>() *= 2.0;
  std::vector<Mat4> other_fourth_row = cameras;
  other_fourth_row[0].row(3) << -100.0, 4.0, 0.5, 0.0;
  const VecX x = QuadricParameters(1.2, 0.1, -0.3, 0.2, 0.9);
  for (const QuadricForm& form : QuadricForms()) {
    SCOPED_TRACE(form.name);
    const double base = form.make(cameras, 1.21)->Value(x);
    const double scaled = form.make(doubled, 1.21)->Value(x);
    // A base near zero would let the scaling check below pass without proving anything.
    EXPECT_GT(base, 1e-3);
    EXPECT_NEAR(scaled, (form.linear ? 16.0 : 1.0) * base, 1e-12 * scaled);
    EXPECT_EQ(form.make(other_fourth_row, 1.21)->Value(x), base);
  }
}

TEST(QuadricCosts, EmptyCameraListClearsTheOutputs) {
  for (const QuadricForm& form : QuadricForms()) {
    SCOPED_TRACE(form.name);
    auto cost = form.make({}, 1.0);
    const VecX x = QuadricParameters(2, 1, 1, 1, 1);
    // Filled with 9 so that outputs left unwritten are noticed: Gradient and Hessian must
    // overwrite what the caller passes in, even with no camera to add.
    VecX g = VecX::Constant(5, 9.0);
    MatX h = MatX::Constant(5, 5, 9.0);
    EXPECT_EQ(cost->Value(x), 0.0);
    cost->Gradient(x, g);
    cost->Hessian(x, h);
    EXPECT_EQ(g, VecX::Zero(5));
    EXPECT_EQ(h, MatX::Zero(5, 5));
  }
}

TEST(QuadricCosts, AWeightListShorterThanTheCameraListThrowsOutOfRange) {
  const std::vector<Mat4> cameras = RandomCameras(3, 2);
  const VecX x = QuadricParameters(1, 0, 0, 0, 0);
  VecX g(5);
  MatX h(5, 5);
  ZFreeKKT_LinearExpress linear;
  ZFreeKKT_Limit_LinearExpress limit_linear;
  ZFreeKKT_Limit_NonLinearExpress limit_nonlinear;
  for (const Mat4& P : cameras) {
    linear.AddCamera(P, {1, 1, 1, 1});
    limit_linear.AddCamera(P, {1, 1, 1, 1, 1});
    limit_nonlinear.AddCamera(P, {1, 1, 1, 1, 1});
  }
  // A different list is shortened in each cost, the last one in the linear forms and the first in
  // the ratio form. Value, Gradient and Hessian must each notice it.
  linear.weights[3].pop_back();
  limit_linear.weights[4].pop_back();
  limit_nonlinear.weights[0].pop_back();
  for (ZAnyScaleFunction* cost :
       std::vector<ZAnyScaleFunction*>{&linear, &limit_linear, &limit_nonlinear}) {
    EXPECT_THROW(cost->Value(x), std::out_of_range);
    EXPECT_THROW(cost->Gradient(x, g), std::out_of_range);
    EXPECT_THROW(cost->Hessian(x, h), std::out_of_range);
  }
  // Extra weight entries beyond the cameras are ignored.
  ZFreeKKT_Limit_LinearExpress longer;
  for (const Mat4& P : cameras) longer.AddCamera(P, {1, 5, 10, 10, 10});
  const double value = longer.Value(x);
  // The cameras set the number of terms. A weight of 1e6 that was read by mistake would change the
  // value plainly.
  for (auto& list : longer.weights) list.push_back(1e6);
  EXPECT_EQ(longer.Value(x), value);
}

}  // namespace
