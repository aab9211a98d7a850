// Residuals of a rotating camera whose focal length varies: the common squared focal factor fitted
// linearly, and the per-frame residuals that tie a source frame's factor to a target frame's.
#pragma once

#include <array>
#include <cmath>
#include <vector>

#include "base/math_types.h"
#include "estimation/residual_interfaces.h"

// The matrices M these classes receive are homographies normalised by the shared intrinsics,
// M = K0^-1 H K0, so that the intrinsics to fit become K0 diag(sqrt(w), sqrt(w), 1).

// Whole cost in one parameter w = x[0] (later entries ignored): with N = M diag(w, w, 1) M^T,
// the sum over the list of N12^2 + N13^2 + N23^2 + (N11 - N22)^2. Every residual is linear in w,
// so the Hessian 2 sum dN^2 is exact. Callers append to `matrices` directly.
class ZRotKKT_LinearExpress : public ZAnyScaleFunction {
 public:
  double Value(const tirn::VecX& x) override;
  // Writes entry 0 only (an empty vector gets length 1).
  void Gradient(const tirn::VecX& x, tirn::VecX& out) override;
  // Writes entry (0, 0) only (an empty matrix gets 1 x 1).
  void Hessian(const tirn::VecX& x, tirn::MatX& out) override;

  std::vector<tirn::Mat3> matrices;
};

namespace tirn {

// One free entry (a, b) of the normalised K K^T, counted from 1, as a residual of the sparse
// optimizer. The source frame's K K^T is D = diag(u_src, a2 u_src, 1) and N = M D M^T; the target's
// is diag(u_dst, b2 u_dst, 1). Diagonal entries: c (target_ab - N_ab / N33) with c = 1; the
// others: -c N_ab / N33 with c = sqrt(2), so the off-diagonal differences count twice, as in a
// squared Frobenius norm. Nothing guards N33 = 0.
template <int A, int B>
class RotKKTEntryResidual : public CSparseFunction {
 public:
  // Stores p_src^2 as a2, p_dst^2 as b2 and a copy of the matrix.
  void SetObservation(double p_src, double p_dst, const Mat3& m);
  // Positions of u_src and u_dst in the parameter vector.
  void SetIndices(int source, int target) { indices_ = {source, target}; }
  void GatherVariables(const VecX& x);
  double Value(const VecX& x) override;
  // Source derivative at indices[0]; diagonal entries add the target's at indices[1] (1 or b2).
  void Gradient(const VecX& x, CSparseVector* row) override;

  double weight() const { return weight_; }

 private:
  static constexpr bool kDiagonal = A == B;
  double u_src_ = 0.0, u_dst_ = 0.0;
  double a2_ = 0.0, b2_ = 0.0;
  Mat3 m_ = Mat3::Zero();
  double weight_ = kDiagonal ? 1.0 : std::sqrt(2.0);
  std::array<int, 2> indices_{0, 0};
};

extern template class RotKKTEntryResidual<1, 1>;
extern template class RotKKTEntryResidual<1, 2>;
extern template class RotKKTEntryResidual<1, 3>;
extern template class RotKKTEntryResidual<2, 2>;
extern template class RotKKTEntryResidual<2, 3>;

}  // namespace tirn

class ZRotKKT_Var_StandardSimple_SparseExpressK11 : public tirn::RotKKTEntryResidual<1, 1> {};
class ZRotKKT_Var_StandardSimple_SparseExpressK12 : public tirn::RotKKTEntryResidual<1, 2> {};
class ZRotKKT_Var_StandardSimple_SparseExpressK13 : public tirn::RotKKTEntryResidual<1, 3> {};
class ZRotKKT_Var_StandardSimple_SparseExpressK22 : public tirn::RotKKTEntryResidual<2, 2> {};
class ZRotKKT_Var_StandardSimple_SparseExpressK23 : public tirn::RotKKTEntryResidual<2, 3> {};
