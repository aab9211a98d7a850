// Reprojection residuals of a camera that turns about a fixed centre: a viewing direction
// (X, Y, 1) seen through a Z-Y-X Euler rotation and, where the focal length is free, a focal
// factor, against the observed normalised coordinates.
#pragma once

#include <array>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

namespace tirn {

// One coordinate (Row 0: x, 1: y) of one observation. With R = Rz(az) Ry(ay) Rx(ax), d = (X, Y, 1),
// N = R.row(Row) d and D = R.row(2) d: r = (f N / D - observed) w, f = 1 without a focal factor.
// The drivers pass the observing frame's effective focal length as w, so r is in pixels.
// Index slots, the same in every class: 0 focal factor, 1..3 ax, ay, az, 4..6 translation and 9
// point Z (never read), 7 X, 8 Y. A fixed-rotation residual builds R once in SetFixedRotation
// and reads only the focal factor (when it has one) and the point. Nothing guards D = 0, and a
// direction behind the camera (D < 0) projects like its opposite.
template <int Row, bool VariableRotation, bool FocalFactor>
class RotationDirectionResidual : public CSparseFunction {
 public:
  static constexpr int kSlots = 10;

  void SetObservation(double x, double y, double weight) {
    observed_ = {x, y};
    weight_ = weight;
  }
  void SetIndices(const int* indices);
  void SetFixedRotation(double ax, double ay, double az)
    requires(!VariableRotation);
  // Copies the variables of the class's slots from the parameter vector.
  void GatherVariables(const VecX& x);
  double Value(const VecX& x) override;
  // Appends the exact derivatives in slot order: 0 (focal factor), 1, 2, 3 (angles), 7, 8.
  void Gradient(const VecX& x, CSparseVector* row) override;

 private:
  double focal_ = 1.0;
  std::array<double, 3> angles_{};
  Mat3 rotation_ = Mat3::Identity();
  double X_ = 0.0, Y_ = 0.0;
  double weight_ = 1.0;
  std::array<double, 2> observed_{};
  std::array<int, kSlots> indices_{};
};

extern template class RotationDirectionResidual<0, true, false>;
extern template class RotationDirectionResidual<1, true, false>;
extern template class RotationDirectionResidual<0, false, false>;
extern template class RotationDirectionResidual<1, false, false>;
extern template class RotationDirectionResidual<0, true, true>;
extern template class RotationDirectionResidual<1, true, true>;
extern template class RotationDirectionResidual<0, false, true>;
extern template class RotationDirectionResidual<1, false, true>;

}  // namespace tirn

// Variable rotation, focal length known.
class RepRotFKnown_SparseExpress_X : public tirn::RotationDirectionResidual<0, true, false> {};
class RepRotFKnown_SparseExpress_Y : public tirn::RotationDirectionResidual<1, true, false> {};
// Fixed rotation, focal length known.
class RepRotFKnownFixR_SparseExpress_X : public tirn::RotationDirectionResidual<0, false, false> {};
class RepRotFKnownFixR_SparseExpress_Y : public tirn::RotationDirectionResidual<1, false, false> {};
// Variable rotation and focal factor.
class RepRotFV_SparseExpress_X : public tirn::RotationDirectionResidual<0, true, true> {};
class RepRotFV_SparseExpress_Y : public tirn::RotationDirectionResidual<1, true, true> {};
// Fixed rotation, variable focal factor.
class RepRotFVFixR_SparseExpress_X : public tirn::RotationDirectionResidual<0, false, true> {};
class RepRotFVFixR_SparseExpress_Y : public tirn::RotationDirectionResidual<1, false, true> {};
// A frame's whole camera held: the same residual as the fixed-rotation, known-focal pair.
class RepRotFixCam_SparseExpress_X : public tirn::RotationDirectionResidual<0, false, false> {};
class RepRotFixCam_SparseExpress_Y : public tirn::RotationDirectionResidual<1, false, false> {};
