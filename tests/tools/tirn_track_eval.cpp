// tirn-track-eval: scores tracked features against the true projections of a synthetic preset.
#include <cstdio>
#include <string>
#include <vector>

#include "support/track_eval_tool.h"

int main(int argc, char** argv) {
  return tirn::kit::RunTrackEvalTool(std::vector<std::string>(argv + 1, argv + argc), stdout, stderr);
}
