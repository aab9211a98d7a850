// The entry points the tirn-cli launcher looks up in the command modules it loads.
#pragma once

// Runs tirn-cli with its whole command line, as main would; returns the exit code.
extern "C" int tirn_cli_module_main(int argc, char** argv);
using TirnCliModuleMain = int (*)(int argc, char** argv);
inline constexpr const char* kTirnCliModuleEntry = "tirn_cli_module_main";

// Offered by the project module only: 1 when it can run the command line itself, 0 when the
// command needs the pipeline module.
extern "C" int tirn_cli_module_runs(int argc, char** argv);
using TirnCliModuleRuns = int (*)(int argc, char** argv);
inline constexpr const char* kTirnCliModuleRuns = "tirn_cli_module_runs";
