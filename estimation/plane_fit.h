// Plane z = a x + b y + c fitted to 3D points by least squares on the vertical offsets.
#pragma once

#include <array>
#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

// Residual a x + b y + c - z of one point over the unknowns (a, b, c).
class C3DPlaneExpress : public ZAnyScaleFunction {
 public:
  C3DPlaneExpress(double x, double y, double z) : x_(x), y_(y), z_(z) {}

  void GatherVariables(const tirn::VecX& p);
  double Value(const tirn::VecX& p) override;
  void Gradient(const tirn::VecX& p, tirn::VecX& out) override;
  void Hessian(const tirn::VecX& p, tirn::MatX& out) override {}

 private:
  double x_, y_, z_;
  double a_ = 0, b_ = 0, c_ = 0;
};

namespace tirn {

// The fitted plane, kept in single precision as the scene-coordinate tools store it.
struct HeightPlane {
  float a = 0, b = 0, c = 0;

  // Writes a, b, c and prints them; always returns true. Needs at least three points whose x, y do
  // not lie on one line.
  bool FitPlaneToPoints(const std::vector<Vec3>& points);
};

}  // namespace tirn
