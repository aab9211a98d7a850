// 2D affine motion between two frames and its least-squares estimate from feature matches.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/feature_point.h"
#include "estimation/point_pair_residual.h"
#include "estimation/residual_interfaces.h"

// [a b tx; c d ty; 0 0 1]: a source point (x, y) maps to (a x + b y + tx, c x + d y + ty).
class AffineTransform2D : public tirn::Mat3 {
 public:
  AffineTransform2D() : tirn::Mat3(tirn::Mat3::Zero()) {}
  AffineTransform2D(const AffineTransform2D&) = default;
  AffineTransform2D& operator=(const AffineTransform2D&) = default;
  template <typename Derived>
  AffineTransform2D(const Eigen::MatrixBase<Derived>& m) : tirn::Mat3(m) {}
  template <typename Derived>
  AffineTransform2D& operator=(const Eigen::MatrixBase<Derived>& m) {
    tirn::Mat3::operator=(m);
    return *this;
  }
  virtual ~AffineTransform2D() = default;
};

// Residuals over the unknowns (a, b, c, d, tx, ty).
// x residual: a x + b y + tx - x'.
class Affine2DExpressX : public tirn::PointPairResidual {
 public:
  double Value(const tirn::VecX& p) override;
  void Gradient(const tirn::VecX& p, tirn::VecX& out) override;
};

// y residual: c x + d y + ty - y'.
class Affine2DExpressY : public tirn::PointPairResidual {
 public:
  double Value(const tirn::VecX& p) override;
  void Gradient(const tirn::VecX& p, tirn::VecX& out) override;
};

// Least-squares affine map of each first feature's pixel position onto its second feature's.
// Needs three or more matches whose first points are not on one line.
AffineTransform2D EstimateAffineFromMatches(const std::vector<FeatureCorrespondence>& matches);
