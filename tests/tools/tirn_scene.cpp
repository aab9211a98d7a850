// tirn-scene: renders a synthetic preset sequence with its ground-truth cameras.
#include <cstdio>
#include <string>
#include <vector>

#include "support/scene_tool.h"

int main(int argc, char** argv) {
  return tirn::kit::RunSceneTool(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
