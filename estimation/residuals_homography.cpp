// Residuals of a homography with h8 fixed to 1: the linear x/y pair and the transfer-error cost.
#include "estimation/residuals_homography.h"

using tirn::MatX;
using tirn::VecX;

// The residual a/w - x' multiplied through by w = h6 x + h7 y + 1, which makes it linear in h. The
// trailing -x2_ is the part that the fixed 1 contributes.
double HomoExpressX::Value(const VecX& h) {
  return h[0] * x_ + h[1] * y_ + h[2] - x2_ * (h[6] * x_ + h[7] * y_) - x2_;
}

// Does not read h: the residual is linear, so this row is the same at every point. Row times h,
// minus x2_, gives Value.
void HomoExpressX::Gradient(const VecX& h, VecX& out) {
  out.resize(8);
  out << x_, y_, 1.0, 0.0, 0.0, 0.0, -x_ * x2_, -y_ * x2_;
}

double HomoExpressY::Value(const VecX& h) {
  return h[3] * x_ + h[4] * y_ + h[5] - y2_ * (h[6] * x_ + h[7] * y_) - y2_;
}

// Same layout as the x row, with the numerator coefficients moved to columns 3 to 5; columns 6 and
// 7 are shared by both rows.
void HomoExpressY::Gradient(const VecX& h, VecX& out) {
  out.resize(8);
  out << 0.0, 0.0, 0.0, x_, y_, 1.0, -x_ * y2_, -y_ * y2_;
}

// Maps output position k to unknown indices_[k]; its length sets the size of the gradient and the
// Hessian.
HomoNonLinearExpress::HomoNonLinearExpress() : indices_{0, 1, 2, 3, 4, 5, 6, 7} {}

// Target i and source i must stay at the same index, so both lists grow together here.
void HomoNonLinearExpress::AddPoint(double u, double v, double X, double Y, double W) {
  targets_.push_back({u, v});
  sources_.push_back({X, Y, W});
}

void HomoNonLinearExpress::GatherVariables(const VecX& h) {
  for (int i = 0; i < 8; ++i) h_[i] = h[i];
}

double HomoNonLinearExpress::Value(const VecX& h) {
  GatherVariables(h);
  double cost = 0.0;
  for (size_t i = 0; i < sources_.size(); ++i) {
    const auto& [X, Y, W] = sources_[i];
    const double a = h_[0] * X + h_[1] * Y + h_[2] * W;
    const double b = h_[3] * X + h_[4] * Y + h_[5] * W;
    // The last term is W alone because h8 is 1. The cost is defined only where w is nonzero. With
    // h6 = h7 = 0 and W = 2, w is 2 and a = 6 maps to u = 3.
    const double w = h_[6] * X + h_[7] * Y + W;
    const double ru = a / w - targets_[i][0];
    const double rv = b / w - targets_[i][1];
    cost += ru * ru + rv * rv;
  }
  return cost;
}

namespace {

// First and second derivatives of p = a / w and q = b / w with respect to h0 ... h7 at one source.
struct MappedPointDerivatives {
  double p, q;
  double dp[8], dq[8];
  double d2p[8][8], d2q[8][8];
};

// Quotient-rule derivatives of a/w and b/w. h0 to h2 appear only in a, h3 to h5 only in b, and h6
// and h7 only in w.
void Differentiate(const std::array<double, 8>& h, const std::array<double, 3>& s,
                   MappedPointDerivatives& d) {
  const double X = s[0], Y = s[1], W = s[2];
  const double a = h[0] * X + h[1] * Y + h[2] * W;
  const double b = h[3] * X + h[4] * Y + h[5] * W;
  const double w = h[6] * X + h[7] * Y + W;
  const double t[3] = {X, Y, W};
  const double tw[2] = {X, Y};  // coefficients of h6, h7 in w
  const double w2 = w * w, w3 = w2 * w;
  d.p = a / w;
  d.q = b / w;
  // Clearing is required: the loops below write only the nonzero entries, and the same d is reused
  // for the next source. The numerator-by-numerator second derivatives stay zero because a and b
  // are linear in h.
  for (int i = 0; i < 8; ++i) {
    d.dp[i] = d.dq[i] = 0.0;
    for (int j = 0; j < 8; ++j) d.d2p[i][j] = d.d2q[i][j] = 0.0;
  }
  for (int k = 0; k < 3; ++k) {
    d.dp[k] = t[k] / w;
    d.dq[3 + k] = t[k] / w;
  }
  for (int m = 0; m < 2; ++m) {
    // h6 and h7 act through w alone, so the derivative is -a / w^2 times dw/dh, which is X or Y.
    d.dp[6 + m] = -a * tw[m] / w2;
    d.dq[6 + m] = -b * tw[m] / w2;
    // Mixed terms between the numerator entries and the denominator entries.
    for (int k = 0; k < 3; ++k) {
      // Written to both [k][6 + m] and [6 + m][k], so the tables are fully symmetric and can be
      // read in either index order.
      d.d2p[k][6 + m] = d.d2p[6 + m][k] = -t[k] * tw[m] / w2;
      d.d2q[3 + k][6 + m] = d.d2q[6 + m][3 + k] = -t[k] * tw[m] / w2;
    }
    for (int n = 0; n < 2; ++n) {
      // Second derivative of a/w through w: 2 a / w^3 times both coefficients. w is linear, so no
      // w'' term appears.
      d.d2p[6 + m][6 + n] = 2.0 * a * tw[m] * tw[n] / w3;
      d.d2q[6 + m][6 + n] = 2.0 * b * tw[m] * tw[n] / w3;
    }
  }
}

// Calls visit(d, ru, rv) for every source with its derivatives and its residuals to the target.
template <typename Visit>
void ForEachMappedPoint(const std::array<double, 8>& h,
                        const std::vector<std::array<double, 3>>& sources,
                        const std::vector<std::array<double, 2>>& targets, Visit visit) {
  // One d serves all sources, so a visitor must use it during the call and not keep a reference to
  // it.
  MappedPointDerivatives d;
  for (size_t i = 0; i < sources.size(); ++i) {
    Differentiate(h, sources[i], d);
    visit(d, d.p - targets[i][0], d.q - targets[i][1]);
  }
}

}  // namespace

void HomoNonLinearExpress::Gradient(const VecX& h, VecX& out) {
  GatherVariables(h);
  const int n = static_cast<int>(indices_.size());
  out.setZero(n);
  ForEachMappedPoint(h_, sources_, targets_,
                     [&](const MappedPointDerivatives& d, double ru, double rv) {
                       for (int k = 0; k < n; ++k) {
                         const int j = indices_[k];
                         // Chain rule on ru^2 + rv^2; the targets are constants, so the residual
                         // derivatives are those of p and q.
                         out[k] += 2.0 * (ru * d.dp[j] + rv * d.dq[j]);
                       }
                     });
}

void HomoNonLinearExpress::Hessian(const VecX& h, MatX& out) {
  GatherVariables(h);
  const int n = static_cast<int>(indices_.size());
  out.setZero(n, n);
  ForEachMappedPoint(h_, sources_, targets_,
                     [&](const MappedPointDerivatives& d, double ru, double rv) {
                       for (int k = 0; k < n; ++k) {
                         const int j = indices_[k];
                         for (int l = k; l < n; ++l) {
                           const int m = indices_[l];
                           // Second derivative of r^2 is 2 (r' r' + r r''), summed for u and v.
                           // Only l >= k is accumulated; the mirror step after the loop fills the
                           // rest.
                           out(k, l) += 2.0 * (d.dp[j] * d.dp[m] + ru * d.d2p[j][m] +
                                               d.dq[j] * d.dq[m] + rv * d.d2q[j][m]);
                         }
                       }
                     });
  for (int k = 0; k < n; ++k)
    for (int l = k + 1; l < n; ++l) out(l, k) = out(k, l);
}
