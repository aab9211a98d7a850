// 3x4 projective camera: linear resection (P23 fixed to 1) and refinement on the reprojection error.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/ransac.h"

// The camera P is the top three rows of a 4x4 (entries Prc); the estimators write the bottom row as
// (0, 0, 0, 1).
class ProjectiveMatirx : public tirn::Mat4 {
 public:
  ProjectiveMatirx() : tirn::Mat4(tirn::Mat4::Zero()) {}
  ProjectiveMatirx(const ProjectiveMatirx&) = default;
  ProjectiveMatirx& operator=(const ProjectiveMatirx&) = default;
  template <typename Derived>
  ProjectiveMatirx(const Eigen::MatrixBase<Derived>& m) : tirn::Mat4(m) {}
  template <typename Derived>
  ProjectiveMatirx& operator=(const Eigen::MatrixBase<Derived>& m) {
    tirn::Mat4::operator=(m);
    return *this;
  }
  virtual ~ProjectiveMatirx() = default;

  // Homogeneous image point of (X, Y, Z, 1), not divided.
  tirn::Vec3 Project(double X, double Y, double Z) const;
};

// Linear estimate from six or more correspondences in general position.
ProjectiveMatirx EstimateProjectionFromCorrespondences(
    const std::vector<ProjectionCorrespondence*>& correspondences);

// Refinement of all twelve entries on the geometric error, in place. The result is scaled so that
// the absolute values of its twelve top entries sum to 10; the bottom row is (0, 0, 0, 1).
void RefineProjectionFromCorrespondences(
    const std::vector<ProjectionCorrespondence*>& correspondences, ProjectiveMatirx& P);
