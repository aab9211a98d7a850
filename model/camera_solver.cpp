// The headless camera solver and the factory through which a model gets its solver.
#include "model/camera_solver.h"

#include <cstdio>
#include <mutex>

namespace tirn {

namespace {
// Always gives false, so each solve below can report and fail in one return.
bool NotInstalled(const char* what) {
  std::printf("No camera solver is installed: %s failed.\n", what);
  return false;
}
}  // namespace

bool HeadlessCameraSolver::Track() { return NotInstalled("camera solve"); }
bool HeadlessCameraSolver::RefineAll() { return NotInstalled("camera refinement"); }
bool HeadlessCameraSolver::SolveFramePosesFocalKnown() { return NotInstalled("frame pose solve"); }
bool HeadlessCameraSolver::SolveFramePosesFocalConstant() { return NotInstalled("frame pose solve"); }
bool HeadlessCameraSolver::SolveFramePosesFocalVariable() { return NotInstalled("frame pose solve"); }

namespace {
std::mutex factory_mutex;
CameraSolverFactory& Factory() {
  // Built on first use, so a factory can be installed even during another file's static
  // initialisation.
  static CameraSolverFactory factory;
  return factory;
}
}  // namespace

void SetCameraSolverFactory(CameraSolverFactory factory) {
  std::lock_guard lock(factory_mutex);
  Factory() = std::move(factory);
}

std::unique_ptr<CameraSolver> MakeCameraSolver() {
  std::lock_guard lock(factory_mutex);
  // The factory runs with the lock held, so it must not call MakeCameraSolver or
  // SetCameraSolverFactory itself. A null it returns is passed on; the headless solver replaces
  // only an empty factory.
  if (Factory()) return Factory()();
  return std::make_unique<HeadlessCameraSolver>();
}

}  // namespace tirn
