// Checking that a shared module's file is whole before the loader maps it.
#pragma once

#include <string>

namespace tirn {

// Why the shared module at `path` must not be loaded: its ELF headers place a header table or a
// segment past the end of the file (a cut or half-copied module), or the file cannot be read.
// The loader maps segments without checking them against the file's size, and the first touch of
// a page past the end kills the process with SIGBUS. Empty when the file is whole, and for files
// that are no 64-bit ELF file at all, which the loader itself refuses with a clear reason.
std::string ModuleFileProblem(const std::string& path);

}  // namespace tirn
