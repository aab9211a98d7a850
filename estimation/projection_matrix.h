// 3x4 projective camera: linear resection (P23 fixed to 1) and refinement on the reprojection error.
#pragma once

#include <array>
#include <cstddef>
#include <vector>

#include "base/math_types.h"
#include "estimation/ransac.h"
#include "estimation/residuals_projection.h"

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

// The same estimate from `count` observations in an array.
ProjectiveMatirx EstimateProjectionFromObservations(const tirn::ResectionObservation* observations,
                                                    size_t count);

// Observations gathered for one estimate: a RANSAC sample's few stay on the stack, since a run
// fits hundreds of samples; longer lists go to the heap.
class ResectionObservationBuffer {
 public:
  explicit ResectionObservationBuffer(size_t count) : count_(count) {
    if (count > small_.size()) {
      large_.resize(count);
      data_ = large_.data();
    }
  }
  tirn::ResectionObservation& operator[](size_t i) { return data_[i]; }
  ProjectiveMatirx Estimate() const { return EstimateProjectionFromObservations(data_, count_); }

 private:
  std::array<tirn::ResectionObservation, 8> small_;
  std::vector<tirn::ResectionObservation> large_;
  tirn::ResectionObservation* data_ = small_.data();
  size_t count_;
};

// Refinement of all twelve entries on the geometric error, in place. The result is scaled so that
// the absolute values of its twelve top entries sum to 10; the bottom row is (0, 0, 0, 1).
void RefineProjectionFromCorrespondences(
    const std::vector<ProjectionCorrespondence*>& correspondences, ProjectiveMatirx& P);
