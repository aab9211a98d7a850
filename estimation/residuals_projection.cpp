// Resection residuals of a 3x4 camera from one 2D-3D pair: the linear and the geometric x/y pairs.
#include "estimation/residuals_projection.h"

using tirn::MatX;
using tirn::VecX;

namespace {

// Linear residual of image coordinate `row` (0: x, 1: y) with observed value `c`, P23 = 1.
double LinearResectionValue(const std::array<double, 11>& p, const tirn::ResectionObservation& o,
                            int row, double c) {
  const double w = p[6] * o.X + p[7] * o.Y + p[8] * o.Z + 1.0;
  return p[9 + row] + p[3 * row] * o.X + p[3 * row + 1] * o.Y + p[3 * row + 2] * o.Z - w * c;
}

// The numerator of image coordinate `row` (a for x, b for y) and the depth w of the geometric
// pair, read straight from the unknowns: a refinement evaluates them for every pair at every
// step, and copying the twelve unknowns first took as long as the sums.
double Numerator(const VecX& p, const tirn::ResectionObservation& o, int row) {
  return p[9 + row] + p[3 * row] * o.X + p[3 * row + 1] * o.Y + p[3 * row + 2] * o.Z;
}

double Depth(const VecX& p, const tirn::ResectionObservation& o) {
  return p[11] + p[6] * o.X + p[7] * o.Y + p[8] * o.Z;
}

// Row of numerator / w for image coordinate `row` (0: x with numerator a, 1: y with b).
void GeometricResectionRow(const VecX& p, const tirn::ResectionObservation& o, int row, VecX& out) {
  const double numerator = Numerator(p, o, row);
  const double w = Depth(p, o);
  const double w2 = w * w;
  out.setZero(12);
  out[3 * row] = o.X / w;
  out[3 * row + 1] = o.Y / w;
  out[3 * row + 2] = o.Z / w;
  out[6] = -numerator * o.X / w2;
  out[7] = -numerator * o.Y / w2;
  out[8] = -numerator * o.Z / w2;
  out[9 + row] = 1.0 / w;
  out[11] = -numerator / w2;
}

}  // namespace

double Rep_Known3D_Express_X::Value(const VecX& p) {
  GatherVariables(p);
  return LinearResectionValue(p_, o_, 0, o_.x);
}

void Rep_Known3D_Express_X::Gradient(const VecX& p, VecX& out) {
  GatherVariables(p);
  tirn::LinearResectionRow(o_, 0, o_.x, out);
}

double Rep_Known3D_Express_Y::Value(const VecX& p) {
  GatherVariables(p);
  return LinearResectionValue(p_, o_, 1, o_.y);
}

void Rep_Known3D_Express_Y::Gradient(const VecX& p, VecX& out) {
  GatherVariables(p);
  tirn::LinearResectionRow(o_, 1, o_.y, out);
}

double Rep_Known3D_GeoExpress_X::Value(const VecX& p) {
  return Numerator(p, o_, 0) / Depth(p, o_) - o_.x;
}

void Rep_Known3D_GeoExpress_X::Gradient(const VecX& p, VecX& out) {
  GeometricResectionRow(p, o_, 0, out);
}

double Rep_Known3D_GeoExpress_Y::Value(const VecX& p) {
  return Numerator(p, o_, 1) / Depth(p, o_) - o_.y;
}

void Rep_Known3D_GeoExpress_Y::Gradient(const VecX& p, VecX& out) {
  GeometricResectionRow(p, o_, 1, out);
}
