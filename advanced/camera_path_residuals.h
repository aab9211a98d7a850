// Residuals of the camera-path smoothing: each frame's rotation angles, focal length and centre
// kept near their solved values, and the second differences over three consecutive frames.
#pragma once

#include <cstdint>
#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

namespace tirn {

// An Euler data term: component kComponent (0 x, 1 y, 2 z) of a frame's angle triple minus its
// observed value. The weight above applies when the difference exceeds the threshold, so a term
// can be made robust; the smoothing sets both weights equal.
template <int kComponent>
class EulerDataTerm : public CSparseFunction {
 public:
  EulerDataTerm() : indices{0, 1, 2} {}
  // indices: the x, y and z angles of the frame in the parameter vector.
  void Set(const std::vector<int32_t>& angle_indices, const Vec3& observed_angles, double threshold,
           double below, double above);
  double Value(const VecX& x) override;
  void Gradient(const VecX& x, CSparseVector* row) override;

  Vec3 current = Vec3::Zero();
  Vec3 observed = Vec3::Zero();
  double weight_below = 1.0;
  double weight_above = 1.0;
  double threshold = 0.0;
  std::vector<int32_t> indices;

 private:
  double Difference(const VecX& x);
  double WeightFor(double difference) const;
};

// An Euler smoothness term: the second difference a(t) + a(t + 2) - 2 a(t + 1) of component
// kComponent over the angle triples of three consecutive frames (nine parameters).
template <int kComponent>
class EulerSecondDifferenceTerm : public CSparseFunction {
 public:
  EulerSecondDifferenceTerm() : indices{0, 1, 2, 3, 4, 5, 6, 7, 8} {}
  void Set(const std::vector<int32_t>& nine_indices, double threshold, double below, double above);
  double Value(const VecX& x) override;
  void Gradient(const VecX& x, CSparseVector* row) override;

  double current[9] = {};
  double weight_below = 1.0;
  double weight_above = 1.0;
  double threshold = 0.0;
  std::vector<int32_t> indices;

 private:
  double SecondDifference(const VecX& x);
  double WeightFor(double difference) const;
};

// (v - observed) * weight for one scalar parameter v.
class ScalarDataTerm : public CSparseFunction {
 public:
  ScalarDataTerm() : indices{0} {}
  void Set(int32_t index, double observed_value, double term_weight);
  double Value(const VecX& x) override;
  void Gradient(const VecX& x, CSparseVector* row) override;

  double current = 0.0;
  double observed = 0.0;
  double weight = 1.0;
  std::vector<int32_t> indices;
};

// (v0 + v2 - 2 v1) * weight over three scalar parameters.
class ScalarSecondDifferenceTerm : public CSparseFunction {
 public:
  ScalarSecondDifferenceTerm() : indices{0, 0, 0} {}
  void Set(int32_t i0, int32_t i1, int32_t i2, double term_weight);
  double Value(const VecX& x) override;
  void Gradient(const VecX& x, CSparseVector* row) override;

  double current[3] = {};
  double weight = 1.0;
  std::vector<int32_t> indices;
};

extern template class EulerDataTerm<0>;
extern template class EulerDataTerm<1>;
extern template class EulerDataTerm<2>;
extern template class EulerSecondDifferenceTerm<0>;
extern template class EulerSecondDifferenceTerm<1>;
extern template class EulerSecondDifferenceTerm<2>;

}  // namespace tirn

// The named terms of the three smoothing passes. Rotation: angles in radians.
class ZRCons_EulerSparseExpress_X : public tirn::EulerDataTerm<0> {};
class ZRCons_EulerSparseExpress_Y : public tirn::EulerDataTerm<1> {};
class ZRCons_EulerSparseExpress_Z : public tirn::EulerDataTerm<2> {};
class ZRSmoothLaplace_EulerSparseExpress_X : public tirn::EulerSecondDifferenceTerm<0> {};
class ZRSmoothLaplace_EulerSparseExpress_Y : public tirn::EulerSecondDifferenceTerm<1> {};
class ZRSmoothLaplace_EulerSparseExpress_Z : public tirn::EulerSecondDifferenceTerm<2> {};
// Focal length: the weights are divided by the focal length, so they act on relative changes.
class ZFocalLengthSimiliarExpress : public tirn::ScalarDataTerm {};
class ZFocalLengthLaplaceSmoothExpress : public tirn::ScalarSecondDifferenceTerm {};
// Camera centre components, in scene units.
class ZVectorSimiliarExpress : public tirn::ScalarDataTerm {};
class ZVectorSmoothLaplaceExpress : public tirn::ScalarSecondDifferenceTerm {};
