// The tirn-scene command: renders a named preset to a folder with its ground-truth file.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tirn::kit {

// `args` excludes the program name. Returns the exit code: 0 done, 1 failed, 2 bad usage.
int RunSceneTool(const std::vector<std::string>& args, std::FILE* out, std::FILE* err);

// The same with its progress lines dropped and its errors on standard error, for test fixtures.
int RunSceneToolQuietly(const std::vector<std::string>& args);

}  // namespace tirn::kit
