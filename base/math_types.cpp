// Row-order conversions, Z-Y-X Euler angles and the guarded 3x3 inverse.
#include "base/math_types.h"

#include <cmath>
#include <numbers>

namespace tirn {

namespace {

// Below this cos(y) the direct angle formulas lose more than about 1e-13 of accuracy to the
// rounding of R's entries; the factorisation then switches to the form that rebuilds R exactly.
constexpr double kNearGimbalCosY = 1e-3;

}  // namespace

Mat3 Mat3FromRowMajor(const double* values) {
  return Eigen::Map<const Eigen::Matrix<double, 3, 3, Eigen::RowMajor>>(values);
}

void Mat3ToRowMajor(const Mat3& m, double* values) {
  Eigen::Map<Eigen::Matrix<double, 3, 3, Eigen::RowMajor>> out(values);
  out = m;
}

Mat4 Mat4FromRowMajor(const double* values) {
  return Eigen::Map<const Eigen::Matrix<double, 4, 4, Eigen::RowMajor>>(values);
}

void Mat4ToRowMajor(const Mat4& m, double* values) {
  Eigen::Map<Eigen::Matrix<double, 4, 4, Eigen::RowMajor>> out(values);
  out = m;
}

Mat3 RotationFromEulerZYX(double x, double y, double z) {
  const double cx = std::cos(x), sx = std::sin(x);
  const double cy = std::cos(y), sy = std::sin(y);
  const double cz = std::cos(z), sz = std::sin(z);
  Mat3 rx, ry, rz;
  rx << 1, 0, 0, 0, cx, -sx, 0, sx, cx;
  ry << cy, 0, sy, 0, 1, 0, -sy, 0, cy;
  rz << cz, -sz, 0, sz, cz, 0, 0, 0, 1;
  return rz * (ry * rx);
}

bool FactorEulerZYX(const Mat3& r, double* x, double* y, double* z) {
  const double r20 = r(2, 0);
  if (r20 > -1.0 && r20 < 1.0) {
    *z = std::atan2(r(1, 0), r(0, 0));
    if (std::hypot(r(0, 0), r(1, 0)) >= kNearGimbalCosY) {
      *y = std::asin(-r20);
      *x = std::atan2(r(2, 1), r(2, 2));
      return true;
    }
    // Close to the lock, (r00, r10) and (r21, r22) are both of size cos(y) and rounding noise
    // dominates them, so z and x taken separately would not rebuild R. Undo Rz(z) instead and
    // read y and x from Rz(z)^T R = Ry(y) Rx(x), which absorbs the error in z into x.
    const double cz = std::cos(*z), sz = std::sin(*z);
    *y = std::atan2(-r20, cz * r(0, 0) + sz * r(1, 0));
    *x = std::atan2(sz * r(0, 2) - cz * r(1, 2), cz * r(1, 1) - sz * r(0, 1));
    return true;
  }
  // Gimbal lock. With y = pi/2 the top row reads (0, sin(x - z), cos(x - z)); with y = -pi/2 it
  // reads (0, -sin(x + z), -cos(x + z)). Putting x = 0 leaves z to carry the whole angle.
  if (r20 <= -1.0) {
    *z = -std::atan2(r(0, 1), r(0, 2));
    *y = std::numbers::pi / 2;
  } else {
    *z = std::atan2(-r(0, 1), -r(0, 2));
    *y = -std::numbers::pi / 2;
  }
  *x = 0.0;
  return false;
}

Vec3 EulerZYXFromRotation(const Mat3& r) {
  Vec3 xyz;
  FactorEulerZYX(r, &xyz[0], &xyz[1], &xyz[2]);
  return xyz;
}

Mat3 Inverse3(const Mat3& m) {
  Mat3 adj;
  adj(0, 0) = m(1, 1) * m(2, 2) - m(1, 2) * m(2, 1);
  adj(0, 1) = m(0, 2) * m(2, 1) - m(0, 1) * m(2, 2);
  adj(0, 2) = m(0, 1) * m(1, 2) - m(0, 2) * m(1, 1);
  adj(1, 0) = m(1, 2) * m(2, 0) - m(1, 0) * m(2, 2);
  adj(1, 1) = m(0, 0) * m(2, 2) - m(0, 2) * m(2, 0);
  adj(1, 2) = m(0, 2) * m(1, 0) - m(0, 0) * m(1, 2);
  adj(2, 0) = m(1, 0) * m(2, 1) - m(1, 1) * m(2, 0);
  adj(2, 1) = m(0, 1) * m(2, 0) - m(0, 0) * m(2, 1);
  adj(2, 2) = m(0, 0) * m(1, 1) - m(0, 1) * m(1, 0);
  const double det = m(0, 0) * adj(0, 0) + m(0, 1) * adj(1, 0) + m(0, 2) * adj(2, 0);
  if (std::fabs(det) <= kEpsilon) return Mat3::Zero();
  return adj * (1.0 / det);
}

}  // namespace tirn
