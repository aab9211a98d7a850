// tirn-cli batch: runs the batch runner on a script of projects, as the window's Batch Tracking
// does, printing a line per project and the counts at the end.
#include <cstdio>

#include "cli/cli_args.h"
#include "cli/commands.h"
#include "model/batch_tracking.h"

namespace tirn::cli {

namespace {

constexpr char kBatchUsage[] =
    "usage: tirn-cli batch SCRIPT\n"
    "SCRIPT holds the number of projects, then one project path per line (no blanks in a path;\n"
    "a relative path starts from the current folder). Each project is loaded, tracked over its\n"
    "whole sequence, its tracks selected and its cameras solved, and saved back to its file. A\n"
    "project that cannot be loaded is skipped; one whose solve fails is not saved. Exits 0 when\n"
    "every project was done, 1 otherwise.\n";

}  // namespace

int RunBatchCommand(const Args& args) {
  if (AsksForHelp(args)) return PrintUsage(kBatchUsage);
  if (args.size() != 1 || (!args[0].empty() && args[0][0] == '-')) {
    std::fputs(kBatchUsage, stderr);
    return 2;
  }
  SysManger::BatchTrackingManger* runner = SysManger::BatchRunner();
  if (runner == nullptr) {
    std::fprintf(stderr, "tirn-cli batch: the batch runner was not started\n");
    return 1;
  }
  const SysManger::BatchSummary summary = runner->RunScript(args[0]);
  if (!summary.script_read) {
    std::fprintf(stderr, "tirn-cli batch: %s\n", summary.script_problem.c_str());
    return 1;
  }
  return summary.AllDone() ? 0 : 1;
}

}  // namespace tirn::cli
