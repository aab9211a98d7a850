// tirn-solve-bench: runs one solver step on a synthetic preset and prints its figures as JSON.
#include <cstdio>
#include <string>
#include <vector>

#include "support/solve_bench.h"

int main(int argc, char** argv) {
  return tirn::kit::RunSolveBenchTool(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
