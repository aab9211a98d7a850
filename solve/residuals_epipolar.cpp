// The cost of a two-view relative pose: symmetric epipolar distances of matched features.
#include "solve/residuals_epipolar.h"

#include "estimation/euler_projection.h"
#include "estimation/quotient_derivatives.h"

using tirn::Mat3;
using tirn::MatX;
using tirn::Vec3;
using tirn::VecX;

namespace {

using EpipolarDerivatives = tirn::ScalarDerivatives<6>;

// Slot of (i, j), i <= j, in the row-by-row upper triangle of a 6 x 6 matrix.
constexpr int EpipolarSlot(int i, int j) { return i * 6 - i * (i - 1) / 2 + (j - i); }

Mat3 CrossMatrix(const Vec3& v) {
  Mat3 m;
  m << 0.0, -v[2], v[1], v[2], 0.0, -v[0], -v[1], v[0], 0.0;
  return m;
}

// Coordinate `c` of a vector M v that is linear in E, with its derivatives: `value` is E v,
// `first[k]` dE_k v and `second[slot]` d2E_kl v.
struct LinearInE {
  Vec3 value;
  std::array<Vec3, 6> first;
  std::array<Vec3, 21> second;

  EpipolarDerivatives Coordinate(int c) const {
    EpipolarDerivatives d;
    d.value = value[c];
    for (int i = 0; i < 6; ++i) {
      d.gradient[i] = first[i][c];
      for (int j = i; j < 6; ++j) d.hessian(i, j) = d.hessian(j, i) = second[EpipolarSlot(i, j)][c];
    }
    return d;
  }
};

// u^2 + v^2 (v may be absent) with its exact derivatives.
EpipolarDerivatives SumOfSquares(const EpipolarDerivatives& u, const EpipolarDerivatives* v) {
  EpipolarDerivatives s;
  s.value = u.value * u.value;
  s.gradient = 2.0 * u.value * u.gradient;
  s.hessian = 2.0 * (u.gradient * u.gradient.transpose() + u.value * u.hessian);
  if (v) {
    s.value += v->value * v->value;
    s.gradient += 2.0 * v->value * v->gradient;
    s.hessian += 2.0 * (v->gradient * v->gradient.transpose() + v->value * v->hessian);
  }
  return s;
}

}  // namespace

ZRTSolution_EpipolarExpress::ZRTSolution_EpipolarExpress() : indices_{0, 1, 2, 3, 4, 5} {}

void ZRTSolution_EpipolarExpress::AddPair(const FeaturePoint* first, const FeaturePoint* second) {
  first_.push_back(first);
  second_.push_back(second);
}

void ZRTSolution_EpipolarExpress::SetVariables(const VecX& x) {
  for (int i = 0; i < 6; ++i) parameters_[i] = x[indices_[i]];
  // The sines and cosines are taken once per evaluation, not once per pair.
  tirn::EulerRotationDerivatives rotation;
  rotation.Set(parameters_[0], parameters_[1], parameters_[2]);
  const Mat3 T = CrossMatrix(Vec3(parameters_[3], parameters_[4], parameters_[5]));
  E_ = T * rotation.rotation;
  std::array<Mat3, 3> axes;
  for (int l = 0; l < 3; ++l) axes[l] = CrossMatrix(Vec3::Unit(l));
  for (int k = 0; k < 3; ++k) {
    dE_[k] = T * rotation.first[k];
    dE_[3 + k] = axes[k] * rotation.rotation;
  }
  // E is linear in t, so the second derivatives in two translations vanish.
  for (int i = 0; i < 6; ++i) {
    for (int j = i; j < 6; ++j) {
      Mat3& d = d2E_[EpipolarSlot(i, j)];
      if (j < 3) {
        d = T * rotation.Second(i, j);
      } else if (i < 3) {
        d = axes[j - 3] * rotation.first[i];
      } else {
        d.setZero();
      }
    }
  }
}

double ZRTSolution_EpipolarExpress::Value(const VecX& x) {
  SetVariables(x);
  double value = 0.0;
  for (size_t k = 0; k < first_.size(); ++k) {
    const Vec3 p1(first_[k]->normalized_x, first_[k]->normalized_y, 1.0);
    const Vec3 p2(second_[k]->normalized_x, second_[k]->normalized_y, 1.0);
    const Vec3 l2 = E_ * p1;
    const Vec3 l1 = E_.transpose() * p2;
    const double r = p2.dot(l2);
    const double r2 = r * r;
    value += r2 / (l2[0] * l2[0] + l2[1] * l2[1]) + r2 / (l1[0] * l1[0] + l1[1] * l1[1]);
  }
  return value;
}

namespace {

// The term of one pair with its exact derivatives in the six unknowns.
EpipolarDerivatives EpipolarPairTerm(const Mat3& E, const std::array<Mat3, 6>& dE,
                                     const std::array<Mat3, 21>& d2E, const Vec3& p1,
                                     const Vec3& p2) {
  LinearInE line2, line1;  // E p1 and E^T p2
  line2.value = E * p1;
  line1.value = E.transpose() * p2;
  for (int i = 0; i < 6; ++i) {
    line2.first[i] = dE[i] * p1;
    line1.first[i] = dE[i].transpose() * p2;
  }
  for (int s = 0; s < 21; ++s) {
    line2.second[s] = d2E[s] * p1;
    line1.second[s] = d2E[s].transpose() * p2;
  }
  // r = p2^T (E p1): its derivatives are those of the line dotted with p2.
  EpipolarDerivatives r;
  r.value = p2.dot(line2.value);
  for (int i = 0; i < 6; ++i) {
    r.gradient[i] = p2.dot(line2.first[i]);
    for (int j = i; j < 6; ++j)
      r.hessian(i, j) = r.hessian(j, i) = p2.dot(line2.second[EpipolarSlot(i, j)]);
  }
  const EpipolarDerivatives numerator = SumOfSquares(r, nullptr);
  const EpipolarDerivatives l2x = line2.Coordinate(0), l2y = line2.Coordinate(1);
  const EpipolarDerivatives l1x = line1.Coordinate(0), l1y = line1.Coordinate(1);
  const EpipolarDerivatives a = tirn::QuotientDerivatives(numerator, SumOfSquares(l2x, &l2y));
  const EpipolarDerivatives b = tirn::QuotientDerivatives(numerator, SumOfSquares(l1x, &l1y));
  EpipolarDerivatives term;
  term.value = a.value + b.value;
  term.gradient = a.gradient + b.gradient;
  term.hessian = a.hessian + b.hessian;
  return term;
}

}  // namespace

void ZRTSolution_EpipolarExpress::Gradient(const VecX& x, VecX& out) {
  SetVariables(x);
  if (out.size() != static_cast<Eigen::Index>(indices_.size())) out.resize(6);
  out.setZero();
  for (size_t k = 0; k < first_.size(); ++k) {
    const Vec3 p1(first_[k]->normalized_x, first_[k]->normalized_y, 1.0);
    const Vec3 p2(second_[k]->normalized_x, second_[k]->normalized_y, 1.0);
    out += EpipolarPairTerm(E_, dE_, d2E_, p1, p2).gradient;
  }
}

void ZRTSolution_EpipolarExpress::Hessian(const VecX& x, MatX& out) {
  SetVariables(x);
  Eigen::Matrix<double, 6, 6> h = Eigen::Matrix<double, 6, 6>::Zero();
  for (size_t k = 0; k < first_.size(); ++k) {
    const Vec3 p1(first_[k]->normalized_x, first_[k]->normalized_y, 1.0);
    const Vec3 p2(second_[k]->normalized_x, second_[k]->normalized_y, 1.0);
    h += EpipolarPairTerm(E_, dE_, d2E_, p1, p2).hessian;
  }
  out.topLeftCorner<6, 6>() = h;
}
