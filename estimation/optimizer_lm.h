// Dense Levenberg-Marquardt over one cost object that supplies its gradient and Hessian.
#pragma once

#include "base/math_types.h"
#include "estimation/optimizer_terminator.h"
#include "estimation/residual_interfaces.h"

// Minimises a ZAnyScaleFunction cost F(x) by solving (H + damping) dx = -gradient, the diagonal
// scaled by (1 + lambda). A step is accepted only when the cost drops strictly. When the dense
// solve fails it falls back to a scaled gradient step. The loop ends at the iteration count,
// when the stop rule says so or when the cost stalls; after it, it always tries one undamped
// step. Prints nothing.
class ZOptimizerLM : public tirn::LMOptimizerFields {
 public:
  virtual ~ZOptimizerLM() = default;

  // x is read as the start and overwritten by the result; *final_cost receives the cost there.
  // Always true. The cost object stays the caller's.
  bool Optimize(ZAnyScaleFunction* cost, tirn::VecX& x, double* final_cost);
};
