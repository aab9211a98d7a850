// Reprojection residuals of a known 3D point for a camera given by its orientation in the world
// and its centre, so that the frames of a camera turning about one position can share a centre.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

namespace tirn {

// One coordinate (Axis 0: x, 1: y) of (f u / w - o) s, where (u, v, w) = Rc^T (P - C) is the
// known point P in the camera, Rc = Rz(bz) Ry(by) Rx(bx) the camera-to-world rotation, C the
// centre and o the observed normalised coordinate. With a fixed focal factor f and a weight s the
// index list names (bx, by, bz, Cx, Cy, Cz); with a variable focal factor it names
// (f, bx, by, bz, Cx, Cy, Cz) and s is 1. Every partial is appended, in index order, also where
// it is 0. Nothing guards a point in the camera's plane (w = 0).
template <int Axis, bool FocalVariable>
class KnownPointTerm : public CSparseFunction {
 public:
  static constexpr int kIndexCount = FocalVariable ? 7 : 6;

  KnownPointTerm() : indices(kIndexCount, 0) {}

  void SetData(double observed_x, double observed_y, double x, double y, double z, double focal,
               double term_weight)
    requires(!FocalVariable)
  {
    SetObservationAndPoint(observed_x, observed_y, x, y, z);
    f = focal;
    weight = term_weight;
  }
  void SetData(double observed_x, double observed_y, double x, double y, double z)
    requires FocalVariable
  {
    SetObservationAndPoint(observed_x, observed_y, x, y, z);
  }
  void SetIndices(const int* list) { indices.assign(list, list + kIndexCount); }

  double Value(const VecX& x) override;
  void Gradient(const VecX& x, CSparseVector* row) override;

  double f = 1.0;
  double angles[3] = {0.0, 0.0, 0.0};
  double centre[3] = {0.0, 0.0, 0.0};
  double point[3] = {0.0, 0.0, 0.0};
  double ox = 0.0;
  double oy = 0.0;
  double weight = 1.0;
  std::vector<int> indices;

 private:
  static constexpr int kAngleOffset = FocalVariable ? 1 : 0;
  void SetObservationAndPoint(double observed_x, double observed_y, double x, double y, double z) {
    ox = observed_x;
    oy = observed_y;
    point[0] = x;
    point[1] = y;
    point[2] = z;
  }
  void Load(const VecX& x);
};

extern template class KnownPointTerm<0, false>;
extern template class KnownPointTerm<1, false>;
extern template class KnownPointTerm<0, true>;
extern template class KnownPointTerm<1, true>;

}  // namespace tirn

// Focal factor fixed, weighted: six indices (three angles, three centre coordinates).
class RepFocalFixRTVar_Known3DExpressX final : public tirn::KnownPointTerm<0, false> {};
class RepFocalFixRTVar_Known3DExpressY final : public tirn::KnownPointTerm<1, false> {};
// Focal factor variable, unweighted: seven indices, the focal factor first.
class RepFRTVar_Known3DExpressX final : public tirn::KnownPointTerm<0, true> {};
class RepFRTVar_Known3DExpressY final : public tirn::KnownPointTerm<1, true> {};
