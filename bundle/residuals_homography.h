// Reprojection residuals of a homography camera: a point (u, v, 1) of the reference plane mapped
// into a frame by the frame's homography, against the observed pixel position.
#pragma once

#include <array>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

namespace tirn {

// One coordinate (Axis 0: x, 1: y) of one observation. With the homography's first eight
// entries h0..h7 (row by row, h8 taken as 1): N = h[3 Axis] u + h[3 Axis + 1] v + h[3 Axis + 2],
// D = h6 u + h7 v + 1 and r = N / D - observed, unweighted, in the units of the observation.
// Parameter slots of the index list: 0..7 the homography entries, 8 u, 9 v. A fixed-camera
// residual takes its homography once through SetCamera and reads only slots 8 and 9. Nothing
// guards D = 0.
template <int Axis, bool FixedCamera>
class HomographyPointResidual : public CSparseFunction {
 public:
  static constexpr int kSlots = 10;

  void SetObservation(double x, double y) { observed_ = {x, y}; }
  void SetIndices(const int* indices);
  // Copies the first eight entries of the homography; its ninth entry is ignored.
  void SetCamera(const Mat3& homography)
    requires FixedCamera;
  // Copies the entries the residual reads from the parameter vector into the cache.
  void GatherVariables(const VecX& x);
  double Value(const VecX& x) override;
  // Variable camera: the pairs of slots 3 Axis .. 3 Axis + 2, 6, 7, 8, 9 in slot order (the other
  // row's entries have no derivative); fixed camera: slots 8 and 9 only.
  void Gradient(const VecX& x, CSparseVector* row) override;

 private:
  std::array<double, kSlots> values_{};
  std::array<double, 2> observed_{};
  std::array<int, kSlots> indices_{};
};

extern template class HomographyPointResidual<0, false>;
extern template class HomographyPointResidual<1, false>;
extern template class HomographyPointResidual<0, true>;
extern template class HomographyPointResidual<1, true>;

}  // namespace tirn

class RepHomo_SparseExpress_X : public tirn::HomographyPointResidual<0, false> {};
class RepHomo_SparseExpress_Y : public tirn::HomographyPointResidual<1, false> {};
class RepHomoFixCam_SparseExpress_X : public tirn::HomographyPointResidual<0, true> {};
class RepHomoFixCam_SparseExpress_Y : public tirn::HomographyPointResidual<1, true> {};
