// Common state of the linear residuals posed on one 2D point pair (x, y) -> (x', y').
#pragma once

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

namespace tirn {

// Holds the pair the residual is posed on. These residuals are rows of the equation optimizer,
// which never asks for a Hessian.
class PointPairResidual : public ZAnyScaleFunction {
 public:
  void SetData(double x, double y, double x2, double y2) {
    x_ = x;
    y_ = y;
    x2_ = x2;
    y2_ = y2;
  }
  void Hessian(const VecX& p, MatX& out) override {}

 protected:
  double x_ = 0, y_ = 0, x2_ = 0, y2_ = 0;
};

}  // namespace tirn
