// The cost of a two-view relative pose: symmetric epipolar distances of matched features.
#pragma once

#include <array>
#include <cstdint>
#include <vector>

#include "base/math_types.h"
#include "estimation/feature_point.h"
#include "estimation/residual_interfaces.h"

// A whole cost for ZOptimizerLM over x = (ax, ay, az, tx, ty, tz): R = Rz(az) Ry(ay) Rx(ax) and t
// map first-camera coordinates into second-camera coordinates, E = [t]x R. For every pair, with
// p1 = (x1', y1', 1) and p2 = (x2', y2', 1) the features' normalised coordinates, r = p2^T E p1,
// l2 = E p1 and l1 = E^T p2, the term r^2 (1 / (l2x^2 + l2y^2) + 1 / (l1x^2 + l1y^2)) is the sum of
// the squared distances of each point from the epipolar line of the other; the cost is their
// plain sum. It does not change when t is scaled, so t is fixed only up to its length. Gradient
// and Hessian are exact (the Hessian keeps the terms that carry r, it is not 2 J^T J). At t = 0
// every line vanishes and the value is not a number, which the optimizer treats as a worse cost.
// The features belong to the frames, which must keep their arrays unchanged while the cost lives.
class ZRTSolution_EpipolarExpress : public ZAnyScaleFunction {
 public:
  ZRTSolution_EpipolarExpress();

  void AddPair(const FeaturePoint* first, const FeaturePoint* second);
  int32_t PairCount() const { return static_cast<int32_t>(first_.size()); }

  double Value(const tirn::VecX& x) override;
  // Resized to 6 when its length differs.
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  // The caller's matrix is at least 6 x 6; its leading 6 x 6 block is overwritten.
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

 private:
  // Copies the unknowns named by the index list and forms E with its first and second
  // derivatives in them.
  void SetVariables(const tirn::VecX& x);

  std::array<double, 6> parameters_{};
  std::vector<int32_t> indices_;
  tirn::Mat3 E_ = tirn::Mat3::Zero();
  std::array<tirn::Mat3, 6> dE_{};
  // d2E / dx_i dx_j for i <= j, row by row: (0,0), (0,1) ... (0,5), (1,1) ... (5,5).
  std::array<tirn::Mat3, 21> d2E_{};
  std::vector<const FeaturePoint*> first_;
  std::vector<const FeaturePoint*> second_;
};
