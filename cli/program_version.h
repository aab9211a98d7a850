// The version line of tirn-cli, printed by the launcher and by the in-process command runner.
#pragma once

namespace tirn::cli {

// True when the command line is "tirn-cli --version ...".
bool AsksForVersion(int argc, char** argv);

// Prints "tirn-cli <version>" on the standard output.
void PrintProgramVersion();

}  // namespace tirn::cli
