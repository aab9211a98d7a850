// Runs a command tool's entry point with its output and errors captured as text.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

namespace tirn::test {

struct ToolRun {
  int code = 0;
  std::string out, err;
};

// Reads a temporary file from its start and closes it.
inline std::string DrainToolFile(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

// `tool` takes (arguments without the program name, out, err) and returns the exit code.
template <typename Tool>
ToolRun RunTool(Tool tool, const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  ToolRun run;
  run.code = tool(args, out, err);
  run.out = DrainToolFile(out);
  run.err = DrainToolFile(err);
  return run;
}

}  // namespace tirn::test
