// Opening a shared module beside the program's own code on first use.
#pragma once

#include <string>

namespace tirn {

// Opens `file` from the folder of the binary (program or module) that holds this code and returns
// the address of its symbol `entry`. The module stays loaded for the rest of the process. Returns
// null with `why` set when the file is missing, cannot be loaded or lacks the symbol. Callers keep
// the result: each call opens the module again (dlopen counts references, so that is cheap).
void* OpenModuleEntry(const std::string& file, const char* entry, std::string& why);

}  // namespace tirn
