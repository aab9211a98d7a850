// Dense value types of the core (Eigen) and the few value rules the numerical code relies on.
#pragma once

#include <Eigen/Core>
#include <Eigen/Geometry>

namespace tirn {

using Vec2 = Eigen::Vector2d;
using Vec3 = Eigen::Vector3d;
using Vec4 = Eigen::Vector4d;
using Mat3 = Eigen::Matrix3d;
using Mat4 = Eigen::Matrix4d;
using VecX = Eigen::VectorXd;
using MatX = Eigen::MatrixXd;
// Normalise a quaternion with NormalizeInPlace(q.coeffs()) to keep the epsilon rule.
using Quat = Eigen::Quaterniond;

// Double-precision machine epsilon, 2^-52: the tolerance of the inverse and normalise rules.
inline constexpr double kEpsilon = 2.220446049250313e-16;

// Matrices stored in files or indexed flat are in row order: entry (r, c) of a 3x3 is element
// 3r + c, of a 4x4 element 4r + c. These convert between that order and Eigen's own storage.
Mat3 Mat3FromRowMajor(const double* values);  // reads 9 values
void Mat3ToRowMajor(const Mat3& m, double* values);  // writes 9 values
Mat4 Mat4FromRowMajor(const double* values);  // reads 16 values
void Mat4ToRowMajor(const Mat4& m, double* values);  // writes 16 values

// Z-Y-X Euler angles in radians: R = Rz(z) * Ry(y) * Rx(x), right-handed elementary rotations.
Mat3 RotationFromEulerZYX(double x, double y, double z);
inline Mat3 RotationFromEulerZYX(const Vec3& xyz) { return RotationFromEulerZYX(xyz[0], xyz[1], xyz[2]); }

// Factors a rotation into Z-Y-X angles, x and z in [-pi, pi], y in [-pi/2, pi/2]. When
// -1 < r20 < 1: z = atan2(r10, r00), y = asin(-r20), x = atan2(r21, r22), and the result is
// true (within a hair of the lock the same angles are read in a rounding-safe way). At the lock
// (r20 <= -1: y = pi/2; r20 >= 1: y = -pi/2) only the difference or the sum of x and z is
// determined; x is set to 0, z takes the whole turn, and the result is false.
bool FactorEulerZYX(const Mat3& r, double* x, double* y, double* z);
// The same factorisation returned as (x, y, z), the order of the pose parameter vectors.
Vec3 EulerZYXFromRotation(const Mat3& r);

// Inverse of a 3x3 matrix as adjugate over determinant; the zero matrix when
// |det| <= kEpsilon, so callers of a singular matrix see zeros instead of infinities.
Mat3 Inverse3(const Mat3& m);

// Scales v to unit length and returns its former length; below or at kEpsilon the vector
// becomes zero (no division by a vanishing length).
template <typename Derived>
double NormalizeInPlace(Eigen::MatrixBase<Derived>& v) {
  const double length = v.norm();
  if (length > kEpsilon) {
    v /= length;
  } else {
    v.setZero();
  }
  return length;
}

// Copying form of NormalizeInPlace.
template <typename Derived>
typename Derived::PlainObject Normalized(const Eigen::MatrixBase<Derived>& v) {
  typename Derived::PlainObject result = v;
  NormalizeInPlace(result);
  return result;
}

}  // namespace tirn
