// Pose parts, rigid inverse, RQ decomposition, direction rotations and the matrix prints.
#include "estimation/camera_matrix.h"

#include <cmath>
#include <cstdio>

#include "base/printed_text.h"

using tirn::Mat3;
using tirn::Mat4;
using tirn::Vec3;

// Takes rigid poses apart and puts them together, splits a 3x3 matrix into a triangular and an
// orthogonal factor, builds rotations from a direction and a roll, and prints vectors and
// matrices. No state is kept between calls; results come back by value or through reference
// arguments. MakePoseFromRT and InvertRigidPose both write through SetPoseFromRT, which also fills
// the last row.
void PrintVector3(const Vec3& v) {
  tirn::PrintText("\n");
  for (int i = 0; i < 3; ++i) tirn::PrintText("%.7lf\t", v[i]);
  tirn::PrintText("\n");
}

void PrintMatrix3(const Mat3& m) {
  tirn::PrintText("\n");
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) tirn::PrintText("%.7lf\t", m(r, c));
    tirn::PrintText("\n");
  }
}

void PrintMatrix4(const Mat4& m) {
  tirn::PrintText("\n");
  for (int r = 0; r < 4; ++r) {
    for (int c = 0; c < 4; ++c) tirn::PrintText("%.7lf\t", m(r, c));
    tirn::PrintText("\n");
  }
}

void CopyPoseRotation(const Mat4& pose, Mat3& rotation) { rotation = pose.topLeftCorner<3, 3>(); }

Mat3 GetPoseRotation(const Mat4& pose) { return pose.topLeftCorner<3, 3>(); }

void CopyPoseTranslation(const Mat4& pose, Vec3& translation) {
  translation = pose.topRightCorner<3, 1>();
}

Vec3 GetPoseTranslation(const Mat4& pose) { return pose.topRightCorner<3, 1>(); }

void SetPoseFromRT(Mat4& pose, const Mat3& rotation, const Vec3& translation) {
  pose.topLeftCorner<3, 3>() = rotation;
  pose.topRightCorner<3, 1>() = translation;
  pose.row(3) << 0.0, 0.0, 0.0, 1.0;
}

Mat4 MakePoseFromRT(const Mat3& rotation, const Vec3& translation) {
  // Needs no initial value: SetPoseFromRT writes all 16 entries.
  Mat4 pose;
  SetPoseFromRT(pose, rotation, translation);
  return pose;
}

// rt and t are computed in full before inverse is written, which is what lets both arguments be
// one object.
void InvertRigidPose(const Mat4& pose, Mat4& inverse) {
  const Mat3 rt = GetPoseRotation(pose).transpose();
  const Vec3 t = (-rt) * GetPoseTranslation(pose);
  SetPoseFromRT(inverse, rt, t);
}

bool ScaleToUnitDeterminant(Mat3& m) {
  const double d = m.determinant();
  if (!(d != 0.0 && std::isfinite(d))) return false;
  // Dividing a 3x3 matrix by s divides its determinant by s^3. The root is taken of |d| because
  // pow gives NaN for a negative base with a fractional exponent: d = -8 gives root 2, and
  // dividing by -2 makes the determinant 1.
  const double root = std::pow(std::fabs(d), 1.0 / 3.0);
  m /= d > 0.0 ? root : -root;
  return true;
}

void DecomposeRQ(const Mat3& m, Mat3& k, Mat3& r) {
  Mat3 kk = m;

  // Each rotation mixes two columns so that one entry below the diagonal vanishes. When both
  // entries it is built from are zero, the target entry is zero already and the rotation is I.
  Mat3 qx = Mat3::Identity();
  const double c1 = std::sqrt(kk(2, 1) * kk(2, 1) + kk(2, 2) * kk(2, 2));
  if (c1 > 0.0) {
    // For a bottom row (0, 3, 4), c1 is 5, the new K21 is 3 * 0.8 - 4 * 0.6 = 0 and K22 becomes 5.
    qx << 1, 0, 0, 0, kk(2, 2) / c1, kk(2, 1) / c1, 0, -kk(2, 1) / c1, kk(2, 2) / c1;
    kk = (kk * qx).eval();
    kk(2, 1) = 0.0;
  }

  Mat3 qy = Mat3::Identity();
  const double c2 = std::sqrt(kk(2, 0) * kk(2, 0) + kk(2, 2) * kk(2, 2));
  if (c2 > 0.0) {
    qy << kk(2, 2) / c2, 0, kk(2, 0) / c2, 0, 1, 0, -kk(2, 0) / c2, 0, kk(2, 2) / c2;
    kk = (kk * qy).eval();
    kk(2, 0) = 0.0;
  }

  // Must come last: columns 0 and 1 now both end in zero, so mixing them keeps the zeros of the
  // bottom row.
  Mat3 qz = Mat3::Identity();
  const double c3 = std::sqrt(kk(1, 0) * kk(1, 0) + kk(1, 1) * kk(1, 1));
  if (c3 > 0.0) {
    qz << kk(1, 1) / c3, kk(1, 0) / c3, 0, -kk(1, 0) / c3, kk(1, 1) / c3, 0, 0, 0, 1;
    kk = (kk * qz).eval();
    kk(1, 0) = 0.0;
  }

  Mat3 q = qx * qy * qz;

  // K22 >= 0 here; turn the other two diagonal entries to its sign. A zero product is left.
  if (kk(0, 0) * kk(2, 2) < 0.0) {
    // Negating the same column of kk and q leaves kk * q^T, which is the input matrix, unchanged.
    kk.col(0) = -kk.col(0);
    q.col(0) = -q.col(0);
  }
  if (kk(1, 1) * kk(2, 2) < 0.0) {
    kk.col(1) = -kk.col(1);
    q.col(1) = -q.col(1);
  }

  k = kk;
  r = q.transpose();
}

void RotationFromDirection(double a, double b, double c, Mat3& rotation) {
  const double length = std::sqrt(a * a + b * b + c * c);
  const double m = std::sqrt(a * a + c * c);
  // The general formula divides by m, which vanishes along the y axis. The limit is absolute, so a
  // very short vector of any direction also ends here.
  if (m < 1e-9) {
    rotation << 1, 0, 0, 0, 0, -1, 0, 1, 0;
    return;
  }
  rotation << c / m, -a * b / (m * length), a / length,  //
      0, m / length, b / length,                         //
      -a / m, -b * c / (m * length), c / length;
}

void ApplyAxisRotation(Mat3& m, double a, double b, double c, double angle) {
  const Vec3 u(-a, -b, -c);
  const double cs = std::cos(angle), sn = std::sin(angle);
  Mat3 cross;
  cross << 0, -u[2], u[1], u[2], 0, -u[0], -u[1], u[0], 0;
  const Mat3 rot = cs * Mat3::Identity() + (1.0 - cs) * (u * u.transpose()) + sn * cross;
  m = (rot * m).eval();
}

void RotationFromDirectionAndRoll(double a, double b, double c, double angle, Mat3& rotation) {
  RotationFromDirection(a, b, c, rotation);
  // The roll multiplies from the left about the line of the third column, so that column stays
  // put. (a, b, c) must have unit length here, though RotationFromDirection alone would accept any
  // length.
  ApplyAxisRotation(rotation, a, b, c, angle);
}
