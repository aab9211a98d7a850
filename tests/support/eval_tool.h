// The tirn-eval command: scores an estimated camera file against a ground-truth camera file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tirn::kit {

// `args` excludes the program name. Returns the exit code: 0 done, 1 unreadable or mismatched
// files, 2 bad usage.
int RunEvalTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace tirn::kit
