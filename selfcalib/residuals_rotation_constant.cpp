// Costs of a rotating camera with constant intrinsics: how far W = K K^T is from W ~ H W H^T over
// a list of inter-frame homographies, with exact gradient and Hessian, for several
// parameterisations of K.
#include "selfcalib/residuals_rotation_constant.h"

#include <algorithm>
#include <array>

using tirn::Mat3;
using tirn::MatX;
using tirn::VecX;

namespace {

constexpr int kMaxKKTParameters = 5;

// W and its derivatives in the n parameters of one parameterisation.
struct KKTParameterisation {
  int n = 0;
  Mat3 W = Mat3::Zero();
  std::array<Mat3, kMaxKKTParameters> dW{};
  std::array<std::array<Mat3, kMaxKKTParameters>, kMaxKKTParameters> ddW{};
};

// Every entry but (3, 3), which is zero by construction and never part of the sum.
Mat3 KKTEntryMask() {
  Mat3 mask = Mat3::Ones();
  mask(2, 2) = 0.0;
  return mask;
}

// Adds one homography's share of the value, gradient and upper triangle of the exact Hessian.
double AccumulateKKTHomography(const Mat3& H, const KKTParameterisation& p, VecX* gradient,
                               MatX* hessian) {
  static const Mat3 mask = KKTEntryMask();
  const Mat3 M = H * p.W * H.transpose();
  const double c = M(2, 2);
  const Mat3 R = p.W - M / c;
  const double value = R.cwiseProduct(mask).squaredNorm();
  if (gradient == nullptr && hessian == nullptr) return value;

  std::array<Mat3, kMaxKKTParameters> dM, dR;
  std::array<double, kMaxKKTParameters> dc{};
  for (int u = 0; u < p.n; ++u) {
    dM[u] = H * p.dW[u] * H.transpose();
    dc[u] = dM[u](2, 2);
    dR[u] = p.dW[u] - (dM[u] - (M / c) * dc[u]) / c;
    if (gradient != nullptr) (*gradient)[u] += 2.0 * R.cwiseProduct(dR[u]).cwiseProduct(mask).sum();
  }
  if (hessian == nullptr) return value;
  for (int u = 0; u < p.n; ++u) {
    for (int v = u; v < p.n; ++v) {
      const Mat3 ddM = H * p.ddW[u][v] * H.transpose();
      const double ddc = ddM(2, 2);
      const Mat3 ddR = p.ddW[u][v] - (ddM - (dM[u] * dc[v] + dM[v] * dc[u]) / c - M * (ddc / c) +
                                      M * (2.0 * dc[u] * dc[v] / (c * c))) /
                                         c;
      (*hessian)(u, v) +=
          2.0 * (dR[u].cwiseProduct(dR[v]) + R.cwiseProduct(ddR)).cwiseProduct(mask).sum();
    }
  }
  return value;
}

double KKTValue(const std::vector<Mat3>& homographies, const KKTParameterisation& p) {
  double sum = 0.0;
  for (const Mat3& H : homographies) sum += AccumulateKKTHomography(H, p, nullptr, nullptr);
  return sum;
}

void KKTGradient(const std::vector<Mat3>& homographies, const KKTParameterisation& p, VecX& out) {
  if (out.size() != p.n) out.resize(p.n);
  out.setZero();
  for (const Mat3& H : homographies) AccumulateKKTHomography(H, p, &out, nullptr);
}

void KKTHessian(const std::vector<Mat3>& homographies, const KKTParameterisation& p, MatX& out) {
  if (out.rows() < p.n || out.cols() < p.n) {
    out.conservativeResize(std::max<Eigen::Index>(out.rows(), p.n),
                           std::max<Eigen::Index>(out.cols(), p.n));
  }
  out.topLeftCorner(p.n, p.n).setZero();
  for (const Mat3& H : homographies) AccumulateKKTHomography(H, p, nullptr, &out);
  for (int u = 0; u < p.n; ++u) {
    for (int v = u + 1; v < p.n; ++v) out(v, u) = out(u, v);
  }
}

// E_ij + E_ji, or E_ii on the diagonal.
Mat3 SymmetricUnit(int i, int j) {
  Mat3 e = Mat3::Zero();
  e(i, j) = 1.0;
  e(j, i) = 1.0;
  return e;
}

// W = [fx^2 + cx^2, cx cy, cx; cx cy, fy^2 + cy^2, cy; cx, cy, 1] in (fx, fy, cx, cy).
KKTParameterisation ZeroSkewParameterisation(const VecX& x) {
  const double fx = x[0], fy = x[1], cx = x[2], cy = x[3];
  KKTParameterisation p;
  p.n = 4;
  p.W << fx * fx + cx * cx, cx * cy, cx, cx * cy, fy * fy + cy * cy, cy, cx, cy, 1.0;
  p.dW[0] << 2 * fx, 0, 0, 0, 0, 0, 0, 0, 0;
  p.dW[1] << 0, 0, 0, 0, 2 * fy, 0, 0, 0, 0;
  p.dW[2] << 2 * cx, cy, 1, cy, 0, 0, 1, 0, 0;
  p.dW[3] << 0, cx, 0, cx, 2 * cy, 1, 0, 1, 0;
  for (auto& row : p.ddW) row.fill(Mat3::Zero());
  p.ddW[0][0](0, 0) = 2.0;
  p.ddW[1][1](1, 1) = 2.0;
  p.ddW[2][2](0, 0) = 2.0;
  p.ddW[3][3](1, 1) = 2.0;
  p.ddW[2][3] = SymmetricUnit(0, 1);
  p.ddW[3][2] = p.ddW[2][3];
  return p;
}

// W = [w11 w12 w13; w12 w22 w23; w13 w23 1], linear in its five entries.
KKTParameterisation FreeEntryParameterisation(const VecX& x) {
  KKTParameterisation p;
  p.n = 5;
  p.W << x[0], x[1], x[2], x[1], x[3], x[4], x[2], x[4], 1.0;
  p.dW[0] = SymmetricUnit(0, 0);
  p.dW[1] = SymmetricUnit(0, 1);
  p.dW[2] = SymmetricUnit(0, 2);
  p.dW[3] = SymmetricUnit(1, 1);
  p.dW[4] = SymmetricUnit(1, 2);
  for (auto& row : p.ddW) row.fill(Mat3::Zero());
  return p;
}

// W = [x0 + u^2, u v, u; u v, a2 x0 + v^2, v; u, v, 1] in x0 = fx^2, linear in x0.
KKTParameterisation KnownAspectParameterisation(const VecX& x, double a2, double u, double v) {
  KKTParameterisation p;
  p.n = 1;
  p.W << x[0] + u * u, u * v, u, u * v, a2 * x[0] + v * v, v, u, v, 1.0;
  p.dW[0] << 1.0, 0, 0, 0, a2, 0, 0, 0, 0;
  for (auto& row : p.ddW) row.fill(Mat3::Zero());
  return p;
}

// W = [f^2 + u^2, u v, u; u v, f^2 + v^2, v; u, v, 1] in (f, u, v).
KKTParameterisation UnitAspectParameterisation(const VecX& x) {
  const double f = x[0], u = x[1], v = x[2];
  KKTParameterisation p;
  p.n = 3;
  p.W << f * f + u * u, u * v, u, u * v, f * f + v * v, v, u, v, 1.0;
  p.dW[0] << 2 * f, 0, 0, 0, 2 * f, 0, 0, 0, 0;
  p.dW[1] << 2 * u, v, 1, v, 0, 0, 1, 0, 0;
  p.dW[2] << 0, u, 0, u, 2 * v, 1, 0, 1, 0;
  for (auto& row : p.ddW) row.fill(Mat3::Zero());
  p.ddW[0][0] << 2, 0, 0, 0, 2, 0, 0, 0, 0;
  p.ddW[1][1](0, 0) = 2.0;
  p.ddW[2][2](1, 1) = 2.0;
  p.ddW[1][2] = SymmetricUnit(0, 1);
  p.ddW[2][1] = p.ddW[1][2];
  return p;
}

}  // namespace

namespace tirn {

double LinearKKTCost(const std::vector<Mat3>& homographies, double x0, double a2,
                     double* gradient, double* hessian) {
  double value = 0.0;
  for (const Mat3& h : homographies) {
    // M = H diag(x0, a2 x0, 1) H^T = x0 A + B entry by entry.
    auto a = [&](int i, int j) { return h(i, 0) * h(j, 0) + a2 * h(i, 1) * h(j, 1); };
    auto m = [&](int i, int j) { return x0 * a(i, j) + h(i, 2) * h(j, 2); };
    const double r[4] = {m(0, 1), m(0, 2), m(1, 2), a2 * m(0, 0) - m(1, 1)};
    const double dr[4] = {a(0, 1), a(0, 2), a(1, 2), a2 * a(0, 0) - a(1, 1)};
    for (int k = 0; k < 4; ++k) {
      value += r[k] * r[k];
      if (gradient != nullptr) *gradient += 2.0 * r[k] * dr[k];
      if (hessian != nullptr) *hessian += 2.0 * dr[k] * dr[k];
    }
  }
  return value;
}

}  // namespace tirn

double ZRotKKTConstant_AspectKnown_LinearExpress::Value(const VecX& x) {
  return tirn::LinearKKTCost(homographies, x[0], a2_, nullptr, nullptr);
}

void ZRotKKTConstant_AspectKnown_LinearExpress::Gradient(const VecX& x, VecX& out) {
  if (out.size() != 1) out.resize(1);
  out[0] = 0.0;
  tirn::LinearKKTCost(homographies, x[0], a2_, &out[0], nullptr);
}

void ZRotKKTConstant_AspectKnown_LinearExpress::Hessian(const VecX& x, MatX& out) {
  if (out.rows() < 1 || out.cols() < 1) out.conservativeResize(1, 1);
  out(0, 0) = 0.0;
  tirn::LinearKKTCost(homographies, x[0], a2_, nullptr, &out(0, 0));
}

void ZRotKKTConstant_StandardSimple_NonLinearExpress::SetKnownIntrinsics(double a, double u,
                                                                         double v) {
  a2_ = a * a;
  u_ = u;
  v_ = v;
}

double ZRotKKTConstant_StandardSimple_NonLinearExpress::Value(const VecX& x) {
  return KKTValue(homographies, KnownAspectParameterisation(x, a2_, u_, v_));
}

void ZRotKKTConstant_StandardSimple_NonLinearExpress::Gradient(const VecX& x, VecX& out) {
  KKTGradient(homographies, KnownAspectParameterisation(x, a2_, u_, v_), out);
}

void ZRotKKTConstant_StandardSimple_NonLinearExpress::Hessian(const VecX& x, MatX& out) {
  KKTHessian(homographies, KnownAspectParameterisation(x, a2_, u_, v_), out);
}

double ZRotKKTConstant_Skewzero_Express::Value(const VecX& x) {
  return KKTValue(homographies, UnitAspectParameterisation(x));
}

void ZRotKKTConstant_Skewzero_Express::Gradient(const VecX& x, VecX& out) {
  KKTGradient(homographies, UnitAspectParameterisation(x), out);
}

void ZRotKKTConstant_Skewzero_Express::Hessian(const VecX& x, MatX& out) {
  KKTHessian(homographies, UnitAspectParameterisation(x), out);
}

double ZRotKKTConstant_AspectVar_SkewZero_Express::Value(const VecX& x) {
  return KKTValue(homographies, ZeroSkewParameterisation(x));
}

void ZRotKKTConstant_AspectVar_SkewZero_Express::Gradient(const VecX& x, VecX& out) {
  KKTGradient(homographies, ZeroSkewParameterisation(x), out);
}

void ZRotKKTConstant_AspectVar_SkewZero_Express::Hessian(const VecX& x, MatX& out) {
  KKTHessian(homographies, ZeroSkewParameterisation(x), out);
}

double ZRotKKTConstant_NormExpress::Value(const VecX& x) {
  return KKTValue(homographies, FreeEntryParameterisation(x));
}

void ZRotKKTConstant_NormExpress::Gradient(const VecX& x, VecX& out) {
  KKTGradient(homographies, FreeEntryParameterisation(x), out);
}

void ZRotKKTConstant_NormExpress::Hessian(const VecX& x, MatX& out) {
  KKTHessian(homographies, FreeEntryParameterisation(x), out);
}
