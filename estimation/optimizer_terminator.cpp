// Stop rules of the Levenberg-Marquardt optimizers.
#include "estimation/optimizer_terminator.h"

#include <algorithm>
#include <cmath>

void ZOptimizerTerminator::Bind(const tirn::VecX* parameters, const double* current_cost,
                                const tirn::VecX* gradient) {
  parameters_ = parameters;
  current_cost_ = current_cost;
  gradient_ = gradient;
  last_cost_ = *current_cost;
}

bool ZDefOptimizerTerminator::Stop(int count) {
  if (count % 3 != 0) {
    return false;
  }
  // A ratio that is not a number (0 / 0 once the cost reached zero) fails the test and is
  // remembered like any other.
  const double ratio = *current_cost_ / last_cost_;
  if (ratio > 0.9995) {
    return true;
  }
  last_cost_ = *current_cost_;
  return false;
}

bool ZOptimizerGradTerminator::Stop(int count) {
  return gradient_->norm() < threshold;
}

namespace tirn {

const double kDefaultStalledCostFall = 0.0;

void SettledStepTerminator::Bind(const VecX* parameters, const double* current_cost,
                                 const VecX* gradient) {
  ZOptimizerTerminator::Bind(parameters, current_cost, gradient);
  last_parameters_ = *parameters;
}

bool SettledStepTerminator::Stop(int) {
  const double cost = *current_cost_;
  const VecX& x = *parameters_;
  // Both tests fail on a value that is not a number, so such a step never stops the solve.
  const bool cost_settled = std::fabs(last_cost_ - cost) <= cost_tolerance * std::fabs(last_cost_);
  bool step_settled = x.size() == last_parameters_.size();
  for (Eigen::Index i = 0; step_settled && i < x.size(); ++i) {
    step_settled = std::fabs(x[i] - last_parameters_[i]) <=
                   step_tolerance * std::max(1.0, std::fabs(last_parameters_[i]));
  }
  last_cost_ = cost;
  last_parameters_ = x;
  return cost_settled && step_settled;
}

bool StalledCostWatch::Stalled(double before, double after) {
  if (!(relative_fall_ > 0.0)) return false;
  // Written so that a cost that is not a number compares false and breaks the row.
  const bool stalled = before - after < relative_fall_ * std::fabs(before);
  stalled_in_a_row_ = stalled ? stalled_in_a_row_ + 1 : 0;
  return stalled_in_a_row_ >= kStalledStepsInARow;
}

}  // namespace tirn
