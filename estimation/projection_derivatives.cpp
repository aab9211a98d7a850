// Exact derivatives of the Z-Y-X Euler rotation.
#include "estimation/projection_derivatives.h"

#include <cmath>

namespace tirn {

namespace {

// The elementary rotation about one axis and its first two derivatives by the angle.
struct AxisRotation {
  Mat3 r, d1, d2;
};

AxisRotation RotationAboutX(double a) {
  const double c = std::cos(a), s = std::sin(a);
  AxisRotation m;
  m.r << 1, 0, 0, 0, c, -s, 0, s, c;
  m.d1 << 0, 0, 0, 0, -s, -c, 0, c, -s;
  m.d2 << 0, 0, 0, 0, -c, s, 0, -s, -c;
  return m;
}

AxisRotation RotationAboutY(double a) {
  const double c = std::cos(a), s = std::sin(a);
  AxisRotation m;
  m.r << c, 0, s, 0, 1, 0, -s, 0, c;
  m.d1 << -s, 0, c, 0, 0, 0, -c, 0, -s;
  m.d2 << -c, 0, -s, 0, 0, 0, s, 0, -c;
  return m;
}

AxisRotation RotationAboutZ(double a) {
  const double c = std::cos(a), s = std::sin(a);
  AxisRotation m;
  m.r << c, -s, 0, s, c, 0, 0, 0, 1;
  m.d1 << -s, -c, 0, c, -s, 0, 0, 0, 0;
  m.d2 << -c, s, 0, -s, -c, 0, 0, 0, 0;
  return m;
}

}  // namespace

EulerRotationDerivatives EulerZYXDerivatives(double x, double y, double z) {
  const AxisRotation rx = RotationAboutX(x), ry = RotationAboutY(y), rz = RotationAboutZ(z);
  // Each factor of Rz Ry Rx is taken as it is (0), once differentiated (1) or twice (2).
  const Mat3* fx[3] = {&rx.r, &rx.d1, &rx.d2};
  const Mat3* fy[3] = {&ry.r, &ry.d1, &ry.d2};
  const Mat3* fz[3] = {&rz.r, &rz.d1, &rz.d2};
  auto product = [&](int ox, int oy, int oz) -> Mat3 { return *fz[oz] * (*fy[oy] * *fx[ox]); };

  EulerRotationDerivatives d;
  d.rotation = product(0, 0, 0);
  d.first[0] = product(1, 0, 0);
  d.first[1] = product(0, 1, 0);
  d.first[2] = product(0, 0, 1);
  d.second[0][0] = product(2, 0, 0);
  d.second[1][1] = product(0, 2, 0);
  d.second[2][2] = product(0, 0, 2);
  d.second[0][1] = d.second[1][0] = product(1, 1, 0);
  d.second[0][2] = d.second[2][0] = product(1, 0, 1);
  d.second[1][2] = d.second[2][1] = product(0, 1, 1);
  return d;
}

}  // namespace tirn
