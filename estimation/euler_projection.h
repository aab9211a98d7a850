// Reprojection error of a known point under a Z-Y-X Euler rotation, a translation and a focal
// multiplier, with its exact first and second derivatives.
#pragma once

#include <array>

#include "base/math_types.h"

namespace tirn {

// R = Rz(az) Ry(ay) Rx(ax) and its partial derivatives in the three angles (index 0 = ax,
// 1 = ay, 2 = az).
struct EulerRotationDerivatives {
  void Set(double ax, double ay, double az);
  const Mat3& Second(int i, int j) const { return second[kSecondSlot[i][j]]; }

  Mat3 rotation = Mat3::Identity();
  std::array<Mat3, 3> first{};
  // d2R / da_i da_j for (0,0), (0,1), (0,2), (1,1), (1,2), (2,2).
  std::array<Mat3, 6> second{};

 private:
  static constexpr int kSecondSlot[3][3] = {{0, 1, 2}, {1, 3, 4}, {2, 4, 5}};
};

// The unknowns a projection term can be differentiated in.
enum class ProjectionParameter : int {
  kFocal,  // multiplier f of the normalised projection
  kAngleX,
  kAngleY,
  kAngleZ,
  kTranslationX,
  kTranslationY,
  kTranslationZ,
};

// One observed point (x, y) of a known point P: with N = R P + t the residual pair is
// (f Nx / Nz - x, f Ny / Nz - y), and the error is its squared length. Nothing guards Nz = 0.
class EulerProjection {
 public:
  static constexpr int kMaxParameters = 7;

  void Set(double focal, double ax, double ay, double az, const Vec3& translation);
  const Mat3& rotation() const { return rotation_.rotation; }

  // The residual pair of one observation.
  Vec2 Residual(const Vec3& point, double x, double y) const;
  double SquaredError(const Vec3& point, double x, double y) const {
    return Residual(point, x, y).squaredNorm();
  }

  // Adds the observation's squared error to the derivatives in the listed parameters: entry j of
  // `gradient` and the upper triangle (j <= k) of the leading block of `hessian`, which the
  // caller mirrors. Either output may be null. The Hessian is the exact one, residual times
  // second derivative of the projection included. Returns the squared error.
  double Accumulate(const Vec3& point, double x, double y, const ProjectionParameter* parameters,
                    int count, VecX* gradient, MatX* hessian) const;

 private:
  double focal_ = 1.0;
  EulerRotationDerivatives rotation_;
  Vec3 translation_ = Vec3::Zero();
};

}  // namespace tirn
