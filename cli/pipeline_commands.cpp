// The commands the pipeline module runs: every subcommand.
#include "cli/commands.h"
#include "tracking/sift/sift_settings.h"

namespace tirn::cli {

// How commands reach the libraries they need. The launcher loads one of two modules:
// - the project module (project_module.cpp) links only the project model and its files, and
//   starts in a few milliseconds: it runs the commands of ProjectCommands(), and help;
// - the pipeline module (command_module.cpp) links the whole core with its image, movie and
//   vision libraries (OpenImageIO, FFmpeg, OpenCV: a few hundred shared objects, about a second
//   of start-up): it runs every command of Commands().
// A new command gets its help row in CommandHelpList() (commands.cpp) and its runner below. Add
// it to ProjectCommands() (project_commands.cpp) as well only when it reads and writes nothing but
// projects, track files and settings (no pictures, tracking, solving or movies): the project
// module's link would otherwise pull those libraries in, which the launch test
// (tests/cli/program_launch_test.cpp) reports. Each command's runner lives in a file of its own,
// so that linking one does not pull in another.
const std::vector<Command>& Commands() {
  static const std::vector<Command> table = {
      {"options", RunOptionsCommand}, {"import", RunImportCommand},
      {"load", RunLoadCommand},       {"save", RunSaveCommand},
      {"convert", RunConvertCommand}, {"track", RunTrackCommand},
      {"solve", RunSolveCommand},     {"straighten", RunStraightenCommand},
      {"set-frame", RunSetFrameCommand},
      {"stabilise", RunStabiliseCommand},
      {"export", RunExportCommand},   {"batch", RunBatchCommand},
      {"merge-tracks", RunMergeTracksCommand}, {"similarity-map", RunSimilarityMapCommand},
      {"match-videos", RunMatchVideosCommand}, {"register", RunRegisterCommand},
  };
  return table;
}

int RunCli(int argc, char** argv) {
  SetSiftParameterPrinting(false);  // the tracking stages turn it on for the runs it belongs to
  return RunCli(Commands(), argc, argv);
}

}  // namespace tirn::cli
