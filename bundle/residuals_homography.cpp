// Reprojection residuals of a homography camera.
#include "bundle/residuals_homography.h"

#include <algorithm>

#include "estimation/sparse_matrix.h"

namespace tirn {

// Projects a plane point through a homography and returns one coordinate of its difference from
// the observation, with derivatives. Value and Gradient both refresh the cached variables first,
// so the index list must be set before either runs, and a fixed-camera term also needs its
// homography.
template <int Axis, bool FixedCamera>
void HomographyPointResidual<Axis, FixedCamera>::SetIndices(const int* indices) {
  std::copy(indices, indices + kSlots, indices_.begin());
}

template <int Axis, bool FixedCamera>
void HomographyPointResidual<Axis, FixedCamera>::SetCamera(const Mat3& homography)
  requires FixedCamera
{
  // Row-major unpacking: i = 5 reads row 1, column 2.
  for (int i = 0; i < 8; ++i) values_[i] = homography(i / 3, i % 3);
}

template <int Axis, bool FixedCamera>
void HomographyPointResidual<Axis, FixedCamera>::GatherVariables(const VecX& x) {
  // Starting at 8 keeps the entries stored by SetCamera from being overwritten, and leaves the
  // first eight indices unread.
  for (int slot = FixedCamera ? 8 : 0; slot < kSlots; ++slot) values_[slot] = x[indices_[slot]];
}

template <int Axis, bool FixedCamera>
double HomographyPointResidual<Axis, FixedCamera>::Value(const VecX& x) {
  GatherVariables(x);
  const std::array<double, kSlots>& h = values_;
  const double u = h[8], v = h[9];
  const double n = h[3 * Axis] * u + h[3 * Axis + 1] * v + h[3 * Axis + 2];
  const double d = h[6] * u + h[7] * v + 1.0;
  return n / d - observed_[Axis];
}

template <int Axis, bool FixedCamera>
void HomographyPointResidual<Axis, FixedCamera>::Gradient(const VecX& x, CSparseVector* row) {
  GatherVariables(x);
  const std::array<double, kSlots>& h = values_;
  const double u = h[8], v = h[9];
  const double n = h[3 * Axis] * u + h[3 * Axis + 1] * v + h[3 * Axis + 2];
  const double d = h[6] * u + h[7] * v + 1.0;
  const double d2 = d * d;
  if (!FixedCamera) {
    row->Add(indices_[3 * Axis], u / d);
    row->Add(indices_[3 * Axis + 1], v / d);
    row->Add(indices_[3 * Axis + 2], 1.0 / d);
    // These entries occur only in the denominator, hence -u N / D^2: u = 2, N = 6 and D = 2 give
    // -3.
    row->Add(indices_[6], -u * n / d2);
    row->Add(indices_[7], -v * n / d2);
  }
  // The point moves both numerator and denominator, so the quotient rule leaves two terms. The
  // observation is constant and drops out.
  row->Add(indices_[8], h[3 * Axis] / d - h[6] * n / d2);
  row->Add(indices_[9], h[3 * Axis + 1] / d - h[7] * n / d2);
}

template class HomographyPointResidual<0, false>;
template class HomographyPointResidual<1, false>;
template class HomographyPointResidual<0, true>;
template class HomographyPointResidual<1, true>;

}  // namespace tirn
