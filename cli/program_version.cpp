// The version line of tirn-cli. Needs nothing but the C library: the launcher links it.
#include "cli/program_version.h"

#include <cstdio>
#include <cstring>

#include "model/version.h"

namespace tirn::cli {

bool AsksForVersion(int argc, char** argv) { return argc >= 2 && std::strcmp(argv[1], "--version") == 0; }

void PrintProgramVersion() { std::printf("tirn-cli %s\n", ProgramVersion()); }

}  // namespace tirn::cli
