// Plane-to-plane homography: linear and nonlinear estimators, transfer error and the match filter.
#pragma once

#include <vector>

#include "base/math_types.h"
#include "estimation/feature_point.h"

// One point seen in two images: source (x, y) and target (x2, y2).
struct PointPair {
  double x = 0, y = 0;
  double x2 = 0, y2 = 0;
};

// A target pixel (x, y) and the homogeneous source point (X, Y, W) that maps onto it.
struct HomogeneousPointPair {
  double x = 0, y = 0;
  double X = 0, Y = 0, W = 1;
};

// A 3x3 homography h0 ... h8 (row-major meaning): a source (x, y, w) maps to H (x, y, w)^T.
// Every estimator and refinement leaves h8 = 1.
class HomoTransform : public tirn::Mat3 {
 public:
  HomoTransform() : tirn::Mat3(tirn::Mat3::Zero()) {}
  HomoTransform(const HomoTransform&) = default;
  HomoTransform& operator=(const HomoTransform&) = default;
  template <typename Derived>
  HomoTransform(const Eigen::MatrixBase<Derived>& m) : tirn::Mat3(m) {}
  template <typename Derived>
  HomoTransform& operator=(const Eigen::MatrixBase<Derived>& m) {
    tirn::Mat3::operator=(m);
    return *this;
  }
  virtual ~HomoTransform() = default;

  // Root mean square transfer distance, in pixels, of first features onto second features.
  double TransferRMS(const std::vector<FeatureCorrespondence>& matches) const;

  // Keeps, in order, the pairs whose transfer distance d is below 3.5 s, where s is the square
  // root of the median distance; returns s. Pairs that H maps exactly (d = 0) are always kept.
  double RemoveOutlierMatches(std::vector<FeatureCorrespondence>& matches) const;
};

// Linear estimates (h8 = 1) from at least four correspondences in general position.
// From matches: first feature's pixel position -> second feature's.
HomoTransform EstimateHomographyFromMatches(const std::vector<FeatureCorrespondence>& matches);
// From point pairs: (x, y) -> (x2, y2); *final_cost, when asked, receives the sum of the squared
// linear residuals at the result.
HomoTransform EstimateHomographyFromPointPairs(const std::vector<PointPair>& pairs,
                                               double* final_cost = nullptr);

// Nonlinear refinement of the transfer error, in place, starting from H normalised to h8 = 1.
// Point pairs also print the root mean cost of the identity first.
void RefineHomographyFromPointPairs(const std::vector<PointPair>& pairs, HomoTransform& H);
void RefineHomographyFromHomogeneousPairs(const std::vector<HomogeneousPointPair>& pairs,
                                          HomoTransform& H);

namespace tirn {

// Euclidean distance between (x2, y2) and (x, y) mapped by H and divided by the third coordinate.
double TransferDistance(const Mat3& H, double x, double y, double x2, double y2);

}  // namespace tirn
