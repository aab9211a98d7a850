// Values and analytic derivatives of the camera-path line residuals.
#include "bundle/residuals_camera_line.h"

#include "estimation/euler_projection.h"
#include "estimation/sparse_matrix.h"

namespace tirn {

// Evaluates one coordinate of the line condition and its derivatives. Value and Gradient both
// start by copying their parameters from the solver's vector into the term, so neither relies on
// an earlier call of the other, but they share that storage and one term must not be evaluated
// from two threads at once. Both then get the camera centres from poses, and Gradient chains the
// centre Jacobians with the factor of each centre in the residual.
PoseCentre CentreOfPose(const double pose[6], bool with_jacobian) {
  EulerRotationDerivatives rotation;
  rotation.Set(pose[0], pose[1], pose[2]);
  const Vec3 t(pose[3], pose[4], pose[5]);
  PoseCentre out;
  out.centre = -rotation.rotation.transpose() * t;
  if (!with_jacobian) return out;
  // Only R depends on the angles, so each column is the centre formula with R replaced by its
  // derivative in that angle.
  for (int a = 0; a < 3; ++a) out.jacobian.col(a) = -rotation.first[a].transpose() * t;
  out.jacobian.block<3, 3>(0, 3) = -rotation.rotation.transpose();
  return out;
}

template <int Axis, bool ThreeCameras>
void CameraLineTerm<Axis, ThreeCameras>::Load(const VecX& x) {
  for (int c = 0; c < kCameraCount; ++c)
    for (int q = 0; q < 6; ++q) cameras[c][q] = x[indices[6 * c + q]];
  // The line parameter follows all pose blocks, at position 12 with two cameras and 18 with three.
  line_parameter = x[indices[kIndexCount - 1]];
}

template <int Axis, bool ThreeCameras>
double CameraLineTerm<Axis, ThreeCameras>::Value(const VecX& x) {
  Load(x);
  const double a = CentreOfPose(cameras[0], false).centre[Axis];
  const double b = CentreOfPose(cameras[1], false).centre[Axis];
  const double s = line_parameter;
  if constexpr (ThreeCameras) {
    const double c = CentreOfPose(cameras[2], false).centre[Axis];
    // With a = 3, b = 1, c = 5 and s = 0.5 this is 2 - 0.5 * 4 = 0, the midpoint of the line.
    return weight * ((a - b) - s * (c - b));
  } else {
    return weight * ((a - anchor[Axis]) - s * (b - anchor[Axis]));
  }
}

template <int Axis, bool ThreeCameras>
void CameraLineTerm<Axis, ThreeCameras>::Gradient(const VecX& x, CSparseVector* row) {
  Load(x);
  const double s = line_parameter;
  PoseCentre centres[kCameraCount];
  for (int c = 0; c < kCameraCount; ++c) centres[c] = CentreOfPose(cameras[c], true);
  // How each camera's centre enters the residual, and the derivative in s.
  double factors[kCameraCount];
  double line_derivative = 0.0;
  factors[0] = weight;
  if constexpr (ThreeCameras) {
    // B's centre occurs in both differences, giving -1 + s. The three factors sum to zero, so
    // shifting all cameras together changes nothing.
    factors[1] = -weight * (1.0 - s);
    factors[2] = -weight * s;
    line_derivative = -weight * (centres[2].centre[Axis] - centres[1].centre[Axis]);
  } else {
    factors[1] = -weight * s;
    line_derivative = -weight * (centres[1].centre[Axis] - anchor[Axis]);
  }

  int columns[kIndexCount];
  double values[kIndexCount];
  int count = 0;
  // Merges by column: if A and B name the same variable with partials 2 and -0.5, one entry of 1.5
  // remains.
  auto append = [&](int column, double value) {
    for (int e = 0; e < count; ++e) {
      if (columns[e] == column) {
        values[e] += value;
        return;
      }
    }
    columns[count] = column;
    values[count] = value;
    ++count;
  };
  for (int c = 0; c < kCameraCount; ++c) {
    // The x coordinate of a centre does not depend on ax.
    for (int q = Axis == 0 ? 1 : 0; q < 6; ++q)
      append(indices[6 * c + q], factors[c] * centres[c].jacobian(Axis, q));
  }
  append(indices[kIndexCount - 1], line_derivative);
  // Emitted only now, because a later position may still add to an earlier entry.
  for (int e = 0; e < count; ++e) row->Add(columns[e], values[e]);
}

// The member templates are defined here and declared extern in the header, so another combination
// needs a line in both places.
template class CameraLineTerm<0, false>;
template class CameraLineTerm<1, false>;
template class CameraLineTerm<2, false>;
template class CameraLineTerm<0, true>;
template class CameraLineTerm<1, true>;
template class CameraLineTerm<2, true>;

}  // namespace tirn
