// Resection residuals of a 3x4 camera from one 2D-3D pair: the linear and the geometric x/y pairs.
#pragma once

#include <array>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

// Unknown order: P00, P01, P02, P10, P11, P12, P20, P21, P22, P03, P13 and, for the geometric pair,
// P23 as the twelfth. The linear pair fixes P23 to 1.
namespace tirn {

// Observation shared by the four residuals: image x, y and world X, Y, Z.
struct ResectionObservation {
  double x = 0, y = 0, X = 0, Y = 0, Z = 0;
};

// What the four residuals have in common: the observation and, for the linear pair, a cache of
// the N unknowns it reads (the geometric pair reads them in place). Each is one residual row of
// the equation optimizer, which never asks for a Hessian.
template <size_t N>
class ResectionResidual : public ZAnyScaleFunction {
 public:
  void SetData(double x, double y, double X, double Y, double Z) { o_ = {x, y, X, Y, Z}; }
  void GatherVariables(const VecX& p) {
    for (size_t i = 0; i < N; ++i) p_[i] = p[static_cast<Eigen::Index>(i)];
  }
  void Hessian(const VecX& p, MatX& out) override {}

 protected:
  ResectionObservation o_;
  std::array<double, N> p_{};
};

// The row of the linear residual of image coordinate `row` (0: x, 1: y) with observed value `c`
// (eleven unknowns, P23 = 1): the residual is that row times the unknowns, minus c.
template <class Row>
void LinearResectionRow(const ResectionObservation& o, int row, double c, Row& out) {
  out.setZero(11);
  out[3 * row] = o.X;
  out[3 * row + 1] = o.Y;
  out[3 * row + 2] = o.Z;
  out[6] = -o.X * c;
  out[7] = -o.Y * c;
  out[8] = -o.Z * c;
  out[9 + row] = 1.0;
}

}  // namespace tirn

// P03 + P00 X + P01 Y + P02 Z - w x, with w = P20 X + P21 Y + P22 Z + 1.
class Rep_Known3D_Express_X : public tirn::ResectionResidual<11> {
 public:
  double Value(const tirn::VecX& p) override;
  void Gradient(const tirn::VecX& p, tirn::VecX& out) override;
};

// P13 + P10 X + P11 Y + P12 Z - w y.
class Rep_Known3D_Express_Y : public tirn::ResectionResidual<11> {
 public:
  double Value(const tirn::VecX& p) override;
  void Gradient(const tirn::VecX& p, tirn::VecX& out) override;
};

// a / w - x with a = P03 + P00 X + P01 Y + P02 Z and w = P23 + P20 X + P21 Y + P22 Z.
class Rep_Known3D_GeoExpress_X : public tirn::ResectionResidual<12> {
 public:
  double Value(const tirn::VecX& p) override;
  void Gradient(const tirn::VecX& p, tirn::VecX& out) override;
};

// b / w - y with b = P13 + P10 X + P11 Y + P12 Z.
class Rep_Known3D_GeoExpress_Y : public tirn::ResectionResidual<12> {
 public:
  double Value(const tirn::VecX& p) override;
  void Gradient(const tirn::VecX& p, tirn::VecX& out) override;
};
