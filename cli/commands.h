// The subcommands of tirn-cli and the tables that dispatch to them.
#pragma once

#include <string>
#include <vector>

namespace tirn::cli {

using Args = std::vector<std::string>;

// What --help shows of one subcommand.
struct CommandHelp {
  const char* name;
  const char* usage;    // argument synopsis
  const char* summary;  // one line
};

struct Command {
  const char* name;
  int (*run)(const Args& args);  // args after the subcommand name; returns the exit code
};

// Every subcommand, in the order --help lists them.
const std::vector<CommandHelp>& CommandHelpList();

// The commands of the pipeline module: every subcommand.
const std::vector<Command>& Commands();
// The commands of the project module: those that need only the project model and its files.
const std::vector<Command>& ProjectCommands();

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
int RunSetFrameCommand(const Args& args);
int RunStabiliseCommand(const Args& args);
int RunBatchCommand(const Args& args);
int RunMatchVideosCommand(const Args& args);
int RunRegisterCommand(const Args& args);

// Parses the whole command line and runs the chosen subcommand of `commands` (every subcommand
// when omitted). Messages meant for a message box are printed on the standard output.
int RunCli(int argc, char** argv);
int RunCli(const std::vector<Command>& commands, int argc, char** argv);

// True when the arguments only ask for the help text or the version, which need no start-up.
bool AsksForInformationOnly(int argc, char** argv);

// True when `commands` can answer the command line by itself: help, version, a command it holds,
// or a name that no table knows (refused with the same message everywhere).
bool CanRunWith(const std::vector<Command>& commands, int argc, char** argv);

}  // namespace tirn::cli
