// The subcommands of tirn-cli and the table that dispatches to them.
#pragma once

#include <string>
#include <vector>

namespace tirn::cli {

using Args = std::vector<std::string>;

struct Command {
  const char* name;
  const char* usage;    // argument synopsis shown by --help
  const char* summary;  // one line shown by --help
  int (*run)(const Args& args);  // args after the subcommand name; returns the exit code
};

// Every subcommand, in the order --help lists them.
const std::vector<Command>& Commands();

// Subcommands, one per file cli/<name>_command.cpp.
int RunOptionsCommand(const Args& args);
int RunImportCommand(const Args& args);
int RunLoadCommand(const Args& args);
int RunSaveCommand(const Args& args);
int RunConvertCommand(const Args& args);
int RunTrackCommand(const Args& args);
int RunExportCommand(const Args& args);
int RunSolveCommand(const Args& args);
int RunStraightenCommand(const Args& args);
int RunMergeTracksCommand(const Args& args);
int RunSimilarityMapCommand(const Args& args);

// Parses the whole command line and runs the chosen subcommand. Messages meant for a message box
// are printed on the standard output.
int RunCli(int argc, char** argv);

// True when the arguments only ask for the help text or the version, which need no start-up.
bool AsksForInformationOnly(int argc, char** argv);

}  // namespace tirn::cli
