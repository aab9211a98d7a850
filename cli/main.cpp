// Entry point of tirn-cli.
#include "cli/commands.h"
#include "model/atomic_file.h"
#include "model/startup.h"
#include "solve/solve_services.h"
#include "tracking/tracking_services.h"

int main(int argc, char** argv) {
  // Help and version print at once, without the start-up steps and their diagnostics.
  if (tirn::cli::AsksForInformationOnly(argc, argv)) return tirn::cli::RunCli(argc, argv);
  // An interrupted save leaves no temporary behind.
  tirn::InstallSaveInterruptHandlers();
  // New models take their tracker and track linker from the tracking subsystem.
  tirn::InstallTrackingServices();
  // ... and their camera solver from the solve subsystem.
  tirn::InstallSolveServices();
  // The process-wide objects live for the whole run and are released in reverse order at exit.
  tirn::ProcessGlobals globals(tirn::CoreStartupSteps({.settings_store = false}));
  return tirn::cli::RunCli(argc, argv);
}
