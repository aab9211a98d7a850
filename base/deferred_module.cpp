// Opening a shared module beside the program's own code on first use.
#include "base/deferred_module.h"

#include <dlfcn.h>

#include <filesystem>
#include <system_error>

#include "base/module_file_check.h"

namespace tirn {
namespace {

// The folder of the binary this function was linked into: a command module finds its helper
// modules beside itself, in the build tree and in an installation alike. Only that folder is
// searched; a search path from the environment could make the program run someone else's code.
std::filesystem::path OwnFolder() {
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(&OwnFolder), &info) == 0 || info.dli_fname == nullptr) return {};
  std::error_code error;
  const std::filesystem::path own = std::filesystem::canonical(info.dli_fname, error);
  return error ? std::filesystem::path() : own.parent_path();
}

}  // namespace

void* OpenModuleEntry(const std::string& file, const char* entry, std::string& why) {
  const std::filesystem::path folder = OwnFolder();
  const std::filesystem::path module = folder / file;
  std::error_code error;
  if (folder.empty() || !std::filesystem::is_regular_file(module, error)) {
    why = "cannot find " + file + " in " + folder.string();
    return nullptr;
  }
  // A cut module would be mapped all the same, and the first touch of its missing part kills
  // the process.
  if (const std::string problem = ModuleFileProblem(module.string()); !problem.empty()) {
    why = "cannot load " + module.string() + ": " + problem;
    return nullptr;
  }
  void* handle = dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) {
    const char* text = dlerror();
    why = "cannot load " + module.string() + (text ? std::string(": ") + text : std::string());
    return nullptr;
  }
  void* address = dlsym(handle, entry);
  if (address == nullptr) why = module.string() + " has no entry point " + entry;
  return address;
}

}  // namespace tirn
