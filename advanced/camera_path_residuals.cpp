// Residuals of the camera-path smoothing.
#include "advanced/camera_path_residuals.h"

#include <cmath>

#include "estimation/sparse_matrix.h"

namespace tirn {
namespace {

// The weight above applies to a residual whose size exceeds the threshold.
double WeightForSize(double residual, double threshold, double below, double above) {
  // The comparison is strict and ignores the sign: with a threshold of 100, residuals of 100 and
  // -100 both take the lower weight, and -100.5 takes the upper one.
  return std::fabs(residual) > threshold ? above : below;
}

}  // namespace

template <int kComponent>
void EulerDataTerm<kComponent>::Set(const std::vector<int32_t>& angle_indices,
                                    const Vec3& observed_angles, double new_threshold,
                                    double below, double above) {
  indices = angle_indices;
  observed = observed_angles;
  threshold = new_threshold;
  weight_below = below;
  weight_above = above;
}

template <int kComponent>
double EulerDataTerm<kComponent>::Difference(const VecX& x) {
  // Copies the whole angle triple although only one component enters the result, so current holds
  // the angles of the latest evaluation, whether Value or Gradient asked for it.
  for (int i = 0; i < 3; ++i) current[i] = x[indices[i]];
  return current[kComponent] - observed[kComponent];
}

template <int kComponent>
double EulerDataTerm<kComponent>::WeightFor(double difference) const {
  return WeightForSize(difference, threshold, weight_below, weight_above);
}

template <int kComponent>
double EulerDataTerm<kComponent>::Value(const VecX& x) {
  const double d = Difference(x);
  // The weight scales the residual itself, so in a sum of squares it counts squared: d = 0.2 with
  // weight 3 gives 0.6, which adds 0.36, nine times 0.04.
  return d * WeightFor(d);
}

template <int kComponent>
void EulerDataTerm<kComponent>::Gradient(const VecX& x, CSparseVector* row) {
  // The derivative of w * d by its own angle is w, with w held constant on either side of the
  // threshold. The other two angles do not affect this residual and get no entry.
  row->Add(indices[kComponent], WeightFor(Difference(x)));
}

template <int kComponent>
void EulerSecondDifferenceTerm<kComponent>::Set(const std::vector<int32_t>& nine_indices,
                                                double new_threshold, double below, double above) {
  indices = nine_indices;
  threshold = new_threshold;
  weight_below = below;
  weight_above = above;
}

template <int kComponent>
double EulerSecondDifferenceTerm<kComponent>::SecondDifference(const VecX& x) {
  for (int i = 0; i < 9; ++i) current[i] = x[indices[i]];
  // Entries 0-2 belong to the first frame, 3-5 to the middle one and 6-8 to the last. For
  // component 1, angles 0.1, 0.2, 0.3 give 0, while 0.1, 0.4, 0.3 give -0.4.
  return current[6 + kComponent] + current[kComponent] - 2.0 * current[3 + kComponent];
}

template <int kComponent>
double EulerSecondDifferenceTerm<kComponent>::WeightFor(double difference) const {
  return WeightForSize(difference, threshold, weight_below, weight_above);
}

template <int kComponent>
double EulerSecondDifferenceTerm<kComponent>::Value(const VecX& x) {
  const double s = SecondDifference(x);
  return s * WeightFor(s);
}

template <int kComponent>
void EulerSecondDifferenceTerm<kComponent>::Gradient(const VecX& x, CSparseVector* row) {
  const double w = WeightFor(SecondDifference(x));
  // The factors 1, -2, 1 sum to zero, so shifting all three angles equally, or turning at a steady
  // rate, costs nothing.
  row->Add(indices[kComponent], w);
  row->Add(indices[3 + kComponent], -2.0 * w);
  row->Add(indices[6 + kComponent], w);
}

// The member bodies are defined in this source file and the header declares these instantiations
// extern, so other sources link against the ones made here.
template class EulerDataTerm<0>;
template class EulerDataTerm<1>;
template class EulerDataTerm<2>;
template class EulerSecondDifferenceTerm<0>;
template class EulerSecondDifferenceTerm<1>;
template class EulerSecondDifferenceTerm<2>;

void ScalarDataTerm::Set(int32_t index, double observed_value, double term_weight) {
  indices = {index};
  observed = observed_value;
  weight = term_weight;
}

double ScalarDataTerm::Value(const VecX& x) {
  current = x[indices[0]];
  return (current - observed) * weight;
}

void ScalarDataTerm::Gradient(const VecX& x, CSparseVector* row) {
  current = x[indices[0]];
  // The slope does not depend on x; reading x above only refreshes current.
  row->Add(indices[0], weight);
}

void ScalarSecondDifferenceTerm::Set(int32_t i0, int32_t i1, int32_t i2, double term_weight) {
  indices = {i0, i1, i2};
  weight = term_weight;
}

double ScalarSecondDifferenceTerm::Value(const VecX& x) {
  for (int i = 0; i < 3; ++i) current[i] = x[indices[i]];
  return (current[2] + current[0] - 2.0 * current[1]) * weight;
}

void ScalarSecondDifferenceTerm::Gradient(const VecX& x, CSparseVector* row) {
  for (int i = 0; i < 3; ++i) current[i] = x[indices[i]];
  row->Add(indices[0], weight);
  row->Add(indices[1], -2.0 * weight);
  row->Add(indices[2], weight);
}

}  // namespace tirn
