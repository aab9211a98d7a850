// The nearest rotation to a 3x3 matrix, fitted as an unnormalised quaternion.
#include "estimation/nearest_rotation.h"

#include <cmath>

#include "estimation/optimizer_lm.h"
#include "estimation/optimizer_terminator.h"

using tirn::Mat3;
using tirn::MatX;
using tirn::Vec4;
using tirn::VecX;

namespace {

using QuadraticForm = Eigen::Matrix4d;

// A[r][c] with R_rc(q) = q^T A q over q = (w, x, y, z); each A is symmetric.
struct RotationForms {
  QuadraticForm a[3][3];

  RotationForms() {
    auto pair = [](QuadraticForm& m, int i, int j, double v) { m(i, j) = m(j, i) = v; };
    for (auto& row : a)
      for (QuadraticForm& m : row) m.setZero();
    a[0][0].diagonal() << 1, 1, -1, -1;
    pair(a[0][1], 1, 2, 1);
    pair(a[0][1], 0, 3, -1);
    pair(a[0][2], 1, 3, 1);
    pair(a[0][2], 0, 2, 1);
    pair(a[1][0], 1, 2, 1);
    pair(a[1][0], 0, 3, 1);
    a[1][1].diagonal() << 1, -1, 1, -1;
    pair(a[1][2], 2, 3, 1);
    pair(a[1][2], 0, 1, -1);
    pair(a[2][0], 1, 3, 1);
    pair(a[2][0], 0, 2, -1);
    pair(a[2][1], 2, 3, 1);
    pair(a[2][1], 0, 1, 1);
    a[2][2].diagonal() << 1, -1, -1, 1;
  }
};

const RotationForms& Forms() {
  static const RotationForms forms;
  return forms;
}

// Shoemake's conversion of a rotation matrix to (w, x, y, z); applied to any 3x3 matrix. The
// square roots never see an argument below 1, so no division by zero can occur.
Vec4 QuaternionFromMatrix(const Mat3& m) {
  Vec4 q;
  const double trace = m(0, 0) + m(1, 1) + m(2, 2);
  if (trace > 0.0) {
    const double s = std::sqrt(trace + 1.0);
    const double h = 0.5 / s;
    q << 0.5 * s, (m(2, 1) - m(1, 2)) * h, (m(0, 2) - m(2, 0)) * h, (m(1, 0) - m(0, 1)) * h;
    return q;
  }
  int i = 0;
  if (m(1, 1) > m(0, 0)) i = 1;
  if (m(2, 2) > m(i, i)) i = 2;
  const int j = (i + 1) % 3, k = (j + 1) % 3;
  const double s = std::sqrt(m(i, i) - m(j, j) - m(k, k) + 1.0);
  const double h = 0.5 / s;
  q[0] = (m(k, j) - m(j, k)) * h;
  q[1 + i] = 0.5 * s;
  q[1 + j] = (m(j, i) + m(i, j)) * h;
  q[1 + k] = (m(k, i) + m(i, k)) * h;
  return q;
}

Mat3 RotationFromUnitQuaternion(const Vec4& q) {
  const double w = q[0], x = q[1], y = q[2], z = q[3];
  Mat3 r;
  r << 1 - 2 * (y * y + z * z), 2 * (x * y - w * z), 2 * (x * z + w * y),  //
      2 * (x * y + w * z), 1 - 2 * (x * x + z * z), 2 * (y * z - w * x),   //
      2 * (x * z - w * y), 2 * (y * z + w * x), 1 - 2 * (x * x + y * y);
  return r;
}

}  // namespace

ZRotOrthogonalWeightExpress::ZRotOrthogonalWeightExpress() : indices_{0, 1, 2, 3} {}

void ZRotOrthogonalWeightExpress::SetTarget(const Mat3& target, double weight) {
  target_ = target;
  weight_ = weight;
}

void ZRotOrthogonalWeightExpress::GatherVariables(const VecX& x) {
  for (int i = 0; i < 4; ++i) q_[i] = x[indices_[i]];
}

double ZRotOrthogonalWeightExpress::Value(const VecX& x) {
  GatherVariables(x);
  double value = 0.0;
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const double e = q_.dot(Forms().a[r][c] * q_) - target_(r, c);
      value += EntryWeight(r) * e * e;
    }
  }
  return value;
}

void ZRotOrthogonalWeightExpress::Gradient(const VecX& x, VecX& out) {
  GatherVariables(x);
  if (out.size() != 4) out.resize(4);
  out.setZero();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const Vec4 aq = Forms().a[r][c] * q_;
      const double e = q_.dot(aq) - target_(r, c);
      out += 4.0 * EntryWeight(r) * e * aq;  // d(q^T A q)/dq = 2 A q
    }
  }
}

void ZRotOrthogonalWeightExpress::Hessian(const VecX& x, MatX& out) {
  GatherVariables(x);
  Eigen::Matrix4d h = Eigen::Matrix4d::Zero();
  for (int r = 0; r < 3; ++r) {
    for (int c = 0; c < 3; ++c) {
      const Eigen::Matrix4d& a = Forms().a[r][c];
      const Vec4 aq = a * q_;
      const double e = q_.dot(aq) - target_(r, c);
      h += EntryWeight(r) * (8.0 * aq * aq.transpose() + 4.0 * e * a);
    }
  }
  out.topLeftCorner<4, 4>() = h;
}

double NearestRotation(Mat3& m, double weight) {
  ZRotOrthogonalWeightExpress cost;
  cost.SetTarget(m, weight);
  VecX q = QuaternionFromMatrix(m);

  ZOptimizerGradTerminator stop_rule;
  stop_rule.threshold = 1e-20;
  ZOptimizerLM optimizer;
  optimizer.max_iterations = 10;
  optimizer.terminator = &stop_rule;
  double final_cost = 0.0;
  optimizer.Optimize(&cost, q, &final_cost);

  const double squared_norm = q.squaredNorm();
  Vec4 unit = q;
  // NormalizeInPlace zeroes a vector of length 2^-52 or less; a length that is not a number
  // fails its test as well, so a collapsed fit gives the identity below.
  tirn::NormalizeInPlace(unit);
  m = RotationFromUnitQuaternion(unit);
  return squared_norm;
}
