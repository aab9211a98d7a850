// Symmetric epipolar distance of a fundamental matrix over point pairs, with exact derivatives.
#include "estimation/residuals_epipolar.h"

using tirn::MatX;
using tirn::VecX;

namespace {

// e, S1, S2 of one pair and their first derivatives with respect to F_ab (index 3a + b).
struct PairTerms {
  // Row 2 of dS1 (k = 6, 7, 8) and column 2 of dS2 (k = 2, 5, 8) are zero, because S1 and S2 leave
  // out the third entries of F u and F^T v.
  double u[3], v[3];  // (x1, y1, 1) and (x2, y2, 1)
  double e, S1, S2;
  double de[9], dS1[9], dS2[9];
};

// Overwrites every field of t, so the callers reuse one PairTerms for all pairs. The derivatives
// are built from l and m, which the values need anyway.
void Evaluate(const std::array<double, 9>& F, const std::array<double, 2>& p1,
              const std::array<double, 2>& p2, PairTerms& t) {
  t.u[0] = p1[0], t.u[1] = p1[1], t.u[2] = 1.0;
  t.v[0] = p2[0], t.v[1] = p2[1], t.v[2] = 1.0;
  double l[3], m[3];  // F u and F^T v
  for (int r = 0; r < 3; ++r) {
    l[r] = F[3 * r] * t.u[0] + F[3 * r + 1] * t.u[1] + F[3 * r + 2] * t.u[2];
    m[r] = F[r] * t.v[0] + F[3 + r] * t.v[1] + F[6 + r] * t.v[2];
  }
  // l[2] has no factor because v[2] is 1.
  t.e = t.v[0] * l[0] + t.v[1] * l[1] + l[2];
  t.S1 = l[0] * l[0] + l[1] * l[1];
  t.S2 = m[0] * m[0] + m[1] * m[1];
  for (int a = 0; a < 3; ++a) {
    for (int b = 0; b < 3; ++b) {
      const int k = 3 * a + b;
      t.de[k] = t.v[a] * t.u[b];
      // F_ab enters l[a] alone, with factor u[b], and m[b] alone, with factor v[a]. For k = 5 (a =
      // 1, b = 2), dS1 is 2 l[1] u[2] and dS2 is 0.
      t.dS1[k] = a < 2 ? 2.0 * l[a] * t.u[b] : 0.0;
      t.dS2[k] = b < 2 ? 2.0 * m[b] * t.v[a] : 0.0;
    }
  }
}

}  // namespace

// Output position k stands for entry indices_[k] of F; Gradient and Hessian take their size from
// this list.
ZEpipolarGeoFullExpress::ZEpipolarGeoFullExpress() : indices_{0, 1, 2, 3, 4, 5, 6, 7, 8} {}

// Pushes to both lists together, because the loops pair first_[i] with second_[i].
void ZEpipolarGeoFullExpress::AddPair(double x1, double y1, double x2, double y2) {
  first_.push_back({x1, y1});
  second_.push_back({x2, y2});
}

void ZEpipolarGeoFullExpress::GatherVariables(const VecX& f) {
  for (int i = 0; i < 9; ++i) F_[i] = f[i];
}

double ZEpipolarGeoFullExpress::Value(const VecX& f) {
  GatherVariables(f);
  double cost = 0.0;
  PairTerms t;
  for (size_t i = 0; i < first_.size(); ++i) {
    Evaluate(F_, first_[i], second_[i], t);
    // Defined only where S1 and S2 are nonzero. With e = 2, S1 = 4 and S2 = 1 the pair adds 4 *
    // 1.25 = 5.
    cost += t.e * t.e * (1.0 / t.S1 + 1.0 / t.S2);
  }
  return cost;
}

void ZEpipolarGeoFullExpress::Gradient(const VecX& f, VecX& out) {
  GatherVariables(f);
  const int n = static_cast<int>(indices_.size());
  if (out.size() != n) out.resize(n);
  // The pairs accumulate into out, and resize alone leaves its entries unset.
  out.setZero();
  PairTerms t;
  for (size_t i = 0; i < first_.size(); ++i) {
    Evaluate(F_, first_[i], second_[i], t);
    const double B = 1.0 / t.S1 + 1.0 / t.S2;
    const double e2 = t.e * t.e;
    for (int k = 0; k < n; ++k) {
      const int j = indices_[k];
      out[k] += 2.0 * t.e * t.de[j] * B - e2 * (t.dS1[j] / (t.S1 * t.S1) + t.dS2[j] / (t.S2 * t.S2));
    }
  }
}

void ZEpipolarGeoFullExpress::Hessian(const VecX& f, MatX& out) {
  GatherVariables(f);
  const int n = static_cast<int>(indices_.size());
  out.setZero(n, n);
  PairTerms t;
  for (size_t i = 0; i < first_.size(); ++i) {
    Evaluate(F_, first_[i], second_[i], t);
    const double S1_2 = t.S1 * t.S1, S2_2 = t.S2 * t.S2;
    const double B = 1.0 / t.S1 + 1.0 / t.S2;
    const double e2 = t.e * t.e;
    double dB[9];
    // Computed for all nine entries, since p and q below index F and not the output.
    for (int j = 0; j < 9; ++j) dB[j] = -t.dS1[j] / S1_2 - t.dS2[j] / S2_2;
    for (int k = 0; k < n; ++k) {
      const int p = indices_[k];
      const int a = p / 3, b = p % 3;
      for (int l = k; l < n; ++l) {
        const int q = indices_[l];
        const int c = q / 3, d = q % 3;
        // Second derivatives of S1 and S2: S1 is quadratic in rows 0 and 1, S2 in columns 0 and 1.
        const double d2S1 = (a == c && a < 2) ? 2.0 * t.u[b] * t.u[d] : 0.0;
        const double d2S2 = (b == d && b < 2) ? 2.0 * t.v[a] * t.v[c] : 0.0;
        // Applies (1/S)'' = 2 S' S' / S^3 - S'' / S^2 to both sums.
        const double d2B = 2.0 * t.dS1[p] * t.dS1[q] / (S1_2 * t.S1) - d2S1 / S1_2 +
                           2.0 * t.dS2[p] * t.dS2[q] / (S2_2 * t.S2) - d2S2 / S2_2;
        out(k, l) += 2.0 * t.de[p] * t.de[q] * B + 2.0 * t.e * (t.de[p] * dB[q] + t.de[q] * dB[p]) +
                     e2 * d2B;
      }
    }
  }
  // The loops above fill only l >= k, so the lower triangle is mirrored once all pairs are in.
  for (int k = 0; k < n; ++k)
    for (int l = k + 1; l < n; ++l) out(l, k) = out(k, l);
}
