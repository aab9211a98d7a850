// Tests of the camera-path smoothing residuals: values and derivatives of all ten classes.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "advanced/camera_path_residuals.h"
#include "estimation/sparse_matrix.h"
#include "support/derivative_check.h"

namespace {

using tirn::VecX;

struct ResidualCase {
  std::string name;
  std::unique_ptr<CSparseFunction> residual;
  // The residual written out from its definition over the whole parameter vector.
  std::function<double(const VecX&)> expected;
};

// Indices spread over a vector of 20 so that a gathered value from the wrong slot shows.
std::vector<ResidualCase> Cases(double weight, double threshold) {
  std::vector<ResidualCase> cases;
  const std::vector<int32_t> triple = {7, 3, 12};
  const tirn::Vec3 observed(0.4, -1.1, 2.5);
  auto euler_data = [&](auto term, int c, const char* name) {
    term->Set(triple, observed, threshold, weight, 3.0 * weight);
    const int index = triple[c];
    const double o = observed[c];
    cases.push_back({name, std::unique_ptr<CSparseFunction>(term),
                     [=](const VecX& x) {
                       const double d = x[index] - o;
                       return d * (std::fabs(d) > threshold ? 3.0 * weight : weight);
                     }});
  };
  euler_data(new ZRCons_EulerSparseExpress_X, 0, "euler data x");
  euler_data(new ZRCons_EulerSparseExpress_Y, 1, "euler data y");
  euler_data(new ZRCons_EulerSparseExpress_Z, 2, "euler data z");

  const std::vector<int32_t> nine = {1, 2, 3, 9, 10, 11, 15, 16, 17};
  auto euler_smooth = [&](auto term, int c, const char* name) {
    term->Set(nine, threshold, weight, 3.0 * weight);
    cases.push_back({name, std::unique_ptr<CSparseFunction>(term),
                     [=](const VecX& x) {
                       const double s = x[nine[c]] + x[nine[6 + c]] - 2.0 * x[nine[3 + c]];
                       return s * (std::fabs(s) > threshold ? 3.0 * weight : weight);
                     }});
  };
  euler_smooth(new ZRSmoothLaplace_EulerSparseExpress_X, 0, "euler smoothness x");
  euler_smooth(new ZRSmoothLaplace_EulerSparseExpress_Y, 1, "euler smoothness y");
  euler_smooth(new ZRSmoothLaplace_EulerSparseExpress_Z, 2, "euler smoothness z");

  auto scalar_data = [&](auto term, const char* name) {
    term->Set(5, 1.75, weight);
    cases.push_back({name, std::unique_ptr<CSparseFunction>(term),
                     [=](const VecX& x) { return (x[5] - 1.75) * weight; }});
  };
  scalar_data(new ZFocalLengthSimiliarExpress, "focal data");
  scalar_data(new ZVectorSimiliarExpress, "centre data");
  auto scalar_smooth = [&](auto term, const char* name) {
    term->Set(4, 8, 19, weight);
    cases.push_back({name, std::unique_ptr<CSparseFunction>(term),
                     [=](const VecX& x) { return (x[4] + x[19] - 2.0 * x[8]) * weight; }});
  };
  scalar_smooth(new ZFocalLengthLaplaceSmoothExpress, "focal smoothness");
  scalar_smooth(new ZVectorSmoothLaplaceExpress, "centre smoothness");
  return cases;
}

TEST(CameraPathResiduals, ValuesAndDerivativesMatchTheirDefinitions) {
  std::mt19937 random(11);
  std::normal_distribution<double> value(0.0, 1.5);
  // A high threshold keeps every term on its lower weight; a threshold of 0.1 puts most of them
  // above it, where the other weight must be used in the value and the derivative alike.
  for (const double threshold : {100.0, 0.1}) {
    for (ResidualCase& c : Cases(2.5, threshold)) {
      SCOPED_TRACE(c.name + " threshold " + std::to_string(threshold));
      for (int trial = 0; trial < 3; ++trial) {
        VecX x(20);
        for (int i = 0; i < 20; ++i) x[i] = value(random);
        EXPECT_NEAR(c.residual->Value(x), c.expected(x), 1e-12);
        EXPECT_TRUE(tirn::CheckDerivatives(*c.residual, x, 1e-6));
      }
    }
  }
}

}  // namespace
