// Reprojection residuals of a projective reconstruction: one x and one y term per observation of
// a 3D point under a general 3x4 camera, with the camera free or held fixed.
#pragma once

#include <array>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

namespace tirn {

// One coordinate (Axis 0: x, 1: y) of N / D - o, where N = P_row (X, Y, Z, 1), D = P_2 (X, Y, Z, 1)
// and o is the observed normalised coordinate. No weight. The 15 indices name the camera's left
// 3x3 block row by row (P00 ... P22), then its fourth column (P03, P13, P23), then X, Y, Z.
// A fixed camera receives P once through SetCamera; only its point indices (12 to 14) are read,
// so the other twelve may hold anything. The gradient appends, in index order, every derivative
// that is not identically zero: the x term never names the second row or P13, the y term never
// the first row or P03. Nothing guards D = 0.
template <int Axis, bool FixedCamera>
class ProjectiveReprojectionTerm : public CSparseFunction {
 public:
  static constexpr int kIndexCount = 15;

  void SetObservation(double observed_x, double observed_y) {
    ox = observed_x;
    oy = observed_y;
  }
  void SetIndices(const int* list) {
    for (int k = 0; k < kIndexCount; ++k) indices[k] = list[k];
  }
  // The first three rows of a row-major 4x4 (or any 4x4: the fourth row is ignored).
  void SetCamera(const Mat4& camera)
    requires FixedCamera
  {
    for (int r = 0; r < 3; ++r) {
      for (int c = 0; c < 3; ++c) values[3 * r + c] = camera(r, c);
      values[9 + r] = camera(r, 3);
    }
  }
  // Copies the parameters this term reads from x: all 15, or the point's 3 for a fixed camera.
  void GatherVariables(const VecX& x);

  double Value(const VecX& x) override;
  void Gradient(const VecX& x, CSparseVector* row) override;

  // Camera entries c0 ... c11 in index order, then X, Y, Z.
  std::array<double, kIndexCount> values{};
  double ox = 0.0;
  double oy = 0.0;
  std::array<int, kIndexCount> indices{};
};

extern template class ProjectiveReprojectionTerm<0, false>;
extern template class ProjectiveReprojectionTerm<1, false>;
extern template class ProjectiveReprojectionTerm<0, true>;
extern template class ProjectiveReprojectionTerm<1, true>;

}  // namespace tirn

using Rep_projectiveSparseExpress_X = tirn::ProjectiveReprojectionTerm<0, false>;
using Rep_projectiveSparseExpress_Y = tirn::ProjectiveReprojectionTerm<1, false>;
using RepFixCam_projectiveSparseExpress_X = tirn::ProjectiveReprojectionTerm<0, true>;
using RepFixCam_projectiveSparseExpress_Y = tirn::ProjectiveReprojectionTerm<1, true>;
