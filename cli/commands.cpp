// The help table of tirn-cli's subcommands and the top-level option handling.
#include "cli/commands.h"

#include <cstdio>
#include <cstring>

#include "cli/cli_args.h"
#include "cli/console_prompts.h"
#include "cli/program_version.h"

namespace tirn::cli {

// Turns a command line into one outcome: the help text, the version, a subcommand's run or a
// refusal, each with its exit code. Two tables work together: the help table here names the
// subcommands of the whole program, while the Command table passed in holds those the running
// module can execute. A name is looked up in the passed table first; the help table then tells a
// command left out of it from a mistyped one. CanRunWith makes the same tests beforehand without
// running anything, so the two must change together.
const std::vector<CommandHelp>& CommandHelpList() {
  // Built on the first call and kept until exit, so the returned reference stays valid. A row
  // whose name is in no Command table still counts as known, and RunCli answers it with exit code
  // 1 instead of 2.
  static const std::vector<CommandHelp> table = {
      {"options", "", "create a project model and print its options and defaults"},
      {"import", "<first-image> [--first N] [--last N] [--step N]",
       "set up an image sequence and print its frames, picture size and default intrinsics"},
      {"load", "PROJECT [--no-descriptors] [--export-tracks FILE]",
       "read a project (.tirb binary, anything else text) and print what it holds"},
      {"save", "OUT (--sequence FIRST_IMAGE FIRST LAST [STEP] | --project IN) [--import-tracks FILE] "
               "[--no-descriptors]",
       "write a project made from an image sequence or another project"},
      {"convert", "IN OUT [--no-descriptors]",
       "rewrite a project in the format of OUT's extension (.tirb binary, else text)"},
      {"track", "(--sequence FIRST_IMAGE FIRST LAST [STEP] | --project IN) [--tracker klt|sift|hybrid] "
                "[--range START END] [--min-length N] [--export-tracks FILE] [--save OUT] [--verbose]",
       "track features, link and select tracks and pick key frames; print a summary"},
      {"solve", "(--sequence FIRST_IMAGE FIRST LAST [STEP] | --project IN) [--tracker klt|sift|hybrid] "
                "[--motion FREE_MOVE|ROTATION_ONLY] "
                "[--camera-model 0x1111|0x1112|0x1114] [--focal PX] [--no-initial-selection] "
                "[--full-adjust] [--refine] [--seed N] [--fixed-position | --direct] [--save OUT] "
                "[--export FILE] [--cameras FILE] [--verbose]",
       "track when there are no tracks, select tracks and key frames, solve the cameras; print a summary"},
      {"straighten", "--project IN START END [--weight W] [--iterations N] --save OUT",
       "hold the solved camera path between two frames towards a straight line and save the project"},
      {"merge-tracks", "PROJECT --save OUT [--neighbours K] [--block-threshold T] [--block-range R] "
                       "[--block-number N] [--passes P] [--match-threshold M] [--check-image FILE]",
       "merge the tracks of one scene point that tracking cut apart (needs SIFT or hybrid tracks) "
       "and save the project"},
      {"similarity-map", "PROJECT OUT [--kind merge|full|subsequence|sequential] [--neighbours K]",
       "write a picture of how strongly each pair of frames is related through the tracks"},
      {"match-videos", "SHOTS_FILE",
       "find the tracks that the solved videos listed in a video-shots file share and write them "
       "into the file"},
      {"register", "SET_FILE [--estimate-transforms] [--joint N]",
       "move the projects of a video set into one frame by their transforms (given or estimated), "
       "refine them jointly through their shared tracks N times over, and save them"},
      {"set-frame", "PROJECT --points A,B,C[,...] [--origin A] [--x-axis A,B] [--length A,B,LENGTH] --save OUT",
       "put chosen tracks on the floor z = 0, set origin, X axis and scale, and save the project"},
      {"stabilise", "PROJECT OUT_FIRST_IMAGE [--model affine|homography|camera] [--range N] "
                    "[--warp planar|constant-depth] [--rotation-weight W] [--zoom-weight W] "
                    "[--translation-weight W]",
       "stabilise the frames by their image motion or their solved camera path and write them as "
       "numbered pictures"},
      {"export", "PROJECT OUT [--kind cameras|tracks|keypoints|lifetime|histogram|photo-tourism|movie] "
                 "[--flags N] [--scale S] [--tracker klt|sift|hybrid] [--codec NAME] | --list-codecs",
       "write the cameras and points (.txt, .ms, .ma), a track file or the pictures as an AVI movie"},
      {"batch", "SCRIPT",
       "track, select and solve every project a script names, saving each back to its file"},
  };
  return table;
}

static void PrintHelp() {
  std::printf("usage: tirn-cli [--help] [--version] <command> [arguments]\n\n");
  std::printf("TIRN camera tracker without a user interface.\n\ncommands:\n");
  for (const CommandHelp& c : CommandHelpList()) {
    // Names are padded to ten columns, not cut: a longer one such as similarity-map, with 14
    // characters, pushes its usage to the right.
    std::printf("  %-10s %s\n      %s\n", c.name, c.usage, c.summary);
  }
  std::printf("\n%s", kSequenceHelp);
}

// Looks at the first argument only, unlike the overload taking Args: "tirn-cli load --help" is
// false here, and --help reaches the load command among its arguments. The argc test must come
// first, because argv[1] is null when no argument was given.
static bool AsksForHelp(int argc, char** argv) {
  return argc < 2 || std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0;
}

static bool IsKnownCommand(const char* name) {
  for (const CommandHelp& c : CommandHelpList()) {
    if (std::strcmp(name, c.name) == 0) return true;
  }
  return false;
}

// The result points into the caller's vector, so it holds only while that vector lives unchanged.
// Names must match whole and in case.
static const Command* FindCommand(const std::vector<Command>& commands, const char* name) {
  for (const Command& c : commands) {
    if (std::strcmp(name, c.name) == 0) return &c;
  }
  return nullptr;
}

// False also guarantees that argv[1] exists, since a bare call counts as asking for help.
bool AsksForInformationOnly(int argc, char** argv) {
  return AsksForHelp(argc, argv) || AsksForVersion(argc, argv);
}

bool CanRunWith(const std::vector<Command>& commands, int argc, char** argv) {
  // The first test has to stay first, as the others read argv[1]. With a table lacking solve,
  // "solve" gives false, while the misspelt "slove" gives true, because RunCli refuses it alike
  // with any table.
  return AsksForInformationOnly(argc, argv) || !IsKnownCommand(argv[1]) ||
         FindCommand(commands, argv[1]) != nullptr;
}

int RunCli(const std::vector<Command>& commands, int argc, char** argv) {
  // Declared before everything else so that the console prompts are in place during the command's
  // run; its destructor clears the prompt service on every return path.
  const ConsolePromptScope prompts;
  if (AsksForHelp(argc, argv)) {
    PrintHelp();
    // A bare call prints the same text as --help but counts as a usage error, so a script that
    // lost its arguments does not see success.
    return argc < 2 ? 2 : 0;
  }
  if (AsksForVersion(argc, argv)) {
    PrintProgramVersion();
    return 0;
  }
  // Here argc is at least 2, so the range starting at argv + 2 is valid; with nothing after the
  // name it is empty.
  if (const Command* c = FindCommand(commands, argv[1])) return c->run(Args(argv + 2, argv + argc));
  if (IsKnownCommand(argv[1])) {
    std::fprintf(stderr, "tirn-cli: command '%s' is not part of this module\n", argv[1]);
    return 1;
  }
  std::fprintf(stderr, "tirn-cli: unknown command '%s' (see tirn-cli --help)\n", argv[1]);
  return 2;
}

}  // namespace tirn::cli
