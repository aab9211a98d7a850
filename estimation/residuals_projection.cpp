// Resection residuals of a 3x4 camera from one 2D-3D pair: the linear and the geometric x/y pairs.
#include "estimation/residuals_projection.h"

using tirn::MatX;
using tirn::VecX;

namespace {

template <size_t N>
void Gather(const VecX& p, std::array<double, N>& cache) {
  for (size_t i = 0; i < N; ++i) cache[i] = p[static_cast<Eigen::Index>(i)];
}

// a, b and w of the geometric pair from the cached twelve unknowns.
struct Projected {
  double a, b, w;
};

Projected Project(const std::array<double, 12>& p, const tirn::ResectionObservation& o) {
  return {p[9] + p[0] * o.X + p[1] * o.Y + p[2] * o.Z, p[10] + p[3] * o.X + p[4] * o.Y + p[5] * o.Z,
          p[11] + p[6] * o.X + p[7] * o.Y + p[8] * o.Z};
}

}  // namespace

void Rep_Known3D_Express_X::SetData(double x, double y, double X, double Y, double Z) {
  o_ = {x, y, X, Y, Z};
}
void Rep_Known3D_Express_X::GatherVariables(const VecX& p) { Gather(p, p_); }

double Rep_Known3D_Express_X::Value(const VecX& p) {
  Gather(p, p_);
  const double w = p_[6] * o_.X + p_[7] * o_.Y + p_[8] * o_.Z + 1.0;
  return p_[9] + p_[0] * o_.X + p_[1] * o_.Y + p_[2] * o_.Z - w * o_.x;
}

void Rep_Known3D_Express_X::Gradient(const VecX& p, VecX& out) {
  Gather(p, p_);
  out.resize(11);
  out << o_.X, o_.Y, o_.Z, 0.0, 0.0, 0.0, -o_.X * o_.x, -o_.Y * o_.x, -o_.Z * o_.x, 1.0, 0.0;
}

void Rep_Known3D_Express_Y::SetData(double x, double y, double X, double Y, double Z) {
  o_ = {x, y, X, Y, Z};
}
void Rep_Known3D_Express_Y::GatherVariables(const VecX& p) { Gather(p, p_); }

double Rep_Known3D_Express_Y::Value(const VecX& p) {
  Gather(p, p_);
  const double w = p_[6] * o_.X + p_[7] * o_.Y + p_[8] * o_.Z + 1.0;
  return p_[10] + p_[3] * o_.X + p_[4] * o_.Y + p_[5] * o_.Z - w * o_.y;
}

void Rep_Known3D_Express_Y::Gradient(const VecX& p, VecX& out) {
  Gather(p, p_);
  out.resize(11);
  out << 0.0, 0.0, 0.0, o_.X, o_.Y, o_.Z, -o_.X * o_.y, -o_.Y * o_.y, -o_.Z * o_.y, 0.0, 1.0;
}

void Rep_Known3D_GeoExpress_X::SetData(double x, double y, double X, double Y, double Z) {
  o_ = {x, y, X, Y, Z};
}
void Rep_Known3D_GeoExpress_X::GatherVariables(const VecX& p) { Gather(p, p_); }

double Rep_Known3D_GeoExpress_X::Value(const VecX& p) {
  Gather(p, p_);
  const Projected q = Project(p_, o_);
  return q.a / q.w - o_.x;
}

void Rep_Known3D_GeoExpress_X::Gradient(const VecX& p, VecX& out) {
  Gather(p, p_);
  const Projected q = Project(p_, o_);
  const double w2 = q.w * q.w;
  out.resize(12);
  out << o_.X / q.w, o_.Y / q.w, o_.Z / q.w, 0.0, 0.0, 0.0, -q.a * o_.X / w2, -q.a * o_.Y / w2,
      -q.a * o_.Z / w2, 1.0 / q.w, 0.0, -q.a / w2;
}

void Rep_Known3D_GeoExpress_Y::SetData(double x, double y, double X, double Y, double Z) {
  o_ = {x, y, X, Y, Z};
}
void Rep_Known3D_GeoExpress_Y::GatherVariables(const VecX& p) { Gather(p, p_); }

double Rep_Known3D_GeoExpress_Y::Value(const VecX& p) {
  Gather(p, p_);
  const Projected q = Project(p_, o_);
  return q.b / q.w - o_.y;
}

void Rep_Known3D_GeoExpress_Y::Gradient(const VecX& p, VecX& out) {
  Gather(p, p_);
  const Projected q = Project(p_, o_);
  const double w2 = q.w * q.w;
  out.resize(12);
  out << 0.0, 0.0, 0.0, o_.X / q.w, o_.Y / q.w, o_.Z / q.w, -q.b * o_.X / w2, -q.b * o_.Y / w2,
      -q.b * o_.Z / w2, 0.0, 1.0 / q.w, -q.b / w2;
}
