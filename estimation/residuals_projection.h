// Resection residuals of a 3x4 camera from one 2D-3D pair: the linear and the geometric x/y pairs.
#pragma once

#include <array>

#include "estimation/math_types.h"
#include "estimation/residual_interfaces.h"

// Unknown order: P00, P01, P02, P10, P11, P12, P20, P21, P22, P03, P13 and, for the geometric pair,
// P23 as the twelfth. The linear pair fixes P23 to 1.
namespace tirn {

// Observation shared by the four residuals: image x, y and world X, Y, Z.
struct ResectionObservation {
  double x = 0, y = 0, X = 0, Y = 0, Z = 0;
};

}  // namespace tirn

// P03 + P00 X + P01 Y + P02 Z - w x, with w = P20 X + P21 Y + P22 Z + 1.
class Rep_Known3D_Express_X : public ZAnyScaleFunction {
 public:
  void SetData(double x, double y, double X, double Y, double Z);
  void GatherVariables(const tirn::VecX& p);
  double Value(const tirn::VecX& p) override;
  void Gradient(const tirn::VecX& p, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& p, tirn::MatX& out) override {}

 private:
  tirn::ResectionObservation o_;
  std::array<double, 11> p_{};
};

// P13 + P10 X + P11 Y + P12 Z - w y.
class Rep_Known3D_Express_Y : public ZAnyScaleFunction {
 public:
  void SetData(double x, double y, double X, double Y, double Z);
  void GatherVariables(const tirn::VecX& p);
  double Value(const tirn::VecX& p) override;
  void Gradient(const tirn::VecX& p, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& p, tirn::MatX& out) override {}

 private:
  tirn::ResectionObservation o_;
  std::array<double, 11> p_{};
};

// a / w - x with a = P03 + P00 X + P01 Y + P02 Z and w = P23 + P20 X + P21 Y + P22 Z.
class Rep_Known3D_GeoExpress_X : public ZAnyScaleFunction {
 public:
  void SetData(double x, double y, double X, double Y, double Z);
  void GatherVariables(const tirn::VecX& p);
  double Value(const tirn::VecX& p) override;
  void Gradient(const tirn::VecX& p, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& p, tirn::MatX& out) override {}

 private:
  tirn::ResectionObservation o_;
  std::array<double, 12> p_{};
};

// b / w - y with b = P13 + P10 X + P11 Y + P12 Z.
class Rep_Known3D_GeoExpress_Y : public ZAnyScaleFunction {
 public:
  void SetData(double x, double y, double X, double Y, double Z);
  void GatherVariables(const tirn::VecX& p);
  double Value(const tirn::VecX& p) override;
  void Gradient(const tirn::VecX& p, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& p, tirn::MatX& out) override {}

 private:
  tirn::ResectionObservation o_;
  std::array<double, 12> p_{};
};
