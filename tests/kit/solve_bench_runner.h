// Runs tirn-solve-bench in process and keeps what it printed on either stream.
#pragma once

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "support/solve_bench.h"

namespace tirn::kit {

struct BenchRun {
  int code = 0;
  std::string out, err;
};

inline std::string DrainBenchFile(std::FILE* f) {
  std::fflush(f);
  std::rewind(f);
  std::string text;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return text;
}

inline BenchRun RunBench(const std::vector<std::string>& args) {
  std::FILE* out = std::tmpfile();
  std::FILE* err = std::tmpfile();
  BenchRun run;
  run.code = RunSolveBenchTool(args, out, err);
  run.out = DrainBenchFile(out);
  run.err = DrainBenchFile(err);
  return run;
}

inline bool Has(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// The number after "\"key\": " in the JSON line; NaN when the key is missing or null.
inline double JsonNumber(const std::string& json, const std::string& key) {
  const std::string tag = "\"" + key + "\": ";
  const size_t at = json.find(tag);
  if (at == std::string::npos) return std::nan("");
  return std::strtod(json.c_str() + at + tag.size(), nullptr);
}

}  // namespace tirn::kit
