// Residuals of a rotating camera whose focal length varies: the common squared focal factor fitted
// linearly, and the per-frame residuals that tie a source frame's factor to a target frame's.
#include "selfcalib/residuals_rotation_variable.h"

#include "estimation/sparse_matrix.h"
#include "selfcalib/residuals_rotation_constant.h"

using tirn::Mat3;
using tirn::MatX;
using tirn::VecX;

namespace {

// N = M diag(d1, d2, 1) M^T entry (a, b), counted from 0.
double KKTProductEntry(const Mat3& m, double d1, double d2, int a, int b) {
  return d1 * m(a, 0) * m(b, 0) + d2 * m(a, 1) * m(b, 1) + m(a, 2) * m(b, 2);
}

}  // namespace

// The common fit is the linear constant-intrinsics cost with unit aspect ratio.
double ZRotKKT_LinearExpress::Value(const VecX& x) {
  return tirn::LinearKKTCost(matrices, x[0], 1.0, nullptr, nullptr);
}

void ZRotKKT_LinearExpress::Gradient(const VecX& x, VecX& out) {
  if (out.size() < 1) out.resize(1);
  out[0] = 0.0;
  tirn::LinearKKTCost(matrices, x[0], 1.0, &out[0], nullptr);
}

void ZRotKKT_LinearExpress::Hessian(const VecX& x, MatX& out) {
  if (out.rows() < 1 || out.cols() < 1) out.resize(1, 1);
  out(0, 0) = 0.0;
  tirn::LinearKKTCost(matrices, x[0], 1.0, nullptr, &out(0, 0));
}

namespace tirn {

template <int A, int B>
void RotKKTEntryResidual<A, B>::SetObservation(double p_src, double p_dst, const Mat3& m) {
  a2_ = p_src * p_src;
  b2_ = p_dst * p_dst;
  m_ = m;
}

template <int A, int B>
void RotKKTEntryResidual<A, B>::GatherVariables(const VecX& x) {
  u_src_ = x[indices_[0]];
  u_dst_ = x[indices_[1]];
}

template <int A, int B>
double RotKKTEntryResidual<A, B>::Value(const VecX& x) {
  GatherVariables(x);
  const double ratio = KKTProductEntry(m_, u_src_, a2_ * u_src_, A - 1, B - 1) /
                       KKTProductEntry(m_, u_src_, a2_ * u_src_, 2, 2);
  if constexpr (kDiagonal) {
    const double target = A == 1 ? u_dst_ : b2_ * u_dst_;
    return weight_ * (target - ratio);
  } else {
    return -weight_ * ratio;
  }
}

template <int A, int B>
void RotKKTEntryResidual<A, B>::Gradient(const VecX& x, CSparseVector* row) {
  GatherVariables(x);
  const double nab = KKTProductEntry(m_, u_src_, a2_ * u_src_, A - 1, B - 1);
  const double n33 = KKTProductEntry(m_, u_src_, a2_ * u_src_, 2, 2);
  // dN/du_src = m_a1 m_b1 + a2 m_a2 m_b2.
  const double dnab = m_(A - 1, 0) * m_(B - 1, 0) + a2_ * m_(A - 1, 1) * m_(B - 1, 1);
  const double dn33 = m_(2, 0) * m_(2, 0) + a2_ * m_(2, 1) * m_(2, 1);
  row->Add(indices_[0], -weight_ * (dnab * n33 - nab * dn33) / (n33 * n33));
  if constexpr (kDiagonal) row->Add(indices_[1], A == 1 ? 1.0 : b2_);
}

template class RotKKTEntryResidual<1, 1>;
template class RotKKTEntryResidual<1, 2>;
template class RotKKTEntryResidual<1, 3>;
template class RotKKTEntryResidual<2, 2>;
template class RotKKTEntryResidual<2, 3>;

}  // namespace tirn
