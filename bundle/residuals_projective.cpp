// Reprojection residuals of a projective reconstruction.
#include "bundle/residuals_projective.h"

#include "estimation/sparse_matrix.h"

namespace tirn {

// Divides one of the first two rows of a 3x4 camera, applied to a point, by the third row and
// subtracts the observed coordinate, with partials by the quotient rule. Value and Gradient each
// begin with GatherVariables, so neither depends on the other having run. Both then read only the
// values array, whose first twelve entries must already come from SetCamera when the camera is
// fixed.
template <int Axis, bool FixedCamera>
void ProjectiveReprojectionTerm<Axis, FixedCamera>::GatherVariables(const VecX& x) {
  for (int k = FixedCamera ? 12 : 0; k < kIndexCount; ++k) values[k] = x[indices[k]];
}

template <int Axis, bool FixedCamera>
double ProjectiveReprojectionTerm<Axis, FixedCamera>::Value(const VecX& x) {
  GatherVariables(x);
  const double* c = values.data();
  const double X = c[12], Y = c[13], Z = c[14];
  const int r = 3 * Axis;
  // For the y term r is 3, so the row is c[3], c[4], c[5] with c[10] as its fourth column.
  const double numerator = c[r] * X + c[r + 1] * Y + c[r + 2] * Z + c[9 + Axis];
  const double denominator = c[6] * X + c[7] * Y + c[8] * Z + c[11];
  return numerator / denominator - (Axis == 0 ? ox : oy);
}

template <int Axis, bool FixedCamera>
void ProjectiveReprojectionTerm<Axis, FixedCamera>::Gradient(const VecX& x, CSparseVector* row) {
  GatherVariables(x);
  const double* c = values.data();
  const double X = c[12], Y = c[13], Z = c[14];
  const int r = 3 * Axis;
  const double N = c[r] * X + c[r + 1] * Y + c[r + 2] * Z + c[9 + Axis];
  const double D = c[6] * X + c[7] * Y + c[8] * Z + c[11];
  const double D2 = D * D;
  if constexpr (!FixedCamera) {
    // This coordinate's camera row, then the third row, then the fourth column.
    row->Add(indices[r], X / D);
    row->Add(indices[r + 1], Y / D);
    row->Add(indices[r + 2], Z / D);
    row->Add(indices[6], -N * X / D2);
    row->Add(indices[7], -N * Y / D2);
    row->Add(indices[8], -N * Z / D2);
    row->Add(indices[9 + Axis], 1.0 / D);
    row->Add(indices[11], -N / D2);
  }
  // X occurs in both N and D, hence two parts: dN/dX = c[r] and dD/dX = c[6].
  row->Add(indices[12], c[r] / D - N * c[6] / D2);
  row->Add(indices[13], c[r + 1] / D - N * c[7] / D2);
  row->Add(indices[14], c[r + 2] / D - N * c[8] / D2);
}

template class ProjectiveReprojectionTerm<0, false>;
template class ProjectiveReprojectionTerm<1, false>;
template class ProjectiveReprojectionTerm<0, true>;
template class ProjectiveReprojectionTerm<1, true>;

}  // namespace tirn
