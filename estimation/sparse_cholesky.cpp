// Sparse Cholesky solves of symmetric positive definite systems given by their lower triangle.
#include "estimation/sparse_cholesky.h"

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <vector>

#include <cholmod.h>
#include <dlfcn.h>

namespace tirn {
namespace {

// A function of the OpenMP runtime or the BLAS that the solver library brought in, or null. They
// are looked up rather than linked because only the solver library uses them. The global scope
// holds them when the program links the core; when a program loads the core as a local module
// (tirn-cli does), only a lookup through the solver library's own handle, which searches its
// dependencies, finds them.
void* SolverLibraryFunction(const char* name) {
  if (void* found = dlsym(RTLD_DEFAULT, name)) return found;
  static void* const solver = [] {
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&cholmod_start), &info) == 0 || info.dli_fname == nullptr) {
      return static_cast<void*>(nullptr);
    }
    // Already loaded: this only takes a reference, kept for the life of the process.
    return dlopen(info.dli_fname, RTLD_LAZY | RTLD_NOLOAD);
  }();
  return solver != nullptr ? dlsym(solver, name) : nullptr;
}

// The supernodal factorisation opens OpenMP parallel regions of a fixed team size (four threads)
// for work as small as zeroing or copying one supernode. Our factorisations are many and small:
// on a 1,000-frame orbit the calling thread spent a third of its time starting and joining those
// teams, and the team's threads spun between regions on processors the worker pool wanted; the
// focal starts, each factoring on a pool thread, opened a team apiece. The regions only move
// entries, so one thread gives the same factor. The OpenMP settings belong to the calling thread,
// so each thread makes them before its first factorisation: no nested team (max active levels
// 0) unless OMP_MAX_ACTIVE_LEVELS asks otherwise, and then teams sized to the processors free.
void KeepSolverTeamsOnCallingThread() {
  thread_local bool set = false;
  if (set) return;
  set = true;
  using SetInt = void (*)(int);
  if (std::getenv("OMP_MAX_ACTIVE_LEVELS") == nullptr) {
    if (auto set_levels =
            reinterpret_cast<SetInt>(SolverLibraryFunction("omp_set_max_active_levels"))) {
      set_levels(0);
    }
  }
  if (auto set_dynamic = reinterpret_cast<SetInt>(SolverLibraryFunction("omp_set_dynamic"))) {
    set_dynamic(1);
  }
}

// An optimised BLAS keeps a thread per processor that spins between calls. The supernodes here
// are small, so each call pays to wake the team for little work, and between factorisations the
// spinning threads take the processors from the worker pool that evaluates the residuals: an
// adjustment of four seconds on one BLAS thread took a minute on eight. The factorisations run
// their BLAS on one thread unless OPENBLAS_NUM_THREADS asks otherwise; with a BLAS without
// threads the setting does not exist and nothing changes.
void KeepBlasOnOneThread() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (std::getenv("OPENBLAS_NUM_THREADS") != nullptr) return;
    using SetThreads = void (*)(int);
    auto set = reinterpret_cast<SetThreads>(SolverLibraryFunction("openblas_set_num_threads"));
    if (set != nullptr) {
      set(1);
    }
  });
}

// A header over a triangle's arrays: the library reads them in place and never frees them.
// Without values it describes the pattern alone, which is all an analysis reads.
cholmod_sparse CholmodHeader(const CompressedColumns& triangle, bool with_values) {
  cholmod_sparse a{};
  a.nrow = static_cast<size_t>(triangle.n);
  a.ncol = static_cast<size_t>(triangle.n);
  a.nzmax = triangle.row_indices.size();
  a.p = const_cast<int*>(triangle.column_starts.data());
  a.i = const_cast<int*>(triangle.row_indices.data());
  a.x = with_values ? const_cast<double*>(triangle.values.data()) : nullptr;
  a.stype = (triangle.flags & kSparseUpper) != 0 ? 1 : -1;
  a.itype = CHOLMOD_INT;
  a.xtype = with_values ? CHOLMOD_REAL : CHOLMOD_PATTERN;
  a.dtype = CHOLMOD_DOUBLE;
  a.sorted = 1;
  a.packed = 1;
  return a;
}

bool IsSquareTriangle(const CompressedColumns& triangle) {
  return triangle.n >= 0 && triangle.n == triangle.m &&
         triangle.column_starts.size() == static_cast<size_t>(triangle.n) + 1;
}

// A square triangle with a right-hand side of its size.
bool IsSquareSystem(const CompressedColumns& triangle, const VecX& b) {
  return IsSquareTriangle(triangle) && b.size() == triangle.n;
}

}  // namespace

struct SparseCholesky::Library {
  cholmod_common common;
  cholmod_factor* factor = nullptr;
  // Pattern the symbolic factor was computed for, when the caller leaves the comparison to us.
  std::vector<int> column_starts;
  std::vector<int> row_indices;
  bool upper = false;

  Library() {
    KeepBlasOnOneThread();
    cholmod_start(&common);
    // Supernodes only where the library's own rule finds enough work per entry of the factor
    // (the dense camera blocks of long adjustments). The adjustments of a few key frames are
    // mostly points: as supernodes they made a BLAS call per point, and each call takes the
    // optimised BLAS's process-wide lock on its work buffers, so the focal starts, factoring on
    // several threads at once, spent more than half their time queueing for it (the initial
    // triple of a 60-frame orbit: 1.0 s wall, 4.4 CPU s; column by column 0.3 s, 1.5 CPU s).
    common.supernodal = CHOLMOD_AUTO;
    // L L' column by column too, so a matrix that is not positive definite still fails to factor
    // (L D L' would factor it and leave the damping loop a step uphill).
    common.final_ll = 1;
    // Failures are reported through our own return values and messages.
    common.print = 0;
  }
  ~Library() {
    if (factor != nullptr) cholmod_free_factor(&factor, &common);
    cholmod_finish(&common);
  }
  bool SamePattern(const CompressedColumns& a) const {
    return factor != nullptr && upper == IsUpper(a) && column_starts == a.column_starts &&
           row_indices == a.row_indices;
  }
  static bool IsUpper(const CompressedColumns& a) { return (a.flags & kSparseUpper) != 0; }
};

SparseCholesky::SparseCholesky() : library_(std::make_unique<Library>()) {}

SparseCholesky::~SparseCholesky() = default;

size_t SparseCholesky::peak_memory_bytes() const { return library_->common.memory_usage; }

bool SparseCholesky::Solve(const CompressedColumns& triangle, const VecX& b, VecX& x) {
  const bool changed = !library_->SamePattern(triangle);
  if (changed) {
    library_->column_starts = triangle.column_starts;
    library_->row_indices = triangle.row_indices;
    library_->upper = Library::IsUpper(triangle);
  }
  return FactorAndSolve(triangle, changed, b, x);
}

bool SparseCholesky::Solve(const CompressedColumns& triangle, bool pattern_changed, const VecX& b,
                           VecX& x) {
  // The kept copy would no longer describe the analysis.
  std::vector<int>().swap(library_->column_starts);
  std::vector<int>().swap(library_->row_indices);
  return FactorAndSolve(triangle, pattern_changed, b, x);
}

bool SparseCholesky::FactorAndSolve(const CompressedColumns& triangle, bool pattern_changed,
                                    const VecX& b, VecX& x) {
  if (!IsSquareSystem(triangle, b)) return false;
  if (triangle.n == 0) {
    x.resize(0);
    return true;
  }
  if ((pattern_changed || library_->factor == nullptr) && !Analyse(triangle, false)) return false;
  return Factor(triangle) && SolveWithFactor(b, x);
}

bool SparseCholesky::ChooseOrdering(const CompressedColumns& triangle, std::vector<int>& ordering) {
  if (!IsSquareTriangle(triangle)) return false;
  if (triangle.n == 0) {
    ordering.clear();
    return true;
  }
  cholmod_common& common = library_->common;
  cholmod_sparse a = CholmodHeader(triangle, false);
  common.status = CHOLMOD_OK;
  cholmod_factor* symbolic = cholmod_analyze(&a, &common);
  const bool analysed = symbolic != nullptr && common.status == CHOLMOD_OK;
  if (analysed) {
    const int* perm = static_cast<const int*>(symbolic->Perm);
    ordering.assign(perm, perm + triangle.n);
  }
  if (symbolic != nullptr) cholmod_free_factor(&symbolic, &common);
  return analysed;
}

bool SparseCholesky::SolveOrdered(const CompressedColumns& ordered_lower,
                                  const std::vector<int>& ordering, bool pattern_changed,
                                  const VecX& b, VecX& x) {
  const int n = ordered_lower.n;
  if (!IsSquareSystem(ordered_lower, b) || (ordered_lower.flags & kSparseUpper) != 0 ||
      ordering.size() != static_cast<size_t>(n)) {
    return false;
  }
  std::vector<int>().swap(library_->column_starts);
  std::vector<int>().swap(library_->row_indices);
  if (n == 0) {
    x.resize(0);
    return true;
  }
  if ((pattern_changed || library_->factor == nullptr) && !Analyse(ordered_lower, true)) {
    return false;
  }
  if (!Factor(ordered_lower)) return false;
  // The factor's unknowns come in `ordering`: permute b into it and the solution back out of it,
  // as the library does itself with its own permutation.
  VecX ordered_b(n);
  for (int k = 0; k < n; ++k) ordered_b[k] = b[ordering[static_cast<size_t>(k)]];
  VecX ordered_x;
  if (!SolveWithFactor(ordered_b, ordered_x)) return false;
  x.resize(n);
  for (int k = 0; k < n; ++k) x[ordering[static_cast<size_t>(k)]] = ordered_x[k];
  return true;
}

bool SparseCholesky::Analyse(const CompressedColumns& triangle, bool natural_ordering) {
  cholmod_common& common = library_->common;
  if (library_->factor != nullptr) cholmod_free_factor(&library_->factor, &common);
  cholmod_sparse a = CholmodHeader(triangle, false);
  const int saved_methods = common.nmethods;
  const int saved_ordering = common.method[0].ordering;
  const int saved_postorder = common.postorder;
  if (natural_ordering) {
    // The matrix comes in the order the library chose for it before, already postordered.
    common.nmethods = 1;
    common.method[0].ordering = CHOLMOD_NATURAL;
    common.postorder = 0;
  }
  common.status = CHOLMOD_OK;
  library_->factor = cholmod_analyze(&a, &common);
  common.nmethods = saved_methods;
  common.method[0].ordering = saved_ordering;
  common.postorder = saved_postorder;
  ++analyses_;
  if (library_->factor == nullptr || common.status != CHOLMOD_OK) {
    if (library_->factor != nullptr) cholmod_free_factor(&library_->factor, &common);
    return false;
  }
  return true;
}

bool SparseCholesky::Factor(const CompressedColumns& triangle) {
  cholmod_common& common = library_->common;
  cholmod_sparse a = CholmodHeader(triangle, true);
  KeepSolverTeamsOnCallingThread();
  // cholmod_factorize returns TRUE even for a matrix that is not positive definite; that is
  // reported only through the status and the factor's minor.
  common.status = CHOLMOD_OK;
  cholmod_factorize(&a, library_->factor, &common);
  ++factorizations_;
  return common.status == CHOLMOD_OK && library_->factor->minor == library_->factor->n;
}

bool SparseCholesky::SolveWithFactor(const VecX& b, VecX& x) {
  cholmod_common& common = library_->common;
  const Eigen::Index n = b.size();
  cholmod_dense rhs{};
  rhs.nrow = static_cast<size_t>(n);
  rhs.ncol = 1;
  rhs.nzmax = static_cast<size_t>(n);
  rhs.d = static_cast<size_t>(n);
  rhs.x = const_cast<double*>(b.data());
  rhs.xtype = CHOLMOD_REAL;
  rhs.dtype = CHOLMOD_DOUBLE;
  cholmod_dense* solution = cholmod_solve(CHOLMOD_A, library_->factor, &rhs, &common);
  if (solution == nullptr || common.status != CHOLMOD_OK) {
    if (solution != nullptr) cholmod_free_dense(&solution, &common);
    return false;
  }
  const double* values = static_cast<const double*>(solution->x);
  bool finite = true;
  for (Eigen::Index i = 0; i < n; ++i) {
    finite = finite && std::isfinite(values[i]);
  }
  if (finite) {
    x = Eigen::Map<const VecX>(values, n);
  }
  cholmod_free_dense(&solution, &common);
  return finite;
}

}  // namespace tirn
