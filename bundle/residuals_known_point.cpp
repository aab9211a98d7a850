// Values and analytic derivatives of the known-point residuals of a fixed-position camera.
#include "bundle/residuals_known_point.h"

#include "estimation/euler_projection.h"
#include "estimation/sparse_matrix.h"

namespace tirn {

// Projects a known 3D point into a camera given by angles and centre, and returns one weighted
// coordinate of the difference from the observation. Value and Gradient each load the current
// parameters before rebuilding the rotation, so they can be called in any order once the indices
// are set.
template <int Axis, bool FocalVariable>
void KnownPointTerm<Axis, FocalVariable>::Load(const VecX& x) {
  // With a fixed focal length, f keeps the value already in the term.
  if constexpr (FocalVariable) f = x[indices[0]];
  for (int k = 0; k < 3; ++k) {
    angles[k] = x[indices[kAngleOffset + k]];
    centre[k] = x[indices[kAngleOffset + 3 + k]];
  }
}

template <int Axis, bool FocalVariable>
double KnownPointTerm<Axis, FocalVariable>::Value(const VecX& x) {
  Load(x);
  EulerRotationDerivatives rotation;
  rotation.Set(angles[0], angles[1], angles[2]);
  const Vec3 d = Vec3(point[0], point[1], point[2]) - Vec3(centre[0], centre[1], centre[2]);
  // The rotation is transposed because it is applied to the offset from the centre to reach camera
  // axes.
  const Vec3 q = rotation.rotation.transpose() * d;
  const double observed = Axis == 0 ? ox : oy;
  return (f * q[Axis] / q.z() - observed) * weight;
}

template <int Axis, bool FocalVariable>
void KnownPointTerm<Axis, FocalVariable>::Gradient(const VecX& x, CSparseVector* row) {
  Load(x);
  EulerRotationDerivatives rotation;
  rotation.Set(angles[0], angles[1], angles[2]);
  const Vec3 d = Vec3(point[0], point[1], point[2]) - Vec3(centre[0], centre[1], centre[2]);
  const Mat3 to_camera = rotation.rotation.transpose();
  const Vec3 q = to_camera * d;
  // Derivatives of the camera point by bx, by, bz, Cx, Cy, Cz, column by column.
  Eigen::Matrix<double, 3, 6> dq;
  // The offset d does not depend on the angles, so only the rotation is differentiated.
  for (int a = 0; a < 3; ++a) dq.col(a) = rotation.first[a].transpose() * d;
  dq.block<3, 3>(0, 3) = -to_camera;
  // Common factor of the quotient rule. With weight 1, f = 100, z = 2, a numerator derivative of 1
  // and no change in depth, the entry is 25 * 2 = 50.
  const double scale = weight * f / (q.z() * q.z());
  if constexpr (FocalVariable) row->Add(indices[0], weight * q[Axis] / q.z());
  for (int j = 0; j < 6; ++j)
    row->Add(indices[kAngleOffset + j], scale * (q.z() * dq(Axis, j) - q[Axis] * dq(2, j)));
}

template class KnownPointTerm<0, false>;
template class KnownPointTerm<1, false>;
template class KnownPointTerm<0, true>;
template class KnownPointTerm<1, true>;

}  // namespace tirn
