// 2D affine motion between two frames and its least-squares estimate from feature matches.
#include "estimation/affine_transform.h"

#include <memory>

#include "estimation/linear_fit.h"

using tirn::VecX;

// Fits an affine map to point pairs by linear least squares: each match adds one x and one y
// residual, and SolveLinearResiduals finds the six parameters from them all. The values, the
// gradients and the final matrix must agree on one parameter order.
double Affine2DExpressX::Value(const VecX& p) { return p[0] * x_ + p[1] * y_ + p[4] - x2_; }

void Affine2DExpressX::Gradient(const VecX& p, VecX& out) {
  out.resize(6);
  out << x_, y_, 0.0, 0.0, 1.0, 0.0;
}

double Affine2DExpressY::Value(const VecX& p) { return p[2] * x_ + p[3] * y_ + p[5] - y2_; }

void Affine2DExpressY::Gradient(const VecX& p, VecX& out) {
  out.resize(6);
  out << 0.0, 0.0, x_, y_, 0.0, 1.0;
}

AffineTransform2D EstimateAffineFromMatches(const std::vector<FeatureCorrespondence>& matches) {
  std::vector<std::unique_ptr<ZAnyScaleFunction>> terms;
  terms.reserve(2 * matches.size());
  for (const FeatureCorrespondence& m : matches) {
    auto rx = std::make_unique<Affine2DExpressX>();
    rx->SetData(m.first->x, m.first->y, m.second->x, m.second->y);
    terms.push_back(std::move(rx));
    auto ry = std::make_unique<Affine2DExpressY>();
    ry->SetData(m.first->x, m.first->y, m.second->x, m.second->y);
    terms.push_back(std::move(ry));
  }
  const VecX p = tirn::SolveLinearResiduals(std::move(terms), 6);
  AffineTransform2D A;
  // The solution lists both translations last, so they are moved to the row ends: p[4] closes the
  // first row and p[5] the second.
  A << p[0], p[1], p[4], p[2], p[3], p[5], 0.0, 0.0, 1.0;
  return A;
}
