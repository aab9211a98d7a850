// Entry point of tirn-cli: prints the version at once and loads the command module for anything
// else. The module brings in the core and its image, movie and vision libraries; loading them is
// most of the start-up time, so the launcher itself links only the C and C++ runtimes.
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
#include <system_error>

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

// The module sits beside the executable in the build tree and in the library folder of an
// installation. Only these two places are searched, both fixed relative to the executable: a
// search path from the environment could make tirn-cli run someone else's code.
fs::path FindCommandModule(const fs::path& folder) {
  const fs::path candidates[] = {folder / TIRN_CLI_MODULE_FILE,
                                 folder / TIRN_CLI_MODULE_FROM_BIN / TIRN_CLI_MODULE_FILE};
  for (const fs::path& candidate : candidates) {
    std::error_code error;
    if (fs::is_regular_file(candidate, error)) return candidate.lexically_normal();
  }
  return {};
}

}  // namespace

int main(int argc, char** argv) {
  if (tirn::cli::AsksForVersion(argc, argv)) {
    tirn::cli::PrintProgramVersion();
    return 0;
  }
  const fs::path folder = LauncherFolder();
  const fs::path module = folder.empty() ? fs::path() : FindCommandModule(folder);
  if (module.empty()) {
    std::fprintf(stderr, "tirn-cli: cannot find %s beside the program in %s or in %s\n",
                 TIRN_CLI_MODULE_FILE, folder.c_str(),
                 (folder / TIRN_CLI_MODULE_FROM_BIN).lexically_normal().c_str());
    return 1;
  }
  // Never unloaded: the module's static objects and exit handlers run when the process exits.
  void* handle = dlopen(module.c_str(), RTLD_LAZY | RTLD_LOCAL);
  if (handle == nullptr) {
    std::fprintf(stderr, "tirn-cli: cannot load %s\n", dlerror());
    return 1;
  }
  const auto entry = reinterpret_cast<TirnCliModuleMain>(dlsym(handle, kTirnCliModuleEntry));
  if (entry == nullptr) {
    std::fprintf(stderr, "tirn-cli: %s has no entry point %s\n", module.c_str(), kTirnCliModuleEntry);
    return 1;
  }
  return entry(argc, argv);
}
