// Sparse Levenberg-Marquardt on bundle-adjustment-shaped problems of 50, 200 and 1,000 cameras:
// time per iteration, iterations, final cost, error against the truth and peak memory.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "estimation/sparse_lm.h"
#include "support/bundle_like_problem.h"
#include "support/quiet_stdout.h"

namespace {

// Peak resident memory of the process in kB since the last reset.
long PeakResidentKb() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

// Lets the next PeakResidentKb measure from the current resident size.
void ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
}

}  // namespace

int main() {
  std::printf("%8s %9s %10s %8s %12s %6s %11s %12s %12s %10s %10s\n", "cameras", "points",
              "residuals", "unknowns", "build [s]", "iters", "s/iter", "final cost",
              "max error", "peak MB", "solver MB");
  for (const int cameras : {50, 200, 1000}) {
    ResetPeakResident();
    const long base_kb = PeakResidentKb();
    const auto build_start = std::chrono::steady_clock::now();
    tirn::BundleLikeOptions options;
    options.cameras = cameras;
    const tirn::BundleLikeProblem problem(options);
    const double build_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - build_start).count();

    EquationOptimizer_LMSparse optimizer;
    optimizer.max_iterations = 50;
    tirn::VecX x = problem.start;
    double cost = 0.0;
    const auto solve_start = std::chrono::steady_clock::now();
    {
      tirn::kit::QuietStdout quiet;
      optimizer.Solve(problem.terms(), x, &cost);
    }
    const double solve_seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - solve_start).count();
    const tirn::SparseLMStats& run = optimizer.last_run();
    // The final undamped step costs one more rebuild and factorisation.
    const double per_iteration = solve_seconds / (run.iterations + 1);
    const double max_error = (x - problem.truth).cwiseAbs().maxCoeff();
    std::printf("%8d %9d %10zu %8d %12.3f %6d %11.4f %12.3e %12.3e %10.1f %10.1f\n", cameras,
                problem.point_count(), problem.terms().size(), problem.parameter_count(),
                build_seconds, run.iterations, per_iteration, cost, max_error,
                (PeakResidentKb() - base_kb) / 1024.0, run.solver_peak_bytes / 1048576.0);
    std::printf("         analyses %d, factorisations %d, accepted steps %d, failed solves %d\n",
                run.analyses, run.factorizations, run.accepted, run.failed_solves);
    std::fflush(stdout);
  }
  return 0;
}
