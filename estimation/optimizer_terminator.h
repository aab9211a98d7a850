// Stop rules of the Levenberg-Marquardt optimizers and the fields all optimizers share.
#pragma once

#include "base/math_types.h"

// A stop rule bound to one running solve. The optimizer calls Bind once the starting cost is
// known and Stop after every accepted step with the accepted-step counter (2 after the first
// accepted step, 3 after the second, ...); Stop is never called after a rejected step. The bound
// pointers are meaningful only while that solve runs.
class ZOptimizerTerminator {
 public:
  virtual ~ZOptimizerTerminator() = default;
  virtual bool Stop(int count) = 0;

  // Stores the three pointers and remembers the current cost as the last cost.
  virtual void Bind(const tirn::VecX* parameters, const double* current_cost, const tirn::VecX* gradient);

  double last_cost() const { return last_cost_; }

 protected:
  double last_cost_ = 0.0;
  const double* current_cost_ = nullptr;
  // The parameter vector being optimised.
  const tirn::VecX* parameters_ = nullptr;
  // The optimizer's right-hand side, minus the gradient; it changes only after an accepted step,
  // so at Stop it still holds the value at the point before that step.
  const tirn::VecX* gradient_ = nullptr;
};

// The rule built into every optimizer: on every third count (3, 6, 9, ...) it stops when the cost
// has fallen by less than 0.05% since the last test, and otherwise remembers the current cost.
// The first test thus compares the cost after two accepted steps with the starting cost.
class ZDefOptimizerTerminator : public ZOptimizerTerminator {
 public:
  bool Stop(int count) override;
  // Stored for callers that set it; the rule itself does not read it.
  virtual void SetTolerance(double tolerance) { tolerance_ = tolerance; }
  double tolerance() const { return tolerance_; }

 private:
  double tolerance_ = 1e-20;
};

// Stops when the Euclidean norm of the bound right-hand side (the gradient at the point before
// the step just accepted) is strictly below the threshold, whatever the count.
class ZOptimizerGradTerminator : public ZOptimizerTerminator {
 public:
  bool Stop(int count) override;

  double threshold = 2.2204460492503132e-20;
};

namespace tirn {

// Stops once an accepted step changes the cost by less than `cost_tolerance` of it AND moves no
// parameter by more than `step_tolerance` of its magnitude (of 1 for a parameter below 1). A small
// cost decrease alone is no sign of a minimum: along a long flat valley, as the one that couples a
// focal length with the depths of the scene, a damped solve lowers the cost by a hair at every
// step while the focal length still travels by percents.
class SettledStepTerminator : public ZOptimizerTerminator {
 public:
  void Bind(const VecX* parameters, const double* current_cost, const VecX* gradient) override;
  bool Stop(int count) override;

  double cost_tolerance = 1e-6;
  double step_tolerance = 1e-6;

 private:
  VecX last_parameters_;
};

// The largest move of a parameter over a step, relative to the parameter's magnitude before it
// (to 1 for a parameter below 1): max |step_i| / max(1, |from_i|). Not a number when a move or a
// magnitude is not a number.
double LargestRelativeMove(const VecX& from, const VecX& step);

// An accepted step that lowers the cost by less than a set fraction of it has stalled when
// - the loop's quadratic model also promises less than that fraction along the step's direction:
//   under heavy damping steps and their falls are tiny far from a minimum, while the model's best
//   fall along the direction does not shrink with the damping;
// - the cost fell by no more than 1.5 times that promise: a model that underrates the descent (a
//   Hessian steeper than the cost) says nothing of a minimum; with the actual fall alone the
//   two-view start of a known-focal solve stopped early on such a cost, and its key frames ended
//   at 3 px where they reach 0.12 px;
// - the step was damped no more than at the start of the solve: a step damped beyond that is one
//   the model was not trusted with, and its direction can miss a long flat valley;
// - no parameter moved by more than a set fraction of its magnitude (LargestRelativeMove), as
//   common solvers pair a function tolerance with a parameter tolerance: along a flat curved
//   valley the cost can fall by less than a millionth over many steps while a parameter still
//   travels. Adjusting every frame of a hand-held walk, the cost fell by 1e-8 of itself per step
//   while the shared focal length moved by 1.5e-5 per step and 2.4e-4 in all; stopped on the
//   cost alone, three starts of that walk ended 2.4e-4 to 3.6e-4 apart.
// Two such steps in a row end a solve, so that an adjustment whose cost and unknowns no longer
// move stops paying a factorisation per trial.
extern const double kDefaultStalledCostFall;
extern const double kDefaultStalledParameterMove;
inline constexpr int kStalledStepsInARow = 2;

// What a loop knows of one accepted step.
struct AcceptedStep {
  // The cost before and after the step.
  double before = 0.0;
  double after = 0.0;
  // The largest fall the loop's quadratic model promises along the step's direction
  // (ModelFallAlongStep); infinite where the loop has no model of the step.
  double model_fall = 0.0;
  // The damping the step was solved with, and the damping the solve started from.
  double damping = 0.0;
  double start_damping = 0.0;
  // LargestRelativeMove of the step from the point before it.
  double parameter_move = 0.0;
};

// The largest fall of a model that lowers the cost by slope t - curvature t^2 along t times a
// step: slope^2 / (4 curvature). Infinite when the model keeps falling along the line (curvature
// not positive while the slope is), 0 when the step does not point downhill by the model.
double ModelFallAlongStep(double slope, double curvature);

// Follows the accepted steps of one solve and tells when the cost has stopped falling: once
// kStalledStepsInARow accepted steps in a row have each stalled as said above. Rejected trials
// between them are not steps and leave the row as it is. A cost fraction of 0 or less never
// stops; a cost, model fall or move that is not a number breaks the row.
class StalledCostWatch {
 public:
  StalledCostWatch(double relative_fall, double parameter_move)
      : relative_fall_(relative_fall), parameter_move_(parameter_move) {}

  // After an accepted step.
  bool Stalled(const AcceptedStep& step);

 private:
  double relative_fall_;
  double parameter_move_;
  int stalled_in_a_row_ = 0;
};

// How the damping follows a trial step.
enum class DampingUpdate {
  // Times 0.1 after an accepted step, times 10 after a rejected one.
  kTenfold,
  // From the gain ratio rho of an accepted step (actual over predicted decrease of a sum of
  // squares): times max(1/3, 1 - (2 rho - 1)^3); after a rejected step times nu, which starts at
  // 2 and doubles with every rejection in a row. Along a long curved valley, as the one that
  // couples a focal length with the depths of the scene, the tenfold rule alternates between an
  // accepted step damped too much to make headway and a rejected one, and the stop rule then
  // ends the solve far from the minimum.
  kGainRatio,
};

// The tunable fields every Levenberg-Marquardt optimizer offers; callers assign them after
// construction. A solve reads them and never writes them.
struct LMOptimizerFields {
  int max_iterations = 20;
  // Starting damping of every solve, changed after every trial as damping_update says.
  double lambda = 0.001;
  DampingUpdate damping_update = DampingUpdate::kTenfold;
  // A stop rule owned by the caller; null selects the built-in one.
  ZOptimizerTerminator* terminator = nullptr;
  ZDefOptimizerTerminator default_terminator;
  // Beside the stop rule, a solve ends once its cost stalls (see StalledCostWatch) by this
  // fraction while no parameter moves by more than stalled_parameter_move of itself; a cost
  // fraction of 0, the default, lets only the stop rule and the iteration count end it.
  double stalled_cost_fall = kDefaultStalledCostFall;
  double stalled_parameter_move = kDefaultStalledParameterMove;

  // The installed stop rule or the built-in one.
  ZOptimizerTerminator* ActiveTerminator() {
    return terminator != nullptr ? terminator : &default_terminator;
  }
};

}  // namespace tirn
