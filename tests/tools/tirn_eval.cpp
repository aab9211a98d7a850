// tirn-eval: scores an estimated camera path against ground truth.
#include <cstdio>
#include <string>
#include <vector>

#include "support/eval_tool.h"

int main(int argc, char** argv) {
  return tirn::kit::RunEvalTool(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
