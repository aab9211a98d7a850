// Symmetric epipolar distance of a fundamental matrix over point pairs, with exact derivatives.
#pragma once

#include <array>
#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

// Whole cost over the nine entries of F (row order): the sum over the pairs of
// e^2 (1/S1 + 1/S2), e = x2^T F x1, S1 and S2 the squared norms of the first two entries of F x1 and
// of F^T x2. It is invariant to the scale of F. Gradient and Hessian are exact (the Hessian keeps
// the terms that carry e), so the optimizer runs a damped Newton method on it.
class ZEpipolarGeoFullExpress : public ZAnyScaleFunction {
 public:
  ZEpipolarGeoFullExpress();

  void AddPair(double x1, double y1, double x2, double y2);

  void GatherVariables(const tirn::VecX& f);
  double Value(const tirn::VecX& f) override;
  void Gradient(const tirn::VecX& f, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& f, tirn::MatX& out) override;

 private:
  std::array<double, 9> F_{};
  std::vector<int> indices_;
  std::vector<std::array<double, 2>> first_;
  std::vector<std::array<double, 2>> second_;
};
