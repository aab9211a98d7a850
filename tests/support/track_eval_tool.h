// The tirn-track-eval command: scores a feature-track file against a preset's true projections.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tirn::kit {

// `args` excludes the program name. Returns the exit code: 0 done, 1 failed, 2 bad usage.
int RunTrackEvalTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

}  // namespace tirn::kit
