// Entry points of tirn-cli's project module: help, the version and the commands that need only
// the project model, without the pipeline's image, movie and vision libraries.
#include "cli/command_module.h"
#include "cli/commands.h"
#include "base/atomic_file.h"
#include "model/startup.h"
#include "tracking/match_linker.h"

extern "C" int tirn_cli_module_runs(int argc, char** argv) {
  return tirn::cli::CanRunWith(tirn::cli::ProjectCommands(), argc, argv) ? 1 : 0;
}

extern "C" int tirn_cli_module_main(int argc, char** argv) {
  const auto& commands = tirn::cli::ProjectCommands();
  if (tirn::cli::AsksForInformationOnly(argc, argv)) return tirn::cli::RunCli(commands, argc, argv);
  tirn::InstallSaveInterruptHandlers();
  // Projects hold tracks: new models need the track linker. They get no tracker and no camera
  // solver, which these commands never call.
  tirn::InstallMatchLinkerFactory();
  tirn::ProcessGlobals globals(tirn::CoreStartupSteps({.settings_store = false}));
  return tirn::cli::RunCli(commands, argc, argv);
}
