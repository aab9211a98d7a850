// Reprojection error of a known point under a Z-Y-X Euler rotation, a translation and a focal
// multiplier, with its exact first and second derivatives.
#include "estimation/euler_projection.h"

#include <cmath>

namespace tirn {
namespace {

// An elementary rotation about one axis and its first two derivatives in the angle.
struct ElementaryRotation {
  Mat3 r, d1, d2;
};

ElementaryRotation AboutX(double a) {
  const double c = std::cos(a), s = std::sin(a);
  ElementaryRotation e;
  e.r << 1, 0, 0, 0, c, -s, 0, s, c;
  e.d1 << 0, 0, 0, 0, -s, -c, 0, c, -s;
  e.d2 << 0, 0, 0, 0, -c, s, 0, -s, -c;
  return e;
}

ElementaryRotation AboutY(double a) {
  const double c = std::cos(a), s = std::sin(a);
  ElementaryRotation e;
  e.r << c, 0, s, 0, 1, 0, -s, 0, c;
  e.d1 << -s, 0, c, 0, 0, 0, -c, 0, -s;
  e.d2 << -c, 0, -s, 0, 0, 0, s, 0, -c;
  return e;
}

ElementaryRotation AboutZ(double a) {
  const double c = std::cos(a), s = std::sin(a);
  ElementaryRotation e;
  e.r << c, -s, 0, s, c, 0, 0, 0, 1;
  e.d1 << -s, -c, 0, c, -s, 0, 0, 0, 0;
  e.d2 << -c, s, 0, -s, -c, 0, 0, 0, 0;
  return e;
}

bool IsAngle(ProjectionParameter p) {
  return p == ProjectionParameter::kAngleX || p == ProjectionParameter::kAngleY ||
         p == ProjectionParameter::kAngleZ;
}

int AngleIndex(ProjectionParameter p) {
  return static_cast<int>(p) - static_cast<int>(ProjectionParameter::kAngleX);
}

int TranslationIndex(ProjectionParameter p) {
  return static_cast<int>(p) - static_cast<int>(ProjectionParameter::kTranslationX);
}

}  // namespace

void EulerRotationDerivatives::Set(double ax, double ay, double az) {
  const ElementaryRotation x = AboutX(ax), y = AboutY(ay), z = AboutZ(az);
  // Same composition order as RotationFromEulerZYX, so the rotation agrees with it bit for bit.
  rotation = z.r * (y.r * x.r);
  first[0] = z.r * (y.r * x.d1);
  first[1] = z.r * (y.d1 * x.r);
  first[2] = z.d1 * (y.r * x.r);
  second[0] = z.r * (y.r * x.d2);
  second[1] = z.r * (y.d1 * x.d1);
  second[2] = z.d1 * (y.r * x.d1);
  second[3] = z.r * (y.d2 * x.r);
  second[4] = z.d1 * (y.d1 * x.r);
  second[5] = z.d2 * (y.r * x.r);
}

void EulerProjection::Set(double focal, double ax, double ay, double az,
                          const Vec3& translation) {
  focal_ = focal;
  rotation_.Set(ax, ay, az);
  translation_ = translation;
}

Vec2 EulerProjection::Residual(const Vec3& point, double x, double y) const {
  const Vec3 n = rotation_.rotation * point + translation_;
  return {focal_ * n[0] / n[2] - x, focal_ * n[1] / n[2] - y};
}

double EulerProjection::Accumulate(const Vec3& point, double x, double y,
                                   const ProjectionParameter* parameters, int count,
                                   VecX* gradient, MatX* hessian) const {
  const Vec3 n = rotation_.rotation * point + translation_;
  const double u = n[0] / n[2], v = n[1] / n[2];
  const double rx = focal_ * u - x, ry = focal_ * v - y;

  // dN and the derivatives of the normalised projection (u, v) per listed parameter; the focal
  // multiplier does not move N.
  std::array<Vec3, kMaxParameters> dn;
  std::array<double, kMaxParameters> du{}, dv{}, drx{}, dry{};
  for (int j = 0; j < count; ++j) {
    const ProjectionParameter p = parameters[j];
    if (p == ProjectionParameter::kFocal) {
      dn[j].setZero();
      drx[j] = u;
      dry[j] = v;
      continue;
    }
    if (IsAngle(p)) {
      dn[j] = rotation_.first[AngleIndex(p)] * point;
    } else {
      dn[j] = Vec3::Unit(TranslationIndex(p));
    }
    du[j] = (dn[j][0] - u * dn[j][2]) / n[2];
    dv[j] = (dn[j][1] - v * dn[j][2]) / n[2];
    drx[j] = focal_ * du[j];
    dry[j] = focal_ * dv[j];
  }
  if (gradient != nullptr) {
    for (int j = 0; j < count; ++j) (*gradient)[j] += 2.0 * (rx * drx[j] + ry * dry[j]);
  }
  if (hessian != nullptr) {
    for (int j = 0; j < count; ++j) {
      const ProjectionParameter pj = parameters[j];
      for (int k = j; k < count; ++k) {
        const ProjectionParameter pk = parameters[k];
        // Second derivatives of the residual pair.
        double ddrx = 0.0, ddry = 0.0;
        if (pj == ProjectionParameter::kFocal || pk == ProjectionParameter::kFocal) {
          if (pj != pk) {
            const int other = pj == ProjectionParameter::kFocal ? k : j;
            ddrx = du[other];
            ddry = dv[other];
          }
        } else {
          // d2u = (d2Nx - u d2Nz - du_j dNz_k - du_k dNz_j) / Nz; only two angles give d2N.
          Vec3 ddn = Vec3::Zero();
          if (IsAngle(pj) && IsAngle(pk)) ddn = rotation_.Second(AngleIndex(pj), AngleIndex(pk)) * point;
          const double ddu = (ddn[0] - u * ddn[2] - du[j] * dn[k][2] - du[k] * dn[j][2]) / n[2];
          const double ddv = (ddn[1] - v * ddn[2] - dv[j] * dn[k][2] - dv[k] * dn[j][2]) / n[2];
          ddrx = focal_ * ddu;
          ddry = focal_ * ddv;
        }
        (*hessian)(j, k) += 2.0 * (drx[j] * drx[k] + dry[j] * dry[k] + rx * ddrx + ry * ddry);
      }
    }
  }
  return rx * rx + ry * ry;
}

}  // namespace tirn
