// Central-difference checks of the derivatives that residual and cost terms report.
#include "support/derivative_check.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <string>

#include "estimation/sparse_matrix.h"

namespace tirn {
namespace {

// Compares analytic with numeric entries and reports the worst one.
::testing::AssertionResult Compare(const MatX& analytic, const MatX& numeric, double tolerance,
                                   const char* what) {
  // Errors are relative for large entries and absolute for small ones. With numeric 200 and
  // analytic 200.1 the error is 0.1 / 200 = 0.0005; with numeric 0.01 and analytic 0.011 the
  // divisor is 1 and the error is 0.001.
  double worst = 0.0;
  Eigen::Index worst_row = 0;
  Eigen::Index worst_col = 0;
  for (Eigen::Index i = 0; i < numeric.rows(); ++i) {
    for (Eigen::Index j = 0; j < numeric.cols(); ++j) {
      const double scale = std::max(1.0, std::fabs(numeric(i, j)));
      const double error = std::fabs(analytic(i, j) - numeric(i, j)) / scale;
      if (!(error <= worst)) {  // also catches NaN
        // NaN becomes infinity so that it exceeds a finite tolerance and no later finite error can
        // take its place as the worst entry.
        worst = std::isnan(error) ? INFINITY : error;
        worst_row = i;
        worst_col = j;
      }
    }
  }
  // An empty matrix leaves `worst` at zero and passes.
  if (worst <= tolerance) {
    return ::testing::AssertionSuccess();
  }
  std::ostringstream text;
  text << what << " (" << worst_row << ", " << worst_col << "): analytic "
       << analytic(worst_row, worst_col) << ", central difference "
       << numeric(worst_row, worst_col) << ", relative error " << worst;
  return ::testing::AssertionFailure() << text.str();
}

template <typename ValueFn>
VecX NumericGradient(ValueFn value, const VecX& x, double step) {
  VecX numeric(x.size());
  VecX probe = x;
  for (Eigen::Index j = 0; j < x.size(); ++j) {
    probe[j] = x[j] + step;
    const double plus = value(probe);
    probe[j] = x[j] - step;
    const double minus = value(probe);
    // Restored from x rather than by adding the step back, so that rounding does not build up and
    // the next variable is probed with the others exactly at x.
    probe[j] = x[j];
    numeric[j] = (plus - minus) / (2.0 * step);
  }
  return numeric;
}

// Sparse terms add into the vector they are given, so each call starts from zero; otherwise the
// contributions of earlier probes would pile up in the differences.
VecX SparseTermGradient(ZSparseAnyScaleFunction& term, const VecX& x) {
  VecX g = VecX::Zero(x.size());
  term.Gradient(x, g);
  return g;
}

// The gradient a sparse term adds against central differences of its Value.
::testing::AssertionResult CompareSparseGradient(ZSparseAnyScaleFunction& term, const VecX& x,
                                                 double tolerance, double step) {
  const VecX gradient = SparseTermGradient(term, x);
  const VecX numeric = NumericGradient([&](const VecX& p) { return term.Value(p); }, x, step);
  return Compare(gradient.transpose(), numeric.transpose(), tolerance, "gradient entry");
}

// The lower triangle of what AddSparseHessian adds against central differences of `gradient`.
template <typename GradientFn>
::testing::AssertionResult CompareSparseHessian(ZSparseAnyScaleFunction& term, const VecX& x,
                                                GradientFn gradient, double tolerance,
                                                double step) {
  const Eigen::Index n = x.size();
  CSparseMatrix sparse(static_cast<int>(n), static_cast<int>(n), 0);
  // The term adds into a matrix created just for this call, so what is read back below is its own
  // contribution alone.
  term.AddSparseHessian(x, sparse);
  MatX hessian = MatX::Zero(n, n);
  MatX numeric_hessian = MatX::Zero(n, n);
  VecX probe = x;
  for (Eigen::Index j = 0; j < n; ++j) {
    probe[j] = x[j] + step;
    const VecX plus = gradient(probe);
    probe[j] = x[j] - step;
    const VecX minus = gradient(probe);
    probe[j] = x[j];
    // Only the lower triangle reaches the solver.
    for (Eigen::Index i = j; i < n; ++i) {
      // Row i of column j is the change of gradient entry i as x[j] moves. With n = 3 and j = 1
      // only rows 1 and 2 are filled; entries above the diagonal stay zero in both matrices and so
      // always agree.
      numeric_hessian(i, j) = (plus[i] - minus[i]) / (2.0 * step);
      // An entry the term did not store stays zero in `hessian` and is still compared, so a
      // non-zero second derivative missing from the sparsity pattern makes the check fail.
      if (sparse.Has(static_cast<int>(i), static_cast<int>(j))) {
        hessian(i, j) = sparse.Get(static_cast<int>(i), static_cast<int>(j));
      }
    }
  }
  return Compare(hessian, numeric_hessian, tolerance, "Hessian entry");
}

}  // namespace

::testing::AssertionResult CheckResidualDerivatives(ZAnyScaleFunction& residual, const VecX& x,
                                                    double tolerance, double step) {
  // Sized and zeroed before the call, so an entry that the residual leaves untouched is compared
  // as a zero derivative.
  VecX row = VecX::Zero(x.size());
  residual.Gradient(x, row);
  const VecX numeric = NumericGradient([&](const VecX& p) { return residual.Value(p); }, x, step);
  return Compare(row.transpose(), numeric.transpose(), tolerance, "gradient entry");
}

::testing::AssertionResult CheckCostDerivatives(ZAnyScaleFunction& cost, const VecX& x,
                                                double tolerance, double step, bool gauss_newton) {
  const Eigen::Index n = x.size();
  VecX gradient = VecX::Zero(n);
  cost.Gradient(x, gradient);
  const VecX numeric = NumericGradient([&](const VecX& p) { return cost.Value(p); }, x, step);
  ::testing::AssertionResult result =
      Compare(gradient.transpose(), numeric.transpose(), tolerance, "gradient entry");
  // The numeric Hessian below is built from the analytic gradient, so it means something only once
  // that gradient has passed.
  if (!result || gauss_newton) {
    return result;
  }
  MatX hessian = MatX::Zero(n, n);
  cost.Hessian(x, hessian);
  MatX numeric_hessian(n, n);
  VecX probe = x;
  VecX plus(n);
  VecX minus(n);
  for (Eigen::Index j = 0; j < n; ++j) {
    probe[j] = x[j] + step;
    // `plus` and `minus` are reused for each column without being cleared, so this relies on the
    // cost's Gradient setting every entry instead of adding to it as the sparse terms do.
    cost.Gradient(probe, plus);
    probe[j] = x[j] - step;
    cost.Gradient(probe, minus);
    probe[j] = x[j];
    numeric_hessian.col(j) = (plus - minus) / (2.0 * step);
  }
  // The full matrix is compared here, so the cost has to fill both triangles, unlike a sparse
  // term.
  return Compare(hessian, numeric_hessian, tolerance, "Hessian entry");
}

::testing::AssertionResult CheckDerivatives(CSparseFunction& residual, const VecX& x,
                                            double tolerance, double step) {
  CSparseVector row;
  row.length = static_cast<int>(x.size());
  residual.Gradient(x, &row);
  // Columns the residual does not report stay zero, so a variable that Value depends on but the
  // row leaves out shows up as a mismatch.
  VecX analytic = VecX::Zero(x.size());
  for (size_t k = 0; k < row.columns.size(); ++k) {
    const int column = row.columns[k];
    // Checked before the column is used as an index into `analytic`; with six variables, 0 to 5
    // are accepted and 6 ends the check with its own message.
    if (column < 0 || column >= x.size()) {
      return ::testing::AssertionFailure() << "reported column " << column << " outside 0.."
                                           << x.size() - 1;
    }
    analytic[column] = row.values[k];
  }
  const VecX numeric = NumericGradient([&](const VecX& p) { return residual.Value(p); }, x, step);
  return Compare(analytic.transpose(), numeric.transpose(), tolerance, "gradient entry");
}

::testing::AssertionResult CheckDerivatives(ZSparseAnyScaleFunction& term, const VecX& x,
                                            double tolerance, double step) {
  ::testing::AssertionResult result = CompareSparseGradient(term, x, tolerance, step);
  // The Hessian comparison differences this same analytic gradient, so an error in it would be
  // reported a second time as a Hessian error.
  if (!result) {
    return result;
  }
  return CompareSparseHessian(
      term, x, [&](const VecX& p) { return SparseTermGradient(term, p); }, tolerance, step);
}

::testing::AssertionResult CheckDerivatives(ZSparseAnyScaleFunction& term, const VecX& x,
                                            double tolerance,
                                            const std::function<double(const VecX&)>& surrogate) {
  ::testing::AssertionResult result = CompareSparseGradient(term, x, tolerance, 1e-6);
  if (!result) {
    return result;
  }
  // Nested differences lose more digits: a wider step for the surrogate's second derivatives.
  const double wide = 1e-4;
  // The numeric side differences `surrogate` twice and leaves the term's own gradient out, since
  // that one follows the value with the kink. Rounding grows as the inverse square of the step:
  // for values near 1 it is about 2e-16 / 1e-8 = 2e-8 here, against 2e-4 with a step of 1e-6.
  return CompareSparseHessian(
      term, x, [&](const VecX& p) { return NumericGradient(surrogate, p, wide); }, tolerance,
      wide);
}

}  // namespace tirn
