// Plane z = a x + b y + c fitted to 3D points by least squares on the vertical offsets.
#include "estimation/plane_fit.h"

#include <cstdio>
#include <memory>

#include "estimation/linear_fit.h"

void C3DPlaneExpress::GatherVariables(const tirn::VecX& p) {
  a_ = p[0];
  b_ = p[1];
  c_ = p[2];
}

double C3DPlaneExpress::Value(const tirn::VecX& p) {
  GatherVariables(p);
  return a_ * x_ + b_ * y_ + c_ - z_;
}

void C3DPlaneExpress::Gradient(const tirn::VecX& p, tirn::VecX& out) {
  out.resize(3);
  out << x_, y_, 1.0;
}

namespace tirn {

bool HeightPlane::FitPlaneToPoints(const std::vector<Vec3>& points) {
  std::vector<std::unique_ptr<ZAnyScaleFunction>> terms;
  terms.reserve(points.size());
  for (const Vec3& p : points) terms.push_back(std::make_unique<C3DPlaneExpress>(p.x(), p.y(), p.z()));
  const VecX abc = SolveLinearResiduals(std::move(terms), 3);
  a = static_cast<float>(abc[0]);
  b = static_cast<float>(abc[1]);
  c = static_cast<float>(abc[2]);
  std::printf("_a:%f,_b:%f,_c:%f\n", a, b, c);
  return true;
}

}  // namespace tirn
