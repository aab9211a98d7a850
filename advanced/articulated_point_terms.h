// Cost terms of the articulated-point solve: projections onto viewing rays, depth anchors, depth
// smoothness, the soft joint between the two ends of a segment, a value prior, and the distance
// and sphere terms built on the same pattern.
#pragma once

#include <algorithm>
#include <array>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"
#include "estimation/sparse_matrix.h"

namespace tirn {

// The shared shape of these terms: the cost is weight * |r|^2 of a residual r with M components
// over K unknowns read from the parameter vector at the term's indices. A member supplies r, its
// Jacobian and the curvature sum_i r_i * d2 r_i / dx dx (zero for residuals linear in the
// unknowns); the gradient 2w J^T r and the exact Hessian 2w (J^T J + curvature) follow here.
template <int K, int M>
class ArticulatedTermBase : public ZSparseAnyScaleFunction {
 public:
  using Residual = Eigen::Matrix<double, M, 1>;
  using Jacobian = Eigen::Matrix<double, M, K>;
  using Local = Eigen::Matrix<double, K, K>;

  void SetIndices(const int indices[K]) { std::copy(indices, indices + K, indices_.begin()); }
  const std::array<int, K>& indices() const { return indices_; }

  double Value(const VecX& x) override {
    Gather(x);
    Residual r;
    Evaluate(r, nullptr, nullptr);
    return weight * r.squaredNorm();
  }
  void Gradient(const VecX& x, VecX& g) override {
    Gather(x);
    Residual r;
    Jacobian J;
    Evaluate(r, &J, nullptr);
    const Eigen::Matrix<double, K, 1> local = 2.0 * weight * J.transpose() * r;
    for (int k = 0; k < K; ++k) g[indices_[k]] += local[k];
  }
  void Hessian(const VecX& x, MatX& h) override {}
  // The local K x K second derivatives, symmetric; every entry that is not exactly 0 is added at
  // its index pair, both triangles.
  void AddSparseHessian(const VecX& x, CSparseMatrix& hessian) override;
  // The local second derivatives alone (for checks and for the sparse assembly).
  Local LocalHessian(const VecX& x) {
    Gather(x);
    Residual r;
    Jacobian J;
    Local curvature = Local::Zero();
    Evaluate(r, &J, &curvature);
    Local h = 2.0 * weight * (J.transpose() * J + curvature);
    return 0.5 * (h + h.transpose());
  }

  double weight = 1.0;

 protected:
  // Residual at the gathered values; fills J and adds the curvature when asked.
  virtual void Evaluate(Residual& r, Jacobian* J, Local* curvature) const = 0;
  // Reads the unknowns; members with derived values recompute them here.
  virtual void Gather(const VecX& x) {
    for (int k = 0; k < K; ++k) v_[k] = x[indices_[k]];
  }

  std::array<double, K> v_{};
  std::array<int, K> indices_{};
};

template <int K, int M>
void ArticulatedTermBase<K, M>::AddSparseHessian(const VecX& x, CSparseMatrix& hessian) {
  const Local h = LocalHessian(x);
  for (int i = 0; i < K; ++i)
    for (int j = 0; j < K; ++j)
      if (h(i, j) != 0.0) hessian.At(indices_[i], indices_[j]) += h(i, j);
}

// Direction of a segment from its elevation theta above the x-y plane and its azimuth phi
// measured from the y axis towards the x axis: (cos t sin p, cos t cos p, sin t).
struct SegmentDirection {
  void Set(double theta, double phi);
  Vec3 d, d_theta, d_phi, d_theta_theta, d_theta_phi, d_phi_phi;
};

}  // namespace tirn

// Point (X, Y, Z) on the viewing ray of the normalised image position (u, v): (X - u Z, Y - v Z).
class ZArPtProjectionExpress : public tirn::ArticulatedTermBase<3, 2> {
 public:
  void SetData(double u, double v, double w) { u_ = u, v_obs_ = v, weight = w; }

 protected:
  void Evaluate(Residual& r, Jacobian* J, Local* curvature) const override;

 private:
  double u_ = 0.0, v_obs_ = 0.0;
};

// A point held at a target: P - P*.
class ZArticulatedPtsAnchorExpress : public tirn::ArticulatedTermBase<3, 3> {
 public:
  void SetData(double x, double y, double z, double w) { target_ = {x, y, z}, weight = w; }

 protected:
  void Evaluate(Residual& r, Jacobian* J, Local* curvature) const override;

 private:
  tirn::Vec3 target_ = tirn::Vec3::Zero();
};

// Second difference of three depths, each with an offset: 2 (z1 + b) - (z0 + a) - (z2 + c).
class ZArPtZC1SmoothExpress : public tirn::ArticulatedTermBase<3, 1> {
 public:
  void SetData(double a, double b, double c, double w) { a_ = a, b_ = b, c_ = c, weight = w; }

 protected:
  void Evaluate(Residual& r, Jacobian* J, Local* curvature) const override;

 private:
  double a_ = 0.0, b_ = 0.0, c_ = 0.0;
};

// The soft joint: B - A - L d(theta, phi) over (A, L, theta, phi, B) in that index order.
class ZArPtSoftJointExpress : public tirn::ArticulatedTermBase<9, 3> {
 public:
  void SetData(double w) { weight = w; }

 protected:
  void Evaluate(Residual& r, Jacobian* J, Local* curvature) const override;
  void Gather(const tirn::VecX& x) override;

 private:
  tirn::SegmentDirection direction_;
};

// A prior on one value: x - c.
class ZValueConstantSparseExpress : public tirn::ArticulatedTermBase<1, 1> {
 public:
  void SetData(double c, double w) { c_ = c, weight = w; }

 protected:
  void Evaluate(Residual& r, Jacobian* J, Local* curvature) const override;

 private:
  double c_ = 0.0;
};

// Two points at a fixed squared distance D: |P - Q|^2 - D over (P, Q).
class ZArPtsFixDistExpress : public tirn::ArticulatedTermBase<6, 1> {
 public:
  void SetData(double w, double squared_length) { weight = w, d_ = squared_length; }

 protected:
  void Evaluate(Residual& r, Jacobian* J, Local* curvature) const override;

 private:
  double d_ = 0.0;
};

// Two points at a squared distance that is itself unknown: |P - Q|^2 - D over (P, Q, D).
class ZArticulatedPtsDist : public tirn::ArticulatedTermBase<7, 1> {
 protected:
  void Evaluate(Residual& r, Jacobian* J, Local* curvature) const override;
};

// The far end of a segment from A held at a target: A + L d(theta, phi) - T over (A, L, theta, phi).
class ZArSpherePtAnchorExpress : public tirn::ArticulatedTermBase<6, 3> {
 public:
  void SetData(double x, double y, double z, double w) { target_ = {x, y, z}, weight = w; }

 protected:
  void Evaluate(Residual& r, Jacobian* J, Local* curvature) const override;
  void Gather(const tirn::VecX& x) override;

 private:
  tirn::Vec3 target_ = tirn::Vec3::Zero();
  tirn::SegmentDirection direction_;
};

// Two points on the viewing rays of the normalised image positions a = (a0, a1, 1) and
// b = (b0, b1, 1), at depths s and t, whose squared distance D is itself unknown:
// E = |s a - t b|^2 - D over (s, t, D). The cost is w |E|, so a wrong length pulls linearly
// rather than quadratically; its gradient is w E / (|E| + 1e-10) dE/dx, the small constant
// keeping it finite where E = 0. The sparse Hessian is that of w E^2 (the base's), which stays
// bounded across the kink of |E| where the Hessian of the cost itself does not.
class ZArticulatedPtsDistExpress : public tirn::ArticulatedTermBase<3, 1> {
 public:
  void SetData(double a0, double a1, double b0, double b1, double w) {
    ray_a_ = {a0, a1, 1.0}, ray_b_ = {b0, b1, 1.0}, weight = w;
  }
  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, tirn::VecX& g) override;

 protected:
  void Evaluate(Residual& r, Jacobian* J, Local* curvature) const override;

 private:
  tirn::Vec3 ray_a_ = tirn::Vec3::UnitZ(), ray_b_ = tirn::Vec3::UnitZ();
};

// Bases for terms that hold articulated points fixed: value, gradient and Hessian stay pure, and
// the sparse Hessian is the empty one every sparse term starts with.
class ZArPtFixExpress : public ZSparseAnyScaleFunction {};
class ArPtFixExpress : public ZSparseAnyScaleFunction {};

// Whether a track's status says it has a 3D point (status 1 or 2).
inline bool TrackStatusHasPoint(int status) { return status == 1 || status == 2; }
