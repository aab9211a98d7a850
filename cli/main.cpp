// Entry point of tirn-cli: prints the version at once and loads a command module for anything
// else. The project module, small and quick to load, answers help and the commands that touch only
// projects; the pipeline module brings in the core and its image, movie and vision libraries, whose
// loading is most of the start-up time, and runs the rest. The launcher itself links only the C and
// C++ runtimes.
#include <dlfcn.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "base/module_file_check.h"
#include "cli/command_module.h"
#include "cli/program_version.h"

namespace {

namespace fs = std::filesystem;

// The folder the executable really lives in (symbolic links resolved).
fs::path LauncherFolder() {
  std::error_code error;
  const fs::path exe = fs::read_symlink("/proc/self/exe", error);
  return error ? fs::path() : exe.parent_path();
}

// A module sits beside the executable in the build tree and in the library folder of an
// installation. Only these two places are searched, both fixed relative to the executable: a
// search path from the environment could make tirn-cli run someone else's code.
fs::path FindCommandModule(const fs::path& folder, const char* file) {
  const fs::path candidates[] = {folder / file, folder / TIRN_CLI_MODULE_FROM_BIN / file};
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal();
  }
  return {};
}

// Loads a module (never unloaded: its static objects and exit handlers run when the process
// exits); prints why and returns null when it cannot.
void* LoadModule(const fs::path& folder, const char* file) {
  const fs::path module = folder.empty() ? fs::path() : FindCommandModule(folder, file);
  if (module.empty()) {
    std::fprintf(stderr, "tirn-cli: cannot find %s beside the program in %s or in %s\n", file,
                 folder.c_str(), (folder / TIRN_CLI_MODULE_FROM_BIN).lexically_normal().c_str());
    return nullptr;
  }
  // A cut module would be mapped all the same, and the first touch of its missing part kills
  // the process.
  if (const std::string problem = tirn::ModuleFileProblem(module.string()); !problem.empty()) {
    std::fprintf(stderr, "tirn-cli: cannot load %s: %s\n", module.c_str(), problem.c_str());
    return nullptr;
  }
  void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) std::fprintf(stderr, "tirn-cli: cannot load %s\n", dlerror());
  return handle;
}

int RunModule(void* handle, const char* file, int argc, char** argv) {
  const auto entry = reinterpret_cast<TirnCliModuleMain>(dlsym(handle, kTirnCliModuleEntry));
  if (entry == nullptr) {
    std::fprintf(stderr, "tirn-cli: %s has no entry point %s\n", file, kTirnCliModuleEntry);
    return 1;
  }
  return entry(argc, argv);
}

}  // namespace

int main(int argc, char** argv) {
  if (tirn::cli::AsksForVersion(argc, argv)) {
    tirn::cli::PrintProgramVersion();
    return 0;
  }
  const fs::path folder = LauncherFolder();
  void* project = LoadModule(folder, TIRN_CLI_PROJECT_MODULE_FILE);
  if (project == nullptr) return 1;
  const auto runs = reinterpret_cast<TirnCliModuleRuns>(dlsym(project, kTirnCliModuleRuns));
  if (runs != nullptr && runs(argc, argv) != 0) {
    return RunModule(project, TIRN_CLI_PROJECT_MODULE_FILE, argc, argv);
  }
  // The optimised BLAS the pipeline module brings in starts a thread per processor as it loads,
  // and each spins for a while waiting for work: the factorisations run their BLAS on one thread
  // (unless OPENBLAS_NUM_THREADS asks otherwise), so the spinning only took the processors from
  // the frame workers at the start of every command, about a tenth of a second each. The same
  // rule, applied before the library loads; a value the user set is kept.
  setenv("OPENBLAS_NUM_THREADS", "1", 0);
  void* pipeline = LoadModule(folder, TIRN_CLI_MODULE_FILE);
  if (pipeline == nullptr) return 1;
  return RunModule(pipeline, TIRN_CLI_MODULE_FILE, argc, argv);
}
