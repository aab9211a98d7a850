// Entry point of tirn-cli.
#include "cli/commands.h"

int main(int argc, char** argv) { return tirn::cli::RunCli(argc, argv); }
