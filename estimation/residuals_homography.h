// Residuals of a homography with h8 fixed to 1: the linear x/y pair and the transfer-error cost.
#pragma once

#include <array>
#include <vector>

#include "base/math_types.h"
#include "estimation/point_pair_residual.h"
#include "estimation/residual_interfaces.h"

// Linear x residual of one pair over the unknowns h0 ... h7:
// h0 x + h1 y + h2 - x' (h6 x + h7 y) - x'.
class HomoExpressX : public tirn::PointPairResidual {
 public:
  double Value(const tirn::VecX& h) override;
  void Gradient(const tirn::VecX& h, tirn::VecX& out) override;
};

// Linear y residual of one pair: h3 x + h4 y + h5 - y' (h6 x + h7 y) - y'.
class HomoExpressY : public tirn::PointPairResidual {
 public:
  double Value(const tirn::VecX& h) override;
  void Gradient(const tirn::VecX& h, tirn::VecX& out) override;
};

// Whole transfer-error cost of a homography over the unknowns h0 ... h7 (h8 = 1): the sum of the
// squared distances between each target (u, v) and its homogeneous source (X, Y, W) mapped through H.
// Gradient and Hessian are exact, including the second-derivative terms that carry the residuals,
// so the optimizer runs a damped Newton method on it.
class HomoNonLinearExpress : public ZAnyScaleFunction {
 public:
  HomoNonLinearExpress();

  // Adds one target with its homogeneous source point.
  void AddPoint(double u, double v, double X, double Y, double W);
  size_t PointCount() const { return targets_.size(); }

  void GatherVariables(const tirn::VecX& h);
  double Value(const tirn::VecX& h) override;
  void Gradient(const tirn::VecX& h, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& h, tirn::MatX& out) override;

 private:
  std::array<double, 8> h_{};
  std::vector<std::array<double, 2>> targets_;
  std::vector<std::array<double, 3>> sources_;
  std::vector<int> indices_;
};
