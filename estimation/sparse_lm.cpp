// Sparse Levenberg-Marquardt over residuals (sum of squares) and over additive cost terms.
#include "estimation/sparse_lm.h"

#include <new>

using tirn::VecX;

namespace {

// The sum of squares in index order.
double SumOfSquaredResiduals(const VecX& r) {
  double cost = 0.0;
  for (Eigen::Index i = 0; i < r.size(); ++i) {
    cost += r[i] * r[i];
  }
  return cost;
}

}  // namespace

double EquationOptimizer_LMSparse::ComputeCost(const std::vector<CSparseFunction*>& terms,
                                               const VecX& x) {
  // Residuals on several threads, their squares added in order.
  tirn::ResidualCache residuals(terms);
  return SumOfSquaredResiduals(residuals.Evaluate(x));
}

void EquationOptimizer_LMSparse::ComputeResiduals(VecX& r,
                                                  const std::vector<CSparseFunction*>& terms,
                                                  const VecX& x) {
  r.resize(static_cast<Eigen::Index>(terms.size()));
  for (size_t i = 0; i < terms.size(); ++i) {
    r[static_cast<Eigen::Index>(i)] = terms[i]->Value(x);
  }
}

void EquationOptimizer_LMSparse::ComputeJacobian(CSparseMatrix& jacobian,
                                                 const std::vector<CSparseFunction*>& terms,
                                                 const VecX& x) {
  CSparseVector row;
  row.length = static_cast<int>(x.size());
  for (size_t i = 0; i < terms.size(); ++i) {
    terms[i]->Gradient(x, &row);
    for (size_t k = 0; k < row.columns.size(); ++k) {
      jacobian.At(static_cast<int>(i), row.columns[k]) = row.values[k];
    }
    row.Clear();
  }
}

bool EquationOptimizer_LMSparse::Solve(const std::vector<CSparseFunction*>& terms, VecX& x,
                                       double* final_cost) {
  // The Jacobian's pattern is built by the first rebuild and refilled in place afterwards; the
  // normal matrix follows it through a plan made once. The residuals come from the cost
  // evaluation that accepted the point.
  tirn::CompressedRowJacobian jacobian(static_cast<int>(terms.size()), static_cast<int>(x.size()));
  tirn::NormalMatrix normal;
  tirn::ResidualCache residuals(terms);
  auto build = [&](const VecX& at, VecX& g) {
    jacobian.Fill(terms, at);
    g = -jacobian.MultiplyTransposed(residuals.current());
    normal.Compute(jacobian, nullptr);
  };

  tirn::SparseLMSteps steps;
  steps.cost = [&](const VecX& at) { return SumOfSquaredResiduals(residuals.Evaluate(at)); };
  steps.on_accept = [&] { residuals.Accept(); };
  tirn::SetJacobianRebuilds(steps, build, jacobian, normal);
  steps.iteration_format = "f: %f, f_2: %f\n";
  steps.final_format = "Final f: %f, f_2: %f\n";
  const double f = tirn::RunSparseLM(*this, steps, x, &last_run_);
  if (final_cost != nullptr) *final_cost = f;
  return true;
}

double ZSparseOptimizerLM::ComputeCost(const std::vector<ZSparseAnyScaleFunction*>& terms,
                                       const VecX& x) {
  double cost = 0.0;
  for (ZSparseAnyScaleFunction* term : terms) {
    cost += term->Value(x);
  }
  return cost;
}

void ZSparseOptimizerLM::ComputeGradient(const std::vector<ZSparseAnyScaleFunction*>& terms,
                                         const VecX& x, VecX& g) {
  g = VecX::Zero(x.size());
  for (ZSparseAnyScaleFunction* term : terms) {
    term->Gradient(x, g);
  }
}

void ZSparseOptimizerLM::ComputeHessian(const std::vector<ZSparseAnyScaleFunction*>& terms,
                                        const VecX& x, CSparseMatrix& hessian) {
  hessian.Zero();
  for (ZSparseAnyScaleFunction* term : terms) {
    term->AddSparseHessian(x, hessian);
  }
}

bool ZSparseOptimizerLM::Solve(const std::vector<ZSparseAnyScaleFunction*>& terms, VecX& x,
                               double* final_cost) {
  const int n = static_cast<int>(x.size());
  // The terms add into a row-oriented matrix; its lower triangle is copied into compressed
  // columns, in place while its pattern stays.
  CSparseMatrix hessian(n, n, 0);
  tirn::LowerColumnsCopy lower;
  auto build = [&](const VecX& at, VecX& g) -> tirn::NormalEquationMatrix& {
    ComputeGradient(terms, at, g);
    ComputeHessian(terms, at, hessian);
    g = -g;
    if (!lower.Refresh(hessian)) throw std::bad_alloc();
    return lower;
  };

  tirn::SparseLMSteps steps;
  steps.cost = [&](const VecX& at) { return ComputeCost(terms, at); };
  steps.rebuild = [&](const VecX& at, double, VecX& g) -> tirn::NormalEquationMatrix& {
    return build(at, g);
  };
  steps.rebuild_final = build;
  steps.model_fall_scale = 0.5;
  const double f = tirn::RunSparseLM(*this, steps, x, &last_run_);
  if (final_cost != nullptr) *final_cost = f;
  return true;
}
