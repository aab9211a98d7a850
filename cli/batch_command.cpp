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
    "project that cannot be loaded is skipped; one whose solve fails is not saved. A project\n"
    "whose focal length the pictures do not determine (a camera that only trucks or pushes) is\n"
    "saved but counted apart, with the reason. SCRIPT must be a regular file whose count agrees\n"
    "with the paths after it. Exits 0 when every project was done, 3 when the others were done\n"
    "but some focal length was not determined, 1 otherwise.\n";

// The exit status when a project's focal length was left open, as `solve` gives it for one.
constexpr int kSomeFocalOpenExit = 3;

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
  if (!summary.script_problem.empty()) {
    std::fprintf(stderr, "tirn-cli batch: %s\n", summary.script_problem.c_str());
  }
  for (const SysManger::BatchProjectResult& project : summary.projects) {
    if (project.outcome == SysManger::BatchProjectResult::Outcome::kDone) continue;
    std::fprintf(stderr, "tirn-cli batch: %s %s: %s\n", project.path.c_str(),
                 SysManger::BatchOutcomeWord(project.outcome), project.reason.c_str());
  }
  if (summary.AllDone()) return 0;
  return summary.FocalOpenOnly() ? kSomeFocalOpenExit : 1;
}

}  // namespace tirn::cli
