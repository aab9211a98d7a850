// The commands the project module runs: they read and write projects and nothing heavier (see
// pipeline_commands.cpp for how commands are split between the modules).
#include "cli/commands.h"

namespace tirn::cli {

const std::vector<Command>& ProjectCommands() {
  static const std::vector<Command> table = {
      {"options", RunOptionsCommand},
      {"load", RunLoadCommand},
      {"convert", RunConvertCommand},
  };
  return table;
}

}  // namespace tirn::cli
