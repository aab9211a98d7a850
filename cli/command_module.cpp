// Entry point of tirn-cli's command module, called by the launcher once it has loaded the module:
// the start-up steps, then the command.
#include "cli/command_module.h"
#include "cli/commands.h"
#include "advanced/advanced_startup.h"
#include "base/atomic_file.h"
#include "model/startup.h"
#include "solve/solve_services.h"
#include "tracking/sift/sift_settings.h"
#include "tracking/tracking_services.h"

extern "C" int tirn_cli_module_main(int argc, char** argv) {
  // Help prints at once, without the start-up steps and their diagnostics.
  if (tirn::cli::AsksForInformationOnly(argc, argv)) return tirn::cli::RunCli(argc, argv);
  // An interrupted save leaves no temporary behind.
  tirn::InstallSaveInterruptHandlers();
  // The SIFT parameter block belongs to the log of SIFT runs only (the tracking stages turn it on).
  SetSiftParameterPrinting(false);
  // New models take their tracker and track linker from the tracking subsystem.
  tirn::InstallTrackingServices();
  // ... and their camera solver from the solve subsystem.
  tirn::InstallSolveServices();
  // The process-wide objects live for the whole run and are released in reverse order at exit.
  std::vector<tirn::StartupStep> steps = tirn::CoreStartupSteps({.settings_store = false});
  for (tirn::StartupStep& step : tirn::AdvancedStartupSteps()) steps.push_back(std::move(step));
  tirn::ProcessGlobals globals(std::move(steps));
  return tirn::cli::RunCli(argc, argv);
}
