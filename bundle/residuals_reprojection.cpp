// Values and analytic derivatives of the metric reprojection residuals.
#include "bundle/residuals_reprojection.h"

#include <cmath>

#include "estimation/sparse_matrix.h"

namespace tirn {

// Turns a pose and a point into camera coordinates and, on request, their nine derivatives, and
// builds the weighted reprojection residual and its sparse row on top. Value and Gradient both
// call Load first, which copies the variables from x and refreshes the cached sines and cosines,
// then pass that cache to ProjectMetricPoint. With a fixed camera, Load leaves the pose alone, so
// the cache filled by SetCamera stays in force.
void EulerSinesCosines(double ax, double ay, double az, double out6[6]) {
  out6[0] = std::sin(ax);
  out6[1] = std::cos(ax);
  out6[2] = std::sin(ay);
  out6[3] = std::cos(ay);
  out6[4] = std::sin(az);
  out6[5] = std::cos(az);
}

Mat3 RotationFromSinesCosines(const double trig6[6]) {
  const double sx = trig6[0], cx = trig6[1], sy = trig6[2], cy = trig6[3], sz = trig6[4],
               cz = trig6[5];
  Mat3 r;
  r << cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx,  //
      sz * cy, sz * sy * sx + cz * cx, sz * sy * cx - cz * sx,   //
      -sy, cy * sx, cy * cx;
  return r;
}

void ProjectMetricPoint(const double trig6[6], const double t[3], const double point[3],
                        bool with_jacobian, MetricProjection* out) {
  const double sx = trig6[0], cx = trig6[1], sy = trig6[2], cy = trig6[3], sz = trig6[4],
               cz = trig6[5];
  const Mat3 r = RotationFromSinesCosines(trig6);
  const Vec3 p(point[0], point[1], point[2]);
  const Vec3 c = r * p + Vec3(t[0], t[1], t[2]);
  out->u = c.x();
  out->v = c.y();
  out->w = c.z();
  // The jacobian is left unset on this path, so callers may read it only after asking for it.
  if (!with_jacobian) return;
  // Derivatives of R by each angle, applied to the point.
  Mat3 dx, dy, dz;
  // Since sin ax becomes cos ax and cos ax becomes -sin ax, the second column here is R's third
  // and the third is minus R's second. R's first column has no ax, hence the zeros.
  dx << 0.0, cz * sy * cx + sz * sx, -cz * sy * sx + sz * cx,  //
      0.0, sz * sy * cx - cz * sx, -sz * sy * sx - cz * cx,    //
      0.0, cy * cx, -cy * sx;
  dy << -cz * sy, cz * cy * sx, cz * cy * cx,  //
      -sz * sy, sz * cy * sx, sz * cy * cx,    //
      -cy, -sy * sx, -sy * cx;
  // The last row is zero because R's third row does not depend on az: turning about z leaves w
  // unchanged.
  dz << -sz * cy, -sz * sy * sx - cz * cx, -sz * sy * cx + cz * sx,  //
      cz * cy, cz * sy * sx - sz * cx, cz * sy * cx + sz * sx,       //
      0.0, 0.0, 0.0;
  out->jacobian.col(0) = dx * p;
  out->jacobian.col(1) = dy * p;
  out->jacobian.col(2) = dz * p;
  // t is added after the rotation, so its derivative is the identity; the point's is R itself.
  out->jacobian.block<3, 3>(0, 3).setIdentity();
  out->jacobian.block<3, 3>(0, 6) = r;
}

template <int Axis, bool HasFocal, bool FixedCamera>
void MetricReprojectionTerm<Axis, HasFocal, FixedCamera>::Load(const VecX& x) {
  if constexpr (HasFocal) f = x[indices[0]];
  if constexpr (!FixedCamera) {
    for (int k = 0; k < 3; ++k) {
      angles[k] = x[indices[kCameraOffset + k]];
      translation[k] = x[indices[kCameraOffset + 3 + k]];
    }
    EulerSinesCosines(angles[0], angles[1], angles[2], trig);
  }
  for (int k = 0; k < 3; ++k) point[k] = x[indices[kPointOffset + k]];
}

template <int Axis, bool HasFocal, bool FixedCamera>
double MetricReprojectionTerm<Axis, HasFocal, FixedCamera>::Value(const VecX& x) {
  Load(x);
  MetricProjection p;
  ProjectMetricPoint(trig, translation, point, false, &p);
  const double numerator = Axis == 0 ? p.u : p.v;
  const double observed = Axis == 0 ? ox : oy;
  // With f = 2, u = 1, w = 4, an observation of 0.4 and weight 10, the x residual is (0.5 - 0.4) *
  // 10 = 1.
  return (f * numerator / p.w - observed) * weight;
}

template <int Axis, bool HasFocal, bool FixedCamera>
void MetricReprojectionTerm<Axis, HasFocal, FixedCamera>::Gradient(const VecX& x,
                                                                    CSparseVector* row) {
  Load(x);
  MetricProjection p;
  ProjectMetricPoint(trig, translation, point, true, &p);
  const double numerator = Axis == 0 ? p.u : p.v;
  const double inverse_w = 1.0 / p.w;
  const double scale = f * weight;
  // d(numerator / w) for column j of the projection's jacobian.
  auto derivative = [&](int j) {
    return scale * (p.jacobian(Axis, j) * p.w - numerator * p.jacobian(2, j)) * inverse_w *
           inverse_w;
  };
  // The residual is linear in f, so this partial carries the weight but not f, unlike scale.
  if constexpr (HasFocal) row->Add(indices[0], weight * numerator * inverse_w);
  if constexpr (!FixedCamera) {
    for (int j = 0; j < 3; ++j) row->Add(indices[kCameraOffset + j], derivative(j));
    // The other coordinate's translation never changes this residual.
    constexpr int kOwnTranslation = 3 + Axis;
    // Closed forms of derivative(3 + Axis) and derivative(5): the translation columns of the
    // jacobian hold only ones and zeros.
    row->Add(indices[kCameraOffset + kOwnTranslation], scale * inverse_w);
    row->Add(indices[kCameraOffset + 5], -scale * numerator * inverse_w * inverse_w);
  }
  // Jacobian columns 6 to 8 map to the point's slots, which start at 6 without a focal variable
  // and at 7 with one.
  for (int j = 6; j < 9; ++j) row->Add(indices[kPointOffset + j - 6], derivative(j));
}

template class MetricReprojectionTerm<0, false, false>;
template class MetricReprojectionTerm<1, false, false>;
template class MetricReprojectionTerm<0, false, true>;
template class MetricReprojectionTerm<1, false, true>;
template class MetricReprojectionTerm<0, true, false>;
template class MetricReprojectionTerm<1, true, false>;
template class MetricReprojectionTerm<0, true, true>;
template class MetricReprojectionTerm<1, true, true>;

}  // namespace tirn
