// Sparse Levenberg-Marquardt on bundle-adjustment-shaped problems of 50, 200 and 1,000 cameras,
// side by side with Ceres (SPARSE_NORMAL_CHOLESKY on the same CHOLMOD and BLAS) on the identical
// problem: the same unknowns, start and residuals, each side with its own stopping rule, on the
// same number of threads (one unless given as the argument). Every figure is the median of several
// alternating runs in this one process. The thread settings are made once, before either side
// runs: the OpenMP mode (TIRN's factorisation keeps CHOLMOD's OpenMP regions on the calling thread,
// max active levels 0, and since both sides factor on this thread, Ceres's run the same way),
// OpenBLAS's threads (the dense kernels the factorisation calls), TIRN's worker threads (residuals
// and derivatives) and Ceres's num_threads; each side's CPU time over its wall time shows the
// cores it really kept busy.
#include <dlfcn.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include <ceres/ceres.h>

#include "base/parallel_for.h"
#include "estimation/sparse_lm.h"
#include "support/bench_process.h"
#include "support/bundle_like_problem.h"
#include "support/solve_bench.h"

namespace {

constexpr int kRuns = 5;
constexpr int kMaxIterations = 50;

using tirn::bench::PeakResidentKb;
using tirn::bench::QuietStdout;
using tirn::bench::ResetPeakResident;

int solver_threads = 1;
// TIRN's relative fall below which two accepted steps in a row end its solve: off by default, so
// that only its stop rule and count end it; `stall-on` as the second argument sets 1e-6, the
// function tolerance common solvers stop at, to compare.
double stalled_cost_fall = tirn::kDefaultStalledCostFall;

// Sets every thread count both sides depend on, and the OpenMP mode that TIRN's factorisation
// sets on its thread (so that Ceres's first solve runs in the same mode as every later one).
// The OpenMP runtime and OpenBLAS come with the solver libraries, so they are looked up rather
// than linked.
void UseSolverThreads(int threads) {
  using SetInt = void (*)(int);
  if (auto set = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_max_active_levels"))) {
    if (std::getenv("OMP_MAX_ACTIVE_LEVELS") == nullptr) set(0);
  }
  if (auto set = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_dynamic"))) set(1);
  if (auto set = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "omp_set_num_threads"))) set(threads);
  if (auto set = reinterpret_cast<SetInt>(dlsym(RTLD_DEFAULT, "openblas_set_num_threads"))) {
    set(threads);
  }
  tirn::SetWorkerThreads(threads);
  solver_threads = threads;
}

// What the libraries report after the settings.
std::string ThreadSettings() {
  using GetInt = int (*)();
  auto get = [](const char* name) {
    auto f = reinterpret_cast<GetInt>(dlsym(RTLD_DEFAULT, name));
    return f ? std::to_string(f()) : std::string("n/a");
  };
  return "OpenMP max threads " + get("omp_get_max_threads") + " (dynamic " + get("omp_get_dynamic") +
         ", max active levels " + get("omp_get_max_active_levels") + "), OpenBLAS threads " +
         get("openblas_get_num_threads") + ", TIRN worker threads " +
         std::to_string(tirn::WorkerThreads()) + ", Ceres num_threads " +
         std::to_string(solver_threads);
}

double ProcessCpuSeconds() {
  timespec t;
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) + 1e-9 * static_cast<double>(t.tv_nsec);
}

// Which library answers the BLAS calls of the factorisation (both sides share it).
std::string BlasLibrary() {
  Dl_info info{};
  void* dgemm = dlsym(RTLD_DEFAULT, "dgemm_");
  if (dgemm == nullptr || dladdr(dgemm, &info) == 0 || info.dli_fname == nullptr) return "unknown";
  return info.dli_fname;
}

double SecondsSince(std::chrono::steady_clock::time_point start) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The two residuals of one observation with their derivatives by the camera and the point, from
// the same formulas as the problem's own residuals.
class CeresProjection final : public ceres::SizedCostFunction<2, 6, 3> {
 public:
  explicit CeresProjection(const tirn::Vec2& observed) : observed_(observed) {}

  bool Evaluate(const double* const* parameters, double* residuals,
                double** jacobians) const override {
    if (jacobians == nullptr) {
      const tirn::Vec3 p = tirn::ProjectPoint(parameters[0], parameters[1]);
      for (int axis = 0; axis < 2; ++axis) residuals[axis] = p[axis] / p[2] - observed_[axis];
      return true;
    }
    const tirn::ProjectionDerivatives parts(parameters[0], parameters[1]);
    const tirn::Vec3& p = parts.projected();
    for (int axis = 0; axis < 2; ++axis) {
      residuals[axis] = p[axis] / p[2] - observed_[axis];
      double d_camera[6];
      double d_point[3];
      parts.Row(axis, d_camera, d_point);
      if (jacobians[0] != nullptr) std::copy(d_camera, d_camera + 6, jacobians[0] + 6 * axis);
      if (jacobians[1] != nullptr) std::copy(d_point, d_point + 3, jacobians[1] + 3 * axis);
    }
    return true;
  }

 private:
  tirn::Vec2 observed_;
};

// Where a parameter lives among Ceres's parameter blocks: the camera or point block and the
// position within it.
struct BlockPlace {
  double* block = nullptr;
  int size = 0;
  int offset = 0;
};

// The problem's linear terms (priors and smoothness) between one or two blocks, gathered into
// one residual block per pair of blocks.
class CeresLinearTerms final : public ceres::CostFunction {
 public:
  struct Row {
    int offset = 0;
    int other_offset = -1;
    double value = 0.0;
    double weight = 0.0;
  };
  CeresLinearTerms(std::vector<Row> rows, int size, int other_size) : rows_(std::move(rows)) {
    set_num_residuals(static_cast<int>(rows_.size()));
    mutable_parameter_block_sizes()->push_back(size);
    if (other_size > 0) mutable_parameter_block_sizes()->push_back(other_size);
  }

  bool Evaluate(const double* const* parameters, double* residuals,
                double** jacobians) const override {
    const std::vector<int32_t>& sizes = parameter_block_sizes();
    for (size_t r = 0; r < rows_.size(); ++r) {
      const Row& row = rows_[r];
      const double other = row.other_offset >= 0 ? parameters[1][row.other_offset] : 0.0;
      residuals[r] = row.weight * (parameters[0][row.offset] - other - row.value);
      if (jacobians == nullptr) continue;
      for (size_t b = 0; b < sizes.size(); ++b) {
        if (jacobians[b] == nullptr) continue;
        double* jacobian_row = jacobians[b] + r * static_cast<size_t>(sizes[b]);
        std::fill(jacobian_row, jacobian_row + sizes[b], 0.0);
        if (b == 0) jacobian_row[row.offset] = row.weight;
        if (b == 1) jacobian_row[row.other_offset] = -row.weight;
      }
    }
    return true;
  }

 private:
  std::vector<Row> rows_;
};

// The bundle-like problem as Ceres residual blocks over the parameters in x (one block per
// camera and per point, x laid out as the problem's parameter vector).
std::unique_ptr<ceres::Problem> BuildCeresProblem(const tirn::BundleLikeProblem& problem,
                                                  tirn::VecX& x) {
  auto ceres_problem = std::make_unique<ceres::Problem>();
  const int cameras = problem.camera_count();
  auto camera = [&](int i) { return x.data() + 6 * i; };
  auto point = [&](int j) { return x.data() + 6 * cameras + 3 * j; };
  for (const tirn::BundleLikeObservation& o : problem.observations()) {
    ceres_problem->AddResidualBlock(new CeresProjection(o.observed), nullptr, camera(o.camera),
                                    point(o.point));
  }
  auto place = [&](int index) {
    if (index < 6 * cameras) return BlockPlace{camera(index / 6), 6, index % 6};
    const int k = index - 6 * cameras;
    return BlockPlace{point(k / 3), 3, k % 3};
  };
  // Consecutive terms on the same blocks become the rows of one residual block, so that the
  // residuals come in the same order on both sides.
  std::vector<CeresLinearTerms::Row> rows;
  BlockPlace first_block, second_block;
  auto flush = [&] {
    if (rows.empty()) return;
    auto* cost = new CeresLinearTerms(std::move(rows), first_block.size, second_block.size);
    if (second_block.block != nullptr) {
      ceres_problem->AddResidualBlock(cost, nullptr, first_block.block, second_block.block);
    } else {
      ceres_problem->AddResidualBlock(cost, nullptr, first_block.block);
    }
    rows.clear();
  };
  for (const tirn::BundleLikeLinearTerm& term : problem.linear_terms()) {
    const BlockPlace first = place(term.index);
    const BlockPlace second = term.other >= 0 ? place(term.other) : BlockPlace{};
    if (first.block != first_block.block || second.block != second_block.block) {
      flush();
      first_block = first;
      second_block = second;
    }
    rows.push_back({first.offset, second.block != nullptr ? second.offset : -1, term.value,
                    term.weight});
  }
  flush();
  return ceres_problem;
}

// The built-in stop rule, also noting when each accepted step was taken and what it cost.
class TimedTerminator : public ZDefOptimizerTerminator {
 public:
  explicit TimedTerminator(std::chrono::steady_clock::time_point start) : start_(start) {}
  bool Stop(int count) override {
    path.emplace_back(SecondsSince(start_), *current_cost_);
    return ZDefOptimizerTerminator::Stop(count);
  }
  // (seconds since the start, cost) after every accepted step.
  std::vector<std::pair<double, double>> path;

 private:
  std::chrono::steady_clock::time_point start_;
};

// One solve of one side.
struct Run {
  double seconds = 0.0;
  // Seconds until the cost first fell to the other side's final cost (TIRN only).
  double seconds_to_target = 0.0;
  int factorizations = 0;
  double final_cost = 0.0;  // sum of squares
  double max_error = 0.0;
  double peak_mb = 0.0;
  double cores = 0.0;  // CPU time over wall time
};

Run RunOurs(const tirn::BundleLikeProblem& problem, double target_cost) {
  tirn::VecX x = problem.start;
  Run run;
  const long base_kb = ResetPeakResident();
  EquationOptimizer_LMSparse optimizer;
  optimizer.max_iterations = kMaxIterations;
  optimizer.stalled_cost_fall = stalled_cost_fall;
  const auto start = std::chrono::steady_clock::now();
  TimedTerminator stop_rule(start);
  optimizer.terminator = &stop_rule;
  std::FILE* discard = std::fopen("/dev/null", "w");
  const double cpu_start = ProcessCpuSeconds();
  {
    tirn::kit::ScopedStdoutRedirect quiet(discard);
    optimizer.Solve(problem.terms(), x, &run.final_cost);
  }
  std::fclose(discard);
  run.seconds = SecondsSince(start);
  run.cores = (ProcessCpuSeconds() - cpu_start) / run.seconds;
  run.peak_mb = (PeakResidentKb() - base_kb) / 1024.0;
  run.factorizations = optimizer.last_run().factorizations;
  run.max_error = (x - problem.truth).cwiseAbs().maxCoeff();
  run.seconds_to_target = run.seconds;
  for (const auto& [seconds, cost] : stop_rule.path) {
    if (cost <= target_cost) {
      run.seconds_to_target = seconds;
      break;
    }
  }
  return run;
}

ceres::Solver::Options CeresOptions() {
  ceres::Solver::Options options;
  options.linear_solver_type = ceres::SPARSE_NORMAL_CHOLESKY;
  options.sparse_linear_algebra_library_type = ceres::SUITE_SPARSE;
  options.num_threads = solver_threads;
  options.max_num_iterations = kMaxIterations;
  options.logging_type = ceres::SILENT;
  return options;
}

Run RunCeres(const tirn::BundleLikeProblem& problem) {
  tirn::VecX x = problem.start;
  const std::unique_ptr<ceres::Problem> ceres_problem = BuildCeresProblem(problem, x);
  const ceres::Solver::Options options = CeresOptions();
  ceres::Solver::Summary summary;
  const long base_kb = ResetPeakResident();
  const auto start = std::chrono::steady_clock::now();
  const double cpu_start = ProcessCpuSeconds();
  ceres::Solve(options, ceres_problem.get(), &summary);
  Run run;
  run.seconds = SecondsSince(start);
  run.cores = (ProcessCpuSeconds() - cpu_start) / run.seconds;
  run.peak_mb = (PeakResidentKb() - base_kb) / 1024.0;
  run.factorizations = summary.num_linear_solves;
  // Ceres minimises half the sum of squares.
  run.final_cost = 2.0 * summary.final_cost;
  run.max_error = (x - problem.truth).cwiseAbs().maxCoeff();
  return run;
}

// The largest difference between the two sides' residuals at the start: both evaluate the same
// residuals in the same order.
double StartResidualDifference(const tirn::BundleLikeProblem& problem) {
  tirn::VecX x = problem.start;
  const std::unique_ptr<ceres::Problem> ceres_problem = BuildCeresProblem(problem, x);
  std::vector<double> theirs;
  ceres_problem->Evaluate(ceres::Problem::EvaluateOptions(), nullptr, &theirs, nullptr, nullptr);
  if (theirs.size() != problem.terms().size()) return std::numeric_limits<double>::infinity();
  double largest = 0.0;
  for (size_t i = 0; i < theirs.size(); ++i) {
    largest = std::max(largest, std::fabs(problem.terms()[i]->Value(problem.start) - theirs[i]));
  }
  return largest;
}

double Median(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  return values[values.size() / 2];
}

// Medians over the runs of one side.
struct Summary {
  double seconds = 0.0;
  double seconds_to_target = 0.0;
  double per_solve = 0.0;
  double peak_mb = 0.0;
  double solves = 0.0;
  double final_cost = 0.0;
  double max_error = 0.0;
  double cores = 0.0;
};

Summary Summarise(const std::vector<Run>& runs) {
  auto median = [&](auto field) {
    std::vector<double> values;
    for (const Run& r : runs) values.push_back(field(r));
    return Median(values);
  };
  Summary s;
  s.seconds = median([](const Run& r) { return r.seconds; });
  s.seconds_to_target = median([](const Run& r) { return r.seconds_to_target; });
  s.per_solve = median([](const Run& r) { return r.seconds / std::max(1, r.factorizations); });
  s.peak_mb = median([](const Run& r) { return r.peak_mb; });
  s.solves = median([](const Run& r) { return static_cast<double>(r.factorizations); });
  s.final_cost = median([](const Run& r) { return r.final_cost; });
  s.max_error = median([](const Run& r) { return r.max_error; });
  s.cores = median([](const Run& r) { return r.cores; });
  return s;
}

void PrintSide(const char* side, const Summary& s) {
  std::printf("  %-6s %9.2f ms/solve %8.3f s %5.0f solves %11.3e cost %9.2e error %8.1f MB %5.2f cores\n",
              side, 1000.0 * s.per_solve, s.seconds, s.solves, s.final_cost, s.max_error,
              s.peak_mb, s.cores);
}

}  // namespace

int main(int argc, char** argv) {
  UseSolverThreads(argc > 1 ? std::max(1, std::atoi(argv[1])) : 1);
  if (argc > 2 && std::string(argv[2]) == "stall-on") stalled_cost_fall = 1e-6;
  std::printf("Sparse LM against Ceres %s SPARSE_NORMAL_CHOLESKY on the same problem, %d thread(s) "
              "each,\nmedians of %d alternating runs in one process. BLAS for both: %s\n%s\n",
              CERES_VERSION_STRING, solver_threads, kRuns, BlasLibrary().c_str(),
              ThreadSettings().c_str());
  std::printf("TIRN ends a solve after two accepted steps in a row that each lower the cost by less "
              "than %g of it\nand move no unknown by more than %g of itself, with its model "
              "promising no more along the step and the\ndamping at or below its start%s.\n%s\n",
              stalled_cost_fall, tirn::kDefaultStalledParameterMove,
              stalled_cost_fall > 0.0 ? "" : " (off)", tirn::bench::MachineConditions().c_str());
  std::printf("A solve is one factorisation and back-substitution. Time runs from the call to the "
              "solution, each side\nstopping by its own rule (at most %d iterations); \"to Ceres's "
              "cost\" is the time TIRN takes to reach\nthe final cost of Ceres. Memory is the peak "
              "resident growth during the solve.\n\n", kMaxIterations);

  struct Scene {
    int cameras;
    double smoothness_weight;
  };
  const Scene scenes[] = {{50, 0.0}, {200, 0.0}, {1000, 0.0}, {200, 1.0}};
  std::printf("%-36s %11s %12s %16s %12s\n", "TIRN / Ceres", "per solve", "to solution",
              "to Ceres's cost", "peak memory");
  for (const Scene& scene : scenes) {
    tirn::BundleLikeOptions options;
    options.cameras = scene.cameras;
    options.smoothness_weight = scene.smoothness_weight;
    const tirn::BundleLikeProblem problem(options);
    std::vector<Run> ours, theirs;
    for (int k = 0; k < kRuns; ++k) {
      theirs.push_back(RunCeres(problem));
      ours.push_back(RunOurs(problem, theirs.back().final_cost));
    }
    const Summary a = Summarise(ours);
    const Summary b = Summarise(theirs);
    char name[128];
    std::snprintf(name, sizeof name, "%d cameras, %d points%s", scene.cameras,
                  problem.point_count(), scene.smoothness_weight > 0 ? ", smoothness" : "");
    std::printf("%-36s %10.2fx %11.2fx %15.2fx %11.2fx\n", name, a.per_solve / b.per_solve,
                a.seconds / b.seconds, a.seconds_to_target / b.seconds, a.peak_mb / b.peak_mb);
    std::printf("  %zu residuals, %d unknowns; residuals at the start differ by at most %.1e\n",
                problem.terms().size(), problem.parameter_count(),
                StartResidualDifference(problem));
    PrintSide("TIRN", a);
    PrintSide("Ceres", b);
    std::fflush(stdout);
  }
  return 0;
}
