// Residuals, Jacobians and curvatures of the articulated-point cost terms.
#include "advanced/articulated_point_terms.h"

#include <cmath>

namespace tirn {

// Evaluates the residuals of the articulated-point cost terms, their Jacobians and, where a
// residual is not linear, the sum of its components times their second derivatives. The shared
// base class drives this: it gathers the unknowns into v_, calls Evaluate and combines the results
// into value, gradient or Hessian. Terms that contain a segment direction extend the gathering
// step, so the direction and its derivatives match the angles just read. Both angles at 0 give the
// y axis.
void SegmentDirection::Set(double theta, double phi) {
  const double st = std::sin(theta), ct = std::cos(theta);
  const double sp = std::sin(phi), cp = std::cos(phi);
  d = {ct * sp, ct * cp, st};
  d_theta = {-st * sp, -st * cp, ct};
  d_phi = {ct * cp, -ct * sp, 0.0};
  d_theta_theta = -d;
  d_theta_phi = {-st * cp, st * sp, 0.0};
  d_phi_phi = {-ct * sp, -ct * cp, 0.0};
}

}  // namespace tirn

using tirn::Vec3;

void ZArPtProjectionExpress::Evaluate(Residual& r, Jacobian* J, Local*) const {
  // Multiplying by the depth instead of dividing keeps the residual linear and defined at depth 0.
  // The error therefore grows with depth: an image offset of 0.01 at depth 130 gives 1.3.
  r << v_[0] - u_ * v_[2], v_[1] - v_obs_ * v_[2];
  if (J) *J << 1.0, 0.0, -u_, 0.0, 1.0, -v_obs_;
}

void ZArticulatedPtsAnchorExpress::Evaluate(Residual& r, Jacobian* J, Local*) const {
  r = Vec3(v_[0], v_[1], v_[2]) - target_;
  if (J) J->setIdentity();
}

void ZArPtZC1SmoothExpress::Evaluate(Residual& r, Jacobian* J, Local*) const {
  // Zero when the offset depths are evenly spaced: 130, 131, 132 without offsets give 262 - 130 -
  // 132 = 0.
  r[0] = 2.0 * (v_[1] + b_) - (v_[0] + a_) - (v_[2] + c_);
  if (J) *J << -1.0, 2.0, -1.0;
}

void ZArPtSoftJointExpress::Gather(const tirn::VecX& x) {
  // The base call has to come first, because it loads the angles that the direction is computed
  // from.
  ArticulatedTermBase::Gather(x);
  direction_.Set(v_[4], v_[5]);
}

void ZArPtSoftJointExpress::Evaluate(Residual& r, Jacobian* J, Local* curvature) const {
  const Vec3 a(v_[0], v_[1], v_[2]), b(v_[6], v_[7], v_[8]);
  const double L = v_[3];
  const tirn::SegmentDirection& s = direction_;
  r = b - a - L * s.d;
  if (J) {
    J->block<3, 3>(0, 0) = -Eigen::Matrix3d::Identity();
    J->col(3) = -s.d;
    J->col(4) = -L * s.d_theta;
    J->col(5) = -L * s.d_phi;
    J->block<3, 3>(0, 6) = Eigen::Matrix3d::Identity();
  }
  if (curvature) {
    // Only L, theta and phi enter r non-linearly.
    Local& c = *curvature;
    // There is no (3, 3) entry because r is linear in L by itself; L only has mixed derivatives
    // with the angles, through the product L * d.
    c(3, 4) += r.dot(-s.d_theta);
    c(3, 5) += r.dot(-s.d_phi);
    c(4, 4) += r.dot(-L * s.d_theta_theta);
    c(4, 5) += r.dot(-L * s.d_theta_phi);
    c(5, 5) += r.dot(-L * s.d_phi_phi);
    // The lower triangle is needed too: LocalHessian averages the matrix with its transpose, which
    // would halve a one-sided entry.
    c(4, 3) = c(3, 4);
    c(5, 3) = c(3, 5);
    c(5, 4) = c(4, 5);
  }
}

void ZValueConstantSparseExpress::Evaluate(Residual& r, Jacobian* J, Local*) const {
  r[0] = v_[0] - c_;
  if (J) (*J)(0, 0) = 1.0;
}

namespace {

using Block6 = Eigen::Matrix<double, 6, 6>;

// |P - Q|^2 - D over (P, Q), the first six unknowns: its Jacobian row and r times its second
// derivatives, 2 [[I, -I], [-I, I]].
double SquaredDistanceResidual(const std::array<double, 6>& pq, double squared_length,
                               Eigen::Matrix<double, 1, 6>* row, Block6* curvature) {
  // With P = (3, 4, 0), Q at the origin and D = 20, r is 25 - 20 = 5, the row is (6, 8, 0, -6, -8,
  // 0) and the curvature diagonal gains 10.
  const Vec3 diff = Vec3(pq[0], pq[1], pq[2]) - Vec3(pq[3], pq[4], pq[5]);
  const double r = diff.squaredNorm() - squared_length;
  if (row) *row << 2.0 * diff.transpose(), -2.0 * diff.transpose();
  if (curvature) {
    for (int k = 0; k < 3; ++k) {
      (*curvature)(k, k) += 2.0 * r;
      (*curvature)(3 + k, 3 + k) += 2.0 * r;
      (*curvature)(k, 3 + k) -= 2.0 * r;
      (*curvature)(3 + k, k) -= 2.0 * r;
    }
  }
  return r;
}

}  // namespace

void ZArPtsFixDistExpress::Evaluate(Residual& r, Jacobian* J, Local* curvature) const {
  r[0] = SquaredDistanceResidual(v_, d_, J, curvature);
}

void ZArticulatedPtsDist::Evaluate(Residual& r, Jacobian* J, Local* curvature) const {
  const std::array<double, 6> pq{v_[0], v_[1], v_[2], v_[3], v_[4], v_[5]};
  Eigen::Matrix<double, 1, 6> row;
  // Starts at zero because the helper adds to the block.
  Block6 block = Block6::Zero();
  r[0] = SquaredDistanceResidual(pq, v_[6], J ? &row : nullptr, curvature ? &block : nullptr);
  // The squared length enters linearly with derivative -1, so it adds a Jacobian column but no
  // curvature.
  if (J) *J << row, -1.0;
  if (curvature) curvature->block<6, 6>(0, 0) += block;
}

void ZArSpherePtAnchorExpress::Gather(const tirn::VecX& x) {
  ArticulatedTermBase::Gather(x);
  direction_.Set(v_[4], v_[5]);
}

void ZArSpherePtAnchorExpress::Evaluate(Residual& r, Jacobian* J, Local* curvature) const {
  const double L = v_[3];
  const tirn::SegmentDirection& s = direction_;
  // Same direction as in the soft joint but with a plus sign, so the derivatives below carry the
  // opposite signs.
  r = Vec3(v_[0], v_[1], v_[2]) + L * s.d - target_;
  if (J) {
    J->block<3, 3>(0, 0).setIdentity();
    J->col(3) = s.d;
    J->col(4) = L * s.d_theta;
    J->col(5) = L * s.d_phi;
  }
  if (curvature) {
    Local& c = *curvature;
    c(3, 4) += r.dot(s.d_theta);
    c(3, 5) += r.dot(s.d_phi);
    c(4, 4) += r.dot(L * s.d_theta_theta);
    c(4, 5) += r.dot(L * s.d_theta_phi);
    c(5, 5) += r.dot(L * s.d_phi_phi);
    c(4, 3) = c(3, 4);
    c(5, 3) = c(3, 5);
    c(5, 4) = c(4, 5);
  }
}

void ZArticulatedPtsDistExpress::Evaluate(Residual& r, Jacobian* J, Local* curvature) const {
  const double s = v_[0], t = v_[1], squared_length = v_[2];
  const Vec3 q = s * ray_a_ - t * ray_b_;
  r[0] = q.squaredNorm() - squared_length;
  if (J) *J << 2.0 * q.dot(ray_a_), -2.0 * q.dot(ray_b_), -1.0;
  if (curvature) {
    Local& c = *curvature;
    c(0, 0) += r[0] * 2.0 * ray_a_.squaredNorm();
    c(1, 1) += r[0] * 2.0 * ray_b_.squaredNorm();
    // The mixed derivative of |s a - t b|^2 is -2 a.b; the depths are coupled through it.
    c(0, 1) += r[0] * -2.0 * ray_a_.dot(ray_b_);
    c(1, 0) = c(0, 1);
  }
}

double ZArticulatedPtsDistExpress::Value(const tirn::VecX& x) {
  Gather(x);
  Residual r;
  Evaluate(r, nullptr, nullptr);
  return weight * std::fabs(r[0]);
}

void ZArticulatedPtsDistExpress::Gradient(const tirn::VecX& x, tirn::VecX& g) {
  Gather(x);
  Residual r;
  Jacobian J;
  Evaluate(r, &J, nullptr);
  // Away from zero this is nearly the weight with the sign of r: weight 10 and r = -4 give about
  // -10. At r = 0 it is 0.
  const double slope = weight * r[0] / (std::fabs(r[0]) + 1e-10);
  for (int k = 0; k < 3; ++k) g[indices_[k]] += slope * J(0, k);
}
