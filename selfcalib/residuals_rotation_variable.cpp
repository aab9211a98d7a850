// Residuals of a rotating camera whose focal length varies: the common squared focal factor fitted
// linearly, and the per-frame residuals that tie a source frame's factor to a target frame's.
#include "selfcalib/residuals_rotation_variable.h"

#include "estimation/sparse_matrix.h"

using tirn::Mat3;
using tirn::MatX;
using tirn::VecX;

namespace {

// N = M diag(d1, d2, 1) M^T entry (a, b), counted from 0.
double KKTProductEntry(const Mat3& m, double d1, double d2, int a, int b) {
  return d1 * m(a, 0) * m(b, 0) + d2 * m(a, 1) * m(b, 1) + m(a, 2) * m(b, 2);
}

// The four residuals of the common fit at w, and their derivatives in w (constant: the residuals
// are linear in w).
struct LinearKKTTerms {
  double r[4];
  double dr[4];
};

LinearKKTTerms EvaluateLinearKKT(const Mat3& m, double w) {
  auto n = [&](int a, int b) { return KKTProductEntry(m, w, w, a, b); };
  auto dn = [&](int a, int b) { return m(a, 0) * m(b, 0) + m(a, 1) * m(b, 1); };
  return {{n(0, 1), n(0, 2), n(1, 2), n(0, 0) - n(1, 1)},
          {dn(0, 1), dn(0, 2), dn(1, 2), dn(0, 0) - dn(1, 1)}};
}

}  // namespace

double ZRotKKT_LinearExpress::Value(const VecX& x) {
  double sum = 0.0;
  for (const Mat3& m : matrices) {
    const LinearKKTTerms t = EvaluateLinearKKT(m, x[0]);
    for (double r : t.r) sum += r * r;
  }
  return sum;
}

void ZRotKKT_LinearExpress::Gradient(const VecX& x, VecX& out) {
  if (out.size() < 1) out.resize(1);
  double g = 0.0;
  for (const Mat3& m : matrices) {
    const LinearKKTTerms t = EvaluateLinearKKT(m, x[0]);
    for (int i = 0; i < 4; ++i) g += 2.0 * t.r[i] * t.dr[i];
  }
  out[0] = g;
}

void ZRotKKT_LinearExpress::Hessian(const VecX& x, MatX& out) {
  if (out.rows() < 1 || out.cols() < 1) out.resize(1, 1);
  double h = 0.0;
  for (const Mat3& m : matrices) {
    const LinearKKTTerms t = EvaluateLinearKKT(m, x[0]);
    for (double dr : t.dr) h += 2.0 * dr * dr;
  }
  out(0, 0) = h;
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
