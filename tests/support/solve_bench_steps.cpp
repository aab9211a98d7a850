// The steps of tirn-solve-bench: one declaration and one table line per step.
#include "support/solve_bench.h"

namespace tirn::kit {

// solve_bench_foundations.cpp
bool RunTriangulateStep(const SolveBenchOptions&, SolveBenchResult*, std::string*);

const std::vector<SolveBenchStep>& SolveBenchSteps() {
  static const std::vector<SolveBenchStep> steps = {
      {"triangulate", "every track from the true cameras (TriangulateTrack)", {"threshold"},
       RunTriangulateStep},
  };
  return steps;
}

}  // namespace tirn::kit
