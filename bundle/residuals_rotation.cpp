// Reprojection residuals of a camera that turns about a fixed centre.
#include "bundle/residuals_rotation.h"

#include <algorithm>

#include "estimation/euler_projection.h"
#include "estimation/sparse_matrix.h"

namespace tirn {

// Projects the direction (X, Y, 1) through a rotation and compares one coordinate with the
// observation, giving the weighted residual and its derivatives. Value and Gradient each gather
// their variables from x and, for a variable rotation, rebuild rotation_ from the new angles, so
// they can be called in either order. A fixed rotation is built once by SetFixedRotation, which
// has to run before them; until then rotation_ is the identity.
template <int Row, bool VariableRotation, bool FocalFactor>
void RotationDirectionResidual<Row, VariableRotation, FocalFactor>::SetIndices(const int* indices) {
  // Copies all ten slots, so the caller's array must hold ten entries even where some are not
  // read.
  std::copy(indices, indices + kSlots, indices_.begin());
}

template <int Row, bool VariableRotation, bool FocalFactor>
void RotationDirectionResidual<Row, VariableRotation, FocalFactor>::SetFixedRotation(double ax,
                                                                                    double ay,
                                                                                    double az)
  requires(!VariableRotation)
{
  angles_ = {ax, ay, az};
  rotation_ = RotationFromEulerZYX(ax, ay, az);
}

template <int Row, bool VariableRotation, bool FocalFactor>
void RotationDirectionResidual<Row, VariableRotation, FocalFactor>::GatherVariables(const VecX& x) {
  // Without a focal factor focal_ keeps its initial 1, so the formulas below serve both cases.
  if (FocalFactor) focal_ = x[indices_[0]];
  if (VariableRotation) {
    for (int k = 0; k < 3; ++k) angles_[k] = x[indices_[1 + k]];
  }
  X_ = x[indices_[7]];
  Y_ = x[indices_[8]];
}

template <int Row, bool VariableRotation, bool FocalFactor>
double RotationDirectionResidual<Row, VariableRotation, FocalFactor>::Value(const VecX& x) {
  GatherVariables(x);
  if (VariableRotation) rotation_ = RotationFromEulerZYX(angles_[0], angles_[1], angles_[2]);
  const Vec3 d(X_, Y_, 1.0);
  const double n = rotation_.row(Row).dot(d);
  const double denominator = rotation_.row(2).dot(d);
  // With the identity rotation, X = 0.5, focal factor 2, observation 0.9 and weight 100, the x
  // residual is (2 * 0.5 / 1 - 0.9) * 100 = 10.
  return (focal_ * n / denominator - observed_[Row]) * weight_;
}

template <int Row, bool VariableRotation, bool FocalFactor>
void RotationDirectionResidual<Row, VariableRotation, FocalFactor>::Gradient(const VecX& x,
                                                                            CSparseVector* row) {
  GatherVariables(x);
  EulerRotationDerivatives derivatives;
  if (VariableRotation) {
    derivatives.Set(angles_[0], angles_[1], angles_[2]);
    // Taking the rotation from the same object keeps it in step with the derivatives used below.
    rotation_ = derivatives.rotation;
  }
  const Mat3& R = rotation_;
  const Vec3 d(X_, Y_, 1.0);
  const double n = R.row(Row).dot(d);
  const double denominator = R.row(2).dot(d);
  const double d2 = denominator * denominator;
  const double wf = weight_ * focal_;
  // The derivative by the focal factor is the residual's slope in it, so it uses weight_ alone
  // instead of wf.
  if (FocalFactor) row->Add(indices_[0], weight_ * n / denominator);
  if (VariableRotation) {
    for (int k = 0; k < 3; ++k) {
      const Mat3& dR = derivatives.first[k];
      const double dn = dR.row(Row).dot(d);
      const double dd = dR.row(2).dot(d);
      // Quotient rule: an angle moves both the numerator and the denominator, and d itself stays
      // constant.
      row->Add(indices_[1 + k], wf * (dn * denominator - n * dd) / d2);
    }
  }
  // The derivative of n by X is R(Row, 0) and that of the denominator is R(2, 0). The third
  // component of d is the constant 1, so there is no partial for slot 9.
  row->Add(indices_[7], wf * (R(Row, 0) * denominator - n * R(2, 0)) / d2);
  row->Add(indices_[8], wf * (R(Row, 1) * denominator - n * R(2, 1)) / d2);
}

// The member templates are defined in this source file, so a combination missing from this list
// would not link elsewhere.
template class RotationDirectionResidual<0, true, false>;
template class RotationDirectionResidual<1, true, false>;
template class RotationDirectionResidual<0, false, false>;
template class RotationDirectionResidual<1, false, false>;
template class RotationDirectionResidual<0, true, true>;
template class RotationDirectionResidual<1, true, true>;
template class RotationDirectionResidual<0, false, true>;
template class RotationDirectionResidual<1, false, true>;

}  // namespace tirn
