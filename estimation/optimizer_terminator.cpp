// Stop rules of the Levenberg-Marquardt optimizers.
#include "estimation/optimizer_terminator.h"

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
