// Cost terms of the focal smoothing pass over a range of frames: each frame's reprojection cost
// against fixed 3D points, and first- and second-difference priors tying neighbouring unknowns.
#pragma once

#include <algorithm>
#include <array>
#include <vector>

#include "base/math_types.h"
#include "estimation/ransac.h"
#include "estimation/residual_interfaces.h"
#include "pose/focal_pose_terms.h"

// The reprojection sum of one frame over copied records (x, y: coordinates normalised with the
// stored K; X, Y, Z: the point), with the frame's s, ax, ay, az, tx, ty, tz read from the global
// vector at its seven indices. Exact first and second derivatives.
class ZFRT_Known3D_SparseExpress : public ZSparseAnyScaleFunction {
 public:
  void SetIndices(const int indices[7]) { std::copy(indices, indices + 7, indices_.begin()); }
  void AddObservation(const ProjectionCorrespondence& observation) {
    observations_.push_back(observation);
  }
  void GatherVariables(const tirn::VecX& x) {
    projection_ = tirn::FocalPoseProjection(x, indices_.data());
  }

  double Value(const tirn::VecX& x) override;
  // Adds the derivatives at the term's indices; `g` is not cleared.
  void Gradient(const tirn::VecX& x, tirn::VecX& g) override;
  // The term's own 7 x 7 Hessian in its unknown order; `h` is resized to 7 x 7.
  void Hessian(const tirn::VecX& x, tirn::MatX& h) override;
  // Adds every non-zero entry of the 7 x 7 Hessian at its index pair (both triangles).
  void AddSparseHessian(const tirn::VecX& x, CSparseMatrix& hessian) override;

  int ObservationCount() const { return static_cast<int>(observations_.size()); }

 private:
  std::array<int, 7> indices_{0, 1, 2, 3, 4, 5, 6};
  tirn::EulerProjection projection_;
  std::vector<ProjectionCorrespondence> observations_;
};

// w (a - b)^2 on the unknowns at two indices.
class ZVarSimilarExpress : public ZSparseAnyScaleFunction {
 public:
  void SetIndices(const int indices[2]) { std::copy(indices, indices + 2, indices_.begin()); }

  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, tirn::VecX& g) override;
  void Hessian(const tirn::VecX& x, tirn::MatX& h) override {}
  // All four entries, zero or not.
  void AddSparseHessian(const tirn::VecX& x, CSparseMatrix& hessian) override;

  double weight = 1.0;

 private:
  std::array<int, 2> indices_{0, 0};
};

// w (2 b - a - c)^2 on the unknowns at three indices: the second difference of a, b, c.
class ZVarC1SmoothExpress : public ZSparseAnyScaleFunction {
 public:
  void SetIndices(const int indices[3]) { std::copy(indices, indices + 3, indices_.begin()); }

  double Value(const tirn::VecX& x) override;
  void Gradient(const tirn::VecX& x, tirn::VecX& g) override;
  void Hessian(const tirn::VecX& x, tirn::MatX& h) override {}
  // Every non-zero entry of w [[2, -4, 2], [-4, 8, -4], [2, -4, 2]].
  void AddSparseHessian(const tirn::VecX& x, CSparseMatrix& hessian) override;

  double weight = 1.0;

 private:
  std::array<int, 3> indices_{0, 0, 0};
};
