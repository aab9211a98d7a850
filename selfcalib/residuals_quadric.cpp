// Costs of the absolute dual quadric of a projective reconstruction, with exact derivatives.
#include "selfcalib/residuals_quadric.h"

#include "estimation/quotient_derivatives.h"

using tirn::Mat4;
using tirn::MatX;
using tirn::VecX;

namespace {

// A value with its gradient and Hessian in the five quadric parameters; fixed size, so a whole
// evaluation allocates nothing.
using QuadricTerm = tirn::ScalarDerivatives<5>;

// omega(a, b) = (P Q P^T)(a, b) with its gradient; it is affine in the parameters, so the Hessian
// stays zero and the gradient does not depend on them.
QuadricTerm QuadricImageEntry(const Mat4& P, int a, int b, double v, const VecX& x) {
  // Each gradient entry gathers the products in (P Q P^T)(a, b) that one parameter multiplies. x0
  // sits at Q(0,0) and, times v, at Q(1,1); x1, x2 and x3 each sit at two mirrored places, hence
  // their pairs of products. The layout must match the matrix built in AbsoluteQuadric.
  QuadricTerm e;
  e.gradient << P(a, 0) * P(b, 0) + v * P(a, 1) * P(b, 1), P(a, 0) * P(b, 3) + P(a, 3) * P(b, 0),
      P(a, 1) * P(b, 3) + P(a, 3) * P(b, 1), P(a, 2) * P(b, 3) + P(a, 3) * P(b, 2),
      P(a, 3) * P(b, 3);
  // The gradient has to be filled first, because the value is built from it. The lone product is
  // the constant part from Q(2,2) = 1. For P = [I | 0] the entries (0, 0), (1, 1) and (2, 2) come
  // out as x0, v x0 and 1.
  e.value = P(a, 2) * P(b, 2) + x[0] * e.gradient[0] + x[1] * e.gradient[1] +
            x[2] * e.gradient[2] + x[3] * e.gradient[3] + x[4] * e.gradient[4];
  return e;
}

// The six distinct entries of omega that the costs read.
struct QuadricImage {
  QuadricTerm w00, w11, w22, w01, w02, w12;
};

QuadricImage QuadricImageOf(const Mat4& P, double v, const VecX& x) {
  // The braces fill the members in their declared order, diagonal first. All six share one type,
  // so reordering the struct alone would swap entries without a compile error.
  return {QuadricImageEntry(P, 0, 0, v, x), QuadricImageEntry(P, 1, 1, v, x),
          QuadricImageEntry(P, 2, 2, v, x), QuadricImageEntry(P, 0, 1, v, x),
          QuadricImageEntry(P, 0, 2, v, x), QuadricImageEntry(P, 1, 2, v, x)};
}

// alpha a - beta b of two affine entries.
QuadricTerm QuadricCombination(double alpha, const QuadricTerm& a, double beta,
                               const QuadricTerm& b) {
  // The Hessian is left at zero, which is right only for affine inputs; the second derivatives of
  // a curved input would be lost.
  QuadricTerm r;
  r.value = alpha * a.value - beta * b.value;
  r.gradient = alpha * a.gradient - beta * b.gradient;
  return r;
}

QuadricTerm QuadricScaled(double alpha, const QuadricTerm& a) {
  QuadricTerm r;
  r.value = alpha * a.value;
  r.gradient = alpha * a.gradient;
  return r;
}

// Adds c (a / b - d)^2 with its exact derivatives.
void AddQuadricRatioTerm(const QuadricTerm& a, const QuadricTerm& b, double d, double c,
                         QuadricTerm& cost) {
  // A quotient of affine entries is itself curved, so its second derivative enters the Hessian
  // too. With a = 6, b = 3 and d = 1 the value grows by c (2 - 1)^2 = c.
  tirn::AddSquaredResidual(tirn::QuotientDerivatives(a, b), d, c, cost);
}

// Adds w^2 r^2 of an affine residual r: the Hessian 2 w^2 r' r'^T is exact.
void AddQuadricLinearTerm(const QuadricTerm& r, double w, QuadricTerm& cost) {
  // The weight is squared here because the callee takes the factor of the squared residual: w = 3
  // and r = 2 add 9 * 4 = 36.
  tirn::AddSquaredResidual(r, 0.0, w * w, cost);
}

// Runs over the cameras, forms each one's image of the quadric and lets add_camera_part add its
// residuals to one running cost. Value, gradient and Hessian are built together on every call,
// whichever the caller wants. Without cameras the cost stays zero.
template <size_t kWeights, typename CameraPart>
QuadricTerm SumQuadricCost(const std::vector<Mat4>& cameras,
                           const std::array<std::vector<double>, kWeights>& weights, double v,
                           const VecX& x, CameraPart add_camera_part) {
  QuadricTerm cost;
  std::array<double, kWeights> w{};
  for (size_t i = 0; i < cameras.size(); ++i) {
    // A short list throws here, before the caller's gradient or Hessian is touched, since those
    // are written only after the whole sum is done.
    for (size_t k = 0; k < kWeights; ++k) w[k] = weights[k].at(i);
    add_camera_part(QuadricImageOf(cameras[i], v, x), w, cost);
  }
  return cost;
}

void WriteQuadricGradient(const QuadricTerm& cost, VecX& out) {
  out.head<5>().setZero();
  out.head<5>() += cost.gradient;
}

// Adds the upper triangle and mirrors it, so the result is exactly symmetric.
void WriteQuadricHessian(const QuadricTerm& cost, MatX& out) {
  // Clearing comes first because the loop adds to the block; otherwise values from an earlier call
  // would remain in the sum.
  out.topLeftCorner<5, 5>().setZero();
  for (int j = 0; j < 5; ++j) {
    for (int k = j; k < 5; ++k) {
      // Only entries with k >= j are read, so the lower triangle of cost.hessian has no influence.
      out(j, k) += cost.hessian(j, k);
      out(k, j) = out(j, k);
    }
  }
}

// A camera [I | 0] has w00 = x0, w11 = v x0 and zero off-diagonal entries, so its four residuals
// vanish for every x; only other cameras constrain the parameters.
QuadricTerm LinearQuadricCost(const std::vector<Mat4>& cameras,
                              const std::array<std::vector<double>, 4>& weights, double v,
                              const VecX& x) {
  return SumQuadricCost(cameras, weights, v, x,
                        [v](const QuadricImage& o, const std::array<double, 4>& w,
                            QuadricTerm& cost) {
                          AddQuadricLinearTerm(QuadricCombination(v, o.w00, 1.0, o.w11), w[0],
                                               cost);
                          AddQuadricLinearTerm(o.w01, w[1], cost);
                          AddQuadricLinearTerm(o.w02, w[2], cost);
                          AddQuadricLinearTerm(o.w12, w[3], cost);
                        });
}

QuadricTerm LimitLinearQuadricCost(const std::vector<Mat4>& cameras,
                                   const std::array<std::vector<double>, 5>& weights, double v,
                                   const VecX& x) {
  return SumQuadricCost(cameras, weights, v, x,
                        [v](const QuadricImage& o, const std::array<double, 5>& w,
                            QuadricTerm& cost) {
                          // The two focal residuals share w[0], so six residuals need five
                          // weights. For [I | 0] with v = 1 and x0 = 1.5 both are 0.5 and add 0.5
                          // w[0]^2 together.
                          AddQuadricLinearTerm(QuadricCombination(1.0, o.w00, 1.0, o.w22), w[0],
                                               cost);
                          AddQuadricLinearTerm(QuadricCombination(1.0, o.w11, v, o.w22), w[0],
                                               cost);
                          AddQuadricLinearTerm(QuadricCombination(v, o.w00, 1.0, o.w11), w[1],
                                               cost);
                          AddQuadricLinearTerm(o.w01, w[2], cost);
                          AddQuadricLinearTerm(o.w02, w[3], cost);
                          AddQuadricLinearTerm(o.w12, w[4], cost);
                        });
}

QuadricTerm LimitNonLinearQuadricCost(const std::vector<Mat4>& cameras,
                                      const std::array<std::vector<double>, 5>& weights, double v,
                                      const VecX& x) {
  return SumQuadricCost(cameras, weights, v, x,
                        [v](const QuadricImage& o, const std::array<double, 5>& w,
                            QuadricTerm& cost) {
                          const QuadricTerm aspect_w00 = QuadricScaled(v, o.w00);
                          // Each ratio is paired with its inverse, so being too large or too small
                          // by the same factor costs the same: ratios 2 and 0.5 both give 1 + 0.25
                          // = 1.25 times the weight.
                          AddQuadricRatioTerm(o.w00, o.w22, 1.0, w[0], cost);
                          AddQuadricRatioTerm(o.w22, o.w00, 1.0, w[0], cost);
                          AddQuadricRatioTerm(o.w11, o.w22, 1.0, w[0], cost);
                          AddQuadricRatioTerm(o.w22, o.w11, 1.0, w[0], cost);
                          AddQuadricRatioTerm(aspect_w00, o.w11, 1.0, w[1], cost);
                          AddQuadricRatioTerm(o.w11, aspect_w00, 1.0, w[1], cost);
                          // These targets are zero, so no inverse is added: it would grow without
                          // bound as the entry nears its target. Scaling a camera by s multiplies
                          // numerator and denominator by s^2, which cancels.
                          AddQuadricRatioTerm(o.w01, o.w22, 0.0, w[2], cost);
                          AddQuadricRatioTerm(o.w02, o.w22, 0.0, w[3], cost);
                          AddQuadricRatioTerm(o.w12, o.w22, 0.0, w[4], cost);
                        });
}

// Grows the camera list and every weight list by one, keeping entry i with camera i as long as the
// lists had equal lengths before. They are public members, so code that edits them directly must
// keep that match.
template <size_t kWeights>
void AppendQuadricCamera(const Mat4& camera, const std::array<double, kWeights>& camera_weights,
                         std::vector<Mat4>& cameras,
                         std::array<std::vector<double>, kWeights>& weights) {
  cameras.push_back(camera);
  for (size_t k = 0; k < kWeights; ++k) weights[k].push_back(camera_weights[k]);
}

}  // namespace

// The weights are in the order aspect, skew, w02, w12.
void ZFreeKKT_LinearExpress::AddCamera(const Mat4& camera,
                                       const std::array<double, 4>& camera_weights) {
  AppendQuadricCamera(camera, camera_weights, cameras, weights);
}

double ZFreeKKT_LinearExpress::Value(const VecX& x) {
  return LinearQuadricCost(cameras, weights, squared_aspect_, x).value;
}

void ZFreeKKT_LinearExpress::Gradient(const VecX& x, VecX& out) {
  WriteQuadricGradient(LinearQuadricCost(cameras, weights, squared_aspect_, x), out);
}

// The residuals are affine, so this matrix is the same for every x and changes only with the
// cameras, weights or aspect.
void ZFreeKKT_LinearExpress::Hessian(const VecX& x, MatX& out) {
  WriteQuadricHessian(LinearQuadricCost(cameras, weights, squared_aspect_, x), out);
}

// The weights are in the order focal length, aspect, skew, w02, w12.
void ZFreeKKT_Limit_LinearExpress::AddCamera(const Mat4& camera,
                                             const std::array<double, 5>& camera_weights) {
  AppendQuadricCamera(camera, camera_weights, cameras, weights);
}

double ZFreeKKT_Limit_LinearExpress::Value(const VecX& x) {
  return LimitLinearQuadricCost(cameras, weights, squared_aspect_, x).value;
}

void ZFreeKKT_Limit_LinearExpress::Gradient(const VecX& x, VecX& out) {
  WriteQuadricGradient(LimitLinearQuadricCost(cameras, weights, squared_aspect_, x), out);
}

void ZFreeKKT_Limit_LinearExpress::Hessian(const VecX& x, MatX& out) {
  WriteQuadricHessian(LimitLinearQuadricCost(cameras, weights, squared_aspect_, x), out);
}

void ZFreeKKT_Limit_NonLinearExpress::AddCamera(const Mat4& camera,
                                                const std::array<double, 5>& camera_weights) {
  AppendQuadricCamera(camera, camera_weights, cameras, weights);
}

double ZFreeKKT_Limit_NonLinearExpress::Value(const VecX& x) {
  return LimitNonLinearQuadricCost(cameras, weights, squared_aspect_, x).value;
}

void ZFreeKKT_Limit_NonLinearExpress::Gradient(const VecX& x, VecX& out) {
  WriteQuadricGradient(LimitNonLinearQuadricCost(cameras, weights, squared_aspect_, x), out);
}

// Unlike in the linear costs, this matrix depends on x, so it must be evaluated again after each
// step, and it need not be positive definite away from the minimum.
void ZFreeKKT_Limit_NonLinearExpress::Hessian(const VecX& x, MatX& out) {
  WriteQuadricHessian(LimitNonLinearQuadricCost(cameras, weights, squared_aspect_, x), out);
}

namespace tirn {

// With v = 1 and x = (4, 0, 0, 0, 0) this is diag(4, 4, 1, 0), a focal length of 2. x4 is a free
// parameter: Q has rank 3 only when x4 = x1^2 / x0 + x2^2 / (v x0) + x3^2, which is not imposed
// here.
Mat4 AbsoluteQuadric(const VecX& x, double squared_aspect) {
  Mat4 Q;
  Q << x[0], 0.0, 0.0, x[1], 0.0, squared_aspect * x[0], 0.0, x[2], 0.0, 0.0, 1.0, x[3], x[1],
      x[2], x[3], x[4];
  return Q;
}

}  // namespace tirn
