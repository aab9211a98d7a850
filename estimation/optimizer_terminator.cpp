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

// The stalled-cost stop is off unless a caller sets a fraction (1e-6 is the function tolerance
// common solvers stop at): over the adjustments of rendered walks and orbits it ended none of the
// solves before their own stop rules did, so it saved no time and only departed from the loop's
// own rules. The step tolerance is the one SettledStepTerminator settles at.
const double kDefaultStalledCostFall = 0.0;
const double kDefaultStalledParameterMove = 1e-6;

double LargestRelativeMove(const VecX& from, const VecX& step) {
  double largest = 0.0;
  for (Eigen::Index i = 0; i < step.size(); ++i) {
    const double move = std::fabs(step[i]) / std::max(std::fabs(from[i]), 1.0);
    if (std::isnan(move)) return move;
    largest = std::max(largest, move);
  }
  return largest;
}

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
  const bool step_settled =
      x.size() == last_parameters_.size() &&
      LargestRelativeMove(last_parameters_, x - last_parameters_) <= step_tolerance;
  last_cost_ = cost;
  last_parameters_ = x;
  return cost_settled && step_settled;
}

namespace {

// A step that lowers the cost by more than this many times the model's best fall along it shows a
// model that underrates the descent (a Hessian steeper than the cost), whose small promise is no
// sign of a minimum.
constexpr double kLargestFallOverModel = 1.5;

}  // namespace

double ModelFallAlongStep(double slope, double curvature) {
  if (!(slope > 0.0)) return slope == slope ? 0.0 : slope;
  if (!(curvature > 0.0)) return curvature == curvature ? HUGE_VAL : curvature;
  return slope * slope / (4.0 * curvature);
}

bool StalledCostWatch::Stalled(const AcceptedStep& step) {
  if (!(relative_fall_ > 0.0)) return false;
  // Written so that a value that is not a number compares false and breaks the row.
  const double tolerance = relative_fall_ * std::fabs(step.before);
  const double fall = step.before - step.after;
  const bool stalled = fall < tolerance && step.model_fall < tolerance &&
                       fall <= kLargestFallOverModel * step.model_fall &&
                       step.damping <= step.start_damping &&
                       step.parameter_move <= parameter_move_;
  stalled_in_a_row_ = stalled ? stalled_in_a_row_ + 1 : 0;
  return stalled_in_a_row_ >= kStalledStepsInARow;
}

}  // namespace tirn
