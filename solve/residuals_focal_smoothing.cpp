// Cost terms of the focal smoothing pass: per-frame reprojection, similarity and C1 smoothness.
#include "solve/residuals_focal_smoothing.h"

#include "base/numeric_helpers.h"
#include "estimation/sparse_matrix.h"

using tirn::MatX;
using tirn::VecX;

namespace {

// The observations are already ProjectionCorrespondence records, so the accessor handed to the
// shared summation returns each one by reference, without a conversion or a copy.
const auto kSmoothingRecord = [](const ProjectionCorrespondence& o) -> const ProjectionCorrespondence& {
  return o;
};

}  // namespace

// --- ZFRT_Known3D_SparseExpress ---

double ZFRT_Known3D_SparseExpress::Value(const VecX& x) {
  GatherVariables(x);
  return tirn::SumFocalPoseObservations(projection_, observations_, kSmoothingRecord);
}

void ZFRT_Known3D_SparseExpress::Gradient(const VecX& x, VecX& g) {
  GatherVariables(x);
  VecX gradient;
  tirn::SumFocalPoseObservations(projection_, observations_, kSmoothingRecord, &gradient);
  // The summed gradient is in the term's own order s, ax, ay, az, tx, ty, tz; entry j goes to
  // global unknown indices_[j]. Adding lets several terms share one `g`, which must already have
  // the global length.
  for (int j = 0; j < 7; ++j) g[indices_[j]] += gradient[j];
}

void ZFRT_Known3D_SparseExpress::Hessian(const VecX& x, MatX& h) {
  GatherVariables(x);
  tirn::SumFocalPoseObservations(projection_, observations_, kSmoothingRecord, nullptr, &h);
}

// Hessian() gathers the variables itself, so the local block belongs to this `x` whatever was
// evaluated before.
void ZFRT_Known3D_SparseExpress::AddSparseHessian(const VecX& x, CSparseMatrix& hessian) {
  MatX local;
  Hessian(x, local);
  for (int j = 0; j < 7; ++j) {
    for (int k = 0; k < 7; ++k) {
      // Zero entries are not stored: a frame without observations adds nothing.
      if (local(j, k) != 0.0) hessian.At(indices_[j], indices_[k]) += local(j, k);
    }
  }
}

// --- ZVarSimilarExpress ---

double ZVarSimilarExpress::Value(const VecX& x) {
  return weight * IntegerPower(x[indices_[0]] - x[indices_[1]], 2);
}

void ZVarSimilarExpress::Gradient(const VecX& x, VecX& g) {
  // With weight 1 and unknowns 5 and 3, d is 2 and the two entries receive +4 and -4.
  const double d = x[indices_[0]] - x[indices_[1]];
  g[indices_[0]] += 2.0 * weight * d;
  g[indices_[1]] -= 2.0 * weight * d;
}

void ZVarSimilarExpress::AddSparseHessian(const VecX& x, CSparseMatrix& hessian) {
  const int a = indices_[0], b = indices_[1];
  // The second derivatives are constant, so `x` is not read. If both indices name the same
  // unknown, the four additions cancel, in keeping with a value of 0.
  hessian.At(a, a) += 2.0 * weight;
  hessian.At(a, b) -= 2.0 * weight;
  hessian.At(b, a) -= 2.0 * weight;
  hessian.At(b, b) += 2.0 * weight;
}

// --- ZVarC1SmoothExpress ---

double ZVarC1SmoothExpress::Value(const VecX& x) {
  return weight * IntegerPower(2.0 * x[indices_[1]] - x[indices_[0]] - x[indices_[2]], 2);
}

void ZVarC1SmoothExpress::Gradient(const VecX& x, VecX& g) {
  // With weight 1 and a, b, c = 1, 3, 2, e is 6 - 1 - 2 = 3 and the entries receive -6, +12 and
  // -6. Equally spaced values such as 1, 2, 3 give e = 0 and no pull.
  const double e = 2.0 * x[indices_[1]] - x[indices_[0]] - x[indices_[2]];
  g[indices_[0]] -= 2.0 * weight * e;
  g[indices_[1]] += 4.0 * weight * e;
  g[indices_[2]] -= 2.0 * weight * e;
}

void ZVarC1SmoothExpress::AddSparseHessian(const VecX& x, CSparseMatrix& hessian) {
  // Twice the outer product of (-1, 2, -1), the derivative of e, with itself.
  static constexpr double kSecondDifference[3][3] = {{2, -4, 2}, {-4, 8, -4}, {2, -4, 2}};
  for (int j = 0; j < 3; ++j) {
    for (int k = 0; k < 3; ++k) {
      const double entry = kSecondDifference[j][k] * weight;
      if (entry != 0.0) hessian.At(indices_[j], indices_[k]) += entry;
    }
  }
}
