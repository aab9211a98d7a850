// The entry point the tirn-cli launcher looks up in the command module it loads.
#pragma once

// Runs tirn-cli with its whole command line, as main would; returns the exit code.
extern "C" int tirn_cli_module_main(int argc, char** argv);
using TirnCliModuleMain = int (*)(int argc, char** argv);
inline constexpr const char* kTirnCliModuleEntry = "tirn_cli_module_main";
