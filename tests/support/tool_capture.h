// Runs a command tool's entry point with its output and errors captured as text.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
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

// The number after "key": in a JSON line; not a number when the key is missing or null.
inline double JsonNumber(const std::string& json, const std::string& key) {
  const std::string tag = "\"" + key + "\": ";
  const size_t at = json.find(tag);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(json.c_str() + at + tag.size(), nullptr);
}

}  // namespace tirn::test
