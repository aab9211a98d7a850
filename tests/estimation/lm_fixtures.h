// Small residuals, costs and an observing terminator shared by the optimizer tests.
#pragma once

#include <climits>
#include <cmath>
#include <optional>
#include <vector>

#include "estimation/optimizer_terminator.h"
#include "estimation/residual_interfaces.h"
#include "estimation/sparse_matrix.h"

namespace lmtest {

using tirn::MatX;
using tirn::VecX;

// r(x) = a . x - b.
class LinearResidual : public ZAnyScaleFunction {
 public:
  LinearResidual(VecX a, double b) : a_(std::move(a)), b_(b) {}
  double Value(const VecX& x) override { return a_.dot(x) - b_; }
  void Gradient(const VecX& x, VecX& out) override { out = a_; }
  void Hessian(const VecX& x, MatX& out) override {}

 private:
  VecX a_;
  double b_;
};

// r(x) = x0^2 with a reported derivative of x0 / 2 instead of 2 x0: the Gauss-Newton step
// -r / J = -2 x0 lands on -x0, where the cost is exactly the same.
class MirrorResidual : public ZAnyScaleFunction {
 public:
  double Value(const VecX& x) override { return x[0] * x[0]; }
  void Gradient(const VecX& x, VecX& out) override { out[0] = 0.5 * x[0]; }
  void Hessian(const VecX& x, MatX& out) override {}
};

// F(x) = x0^2 with gradient 2 x0 and a reported Hessian of 1: the Newton step is -2 x0, onto
// -x0, at exactly the same cost.
class MirrorCost : public ZAnyScaleFunction {
 public:
  double Value(const VecX& x) override {
    ++value_calls;
    return x[0] * x[0];
  }
  void Gradient(const VecX& x, VecX& out) override { out[0] = 2.0 * x[0]; }
  void Hessian(const VecX& x, MatX& out) override { out(0, 0) = 1.0; }
  int value_calls = 0;
};

// F(x) = sum_i s_i (x_i - c_i)^2 with exact derivatives; a parameter with s_i = 0 is untouched
// by the cost. Counts its evaluations.
class SeparableQuadraticCost : public ZAnyScaleFunction {
 public:
  SeparableQuadraticCost(VecX centre, VecX scale) : c_(std::move(centre)), s_(std::move(scale)) {}
  double Value(const VecX& x) override {
    ++value_calls;
    return (s_.array() * (x - c_).array().square()).sum();
  }
  void Gradient(const VecX& x, VecX& out) override { out = 2.0 * (s_.array() * (x - c_).array()).matrix(); }
  void Hessian(const VecX& x, MatX& out) override { out = (2.0 * s_).asDiagonal(); }
  int value_calls = 0;

 private:
  VecX c_;
  VecX s_;
};

// y = a exp(b t) sampled at one t: the residual a exp(b t) - y over x = (a, b).
class ExponentialResidual : public ZAnyScaleFunction {
 public:
  ExponentialResidual(double t, double y) : t_(t), y_(y) {}
  double Value(const VecX& x) override { return x[0] * std::exp(x[1] * t_) - y_; }
  void Gradient(const VecX& x, VecX& out) override {
    out[0] = std::exp(x[1] * t_);
    out[1] = x[0] * t_ * std::exp(x[1] * t_);
  }
  void Hessian(const VecX& x, MatX& out) override {}

 private:
  double t_;
  double y_;
};

// The sum of squares of exponential residuals as one cost with its Gauss-Newton Hessian 2 J^T J.
class ExponentialCost : public ZAnyScaleFunction {
 public:
  void Add(double t, double y) { samples_.emplace_back(t, y); }
  double Value(const VecX& x) override {
    double f = 0.0;
    for (auto& r : samples_) f += std::pow(r.Value(x), 2);
    return f;
  }
  void Gradient(const VecX& x, VecX& out) override {
    out.setZero();
    VecX row(2);
    for (auto& r : samples_) {
      r.Gradient(x, row);
      out += 2.0 * r.Value(x) * row;
    }
  }
  void Hessian(const VecX& x, MatX& out) override {
    out.setZero();
    VecX row(2);
    for (auto& r : samples_) {
      r.Gradient(x, row);
      out += 2.0 * row * row.transpose();
    }
  }

 private:
  std::vector<ExponentialResidual> samples_;
};

// Sparse counterpart of MirrorResidual: r = x0^2 reported with derivative x0 / 2.
class MirrorSparseResidual : public CSparseFunction {
 public:
  double Value(const VecX& x) override { return x[0] * x[0]; }
  void Gradient(const VecX& x, CSparseVector* row) override { row->Add(0, 0.5 * x[0]); }
};

// Sparse counterpart of MirrorCost: F = x0^2, gradient 2 x0, reported Hessian 1.
class MirrorSparseCost : public ZSparseAnyScaleFunction {
 public:
  double Value(const VecX& x) override { return x[0] * x[0]; }
  void Gradient(const VecX& x, VecX& out) override { out[0] += 2.0 * x[0]; }
  void Hessian(const VecX& x, MatX& out) override {}
  void AddSparseHessian(const VecX& x, CSparseMatrix& h) override { h.At(0, 0) += 1.0; }
};

// r(x) = slope * x_index - target, reporting `reported_slope` as its derivative (normally the
// true slope; a wrong sign makes every step climb).
class SparseLinearResidual : public CSparseFunction {
 public:
  SparseLinearResidual(int index, double slope, double target, double reported_slope)
      : index_(index), slope_(slope), target_(target), reported_(reported_slope) {}
  SparseLinearResidual(int index, double slope, double target)
      : SparseLinearResidual(index, slope, target, slope) {}
  double Value(const VecX& x) override { return slope_ * x[index_] - target_; }
  void Gradient(const VecX& x, CSparseVector* row) override { row->Add(index_, reported_); }

 private:
  int index_;
  double slope_;
  double target_;
  double reported_;
};

// w (x_i - x_j - c)^2 as a sparse cost term, or w (x_i - c)^2 when j < 0. The Hessian entry of
// x_i can be misreported as `hessian_ii` to make the system indefinite.
class SparseQuadraticTerm : public ZSparseAnyScaleFunction {
 public:
  SparseQuadraticTerm(int i, int j, double c, double w) : i_(i), j_(j), c_(c), w_(w) {}
  double Value(const VecX& x) override { return w_ * Residual(x) * Residual(x); }
  void Gradient(const VecX& x, VecX& out) override {
    out[i_] += 2.0 * w_ * Residual(x);
    if (j_ >= 0) out[j_] -= 2.0 * w_ * Residual(x);
  }
  void Hessian(const VecX& x, MatX& out) override {}
  void AddSparseHessian(const VecX& x, CSparseMatrix& h) override {
    h.At(i_, i_) += hessian_ii.value_or(2.0 * w_);
    if (j_ >= 0) {
      h.At(j_, j_) += 2.0 * w_;
      // Both off-diagonal entries: only the lower one reaches the solver.
      h.At(i_, j_) -= 2.0 * w_;
      h.At(j_, i_) -= 2.0 * w_;
    }
  }
  std::optional<double> hessian_ii;

 private:
  double Residual(const VecX& x) const { return x[i_] - (j_ >= 0 ? x[j_] : 0.0) - c_; }
  int i_;
  int j_;
  double c_;
  double w_;
};

// Records every Stop call with the cost it sees; stops from the count `stop_at` on.
class RecordingTerminator : public ZOptimizerTerminator {
 public:
  bool Stop(int count) override {
    counts.push_back(count);
    costs.push_back(*current_cost_);
    gradient_norms.push_back(gradient_->norm());
    return count >= stop_at;
  }
  int stop_at = INT_MAX;
  std::vector<int> counts;
  std::vector<double> costs;
  std::vector<double> gradient_norms;
};

}  // namespace lmtest
