// Fundamental matrix of two frames: robust estimate from matches and symmetric-epipolar refinement.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/feature_point.h"

// F00 ... F22 with x2^T F x1 = 0 for a first-frame point x1 and its second-frame match x2, both in
// normalised coordinates.
class FundmentalMatrix : public tirn::Mat3 {
 public:
  FundmentalMatrix() : tirn::Mat3(tirn::Mat3::Zero()) {}
  FundmentalMatrix(const FundmentalMatrix&) = default;
  FundmentalMatrix& operator=(const FundmentalMatrix&) = default;
  template <typename Derived>
  FundmentalMatrix(const Eigen::MatrixBase<Derived>& m) : tirn::Mat3(m) {}
  template <typename Derived>
  FundmentalMatrix& operator=(const Eigen::MatrixBase<Derived>& m) {
    tirn::Mat3::operator=(m);
    return *this;
  }
  virtual ~FundmentalMatrix() = default;
};

// RANSAC estimate on the matches' normalised coordinates (distance 2.0, confidence 1.0). With too
// few matches for an estimate (fewer than 8) or when the library finds none, the result is the zero
// matrix, which no caller can mistake for a fundamental matrix.
FundmentalMatrix EstimateFundamentalMatrixFromMatches(
    const std::vector<FeatureCorrespondence>& matches);

// Minimises the symmetric epipolar distance over the matches' normalised coordinates, in place,
// starting from F; the scale of F is not normalised.
void RefineFundamentalMatrix(const std::vector<FeatureCorrespondence>& matches, FundmentalMatrix& F);
