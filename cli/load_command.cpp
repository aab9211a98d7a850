// tirn-cli load: reads a project (text or binary by extension) and prints what it holds.
#include <cstdio>
#include <cstring>
#include <optional>
#include <string>

#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "model/camera_motion.h"
#include "model/global_model.h"

namespace tirn::cli {

// Reads the options, loads the project into the global model and prints its summary, then writes
// the feature tracks if a file was named for them. The summary comes first, so it still appears
// when the track export fails. Bad arguments end in the usage text before anything is loaded.
int RunLoadCommand(const Args& args) {
  static const char kUsage[] = "usage: tirn-cli load PROJECT [--no-descriptors] [--export-tracks FILE]\n";
  if (AsksForHelp(args)) return PrintUsage(kUsage);
  std::string project;
  std::string tracks_out;
  bool descriptors = true;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--no-descriptors") {
      descriptors = false;
    } else if (args[i] == "--export-tracks") {
      const std::optional<std::string> out = TakeValue("load", args, i);
      if (!out) return UsageFailure(kUsage);
      tracks_out = *out;
    } else if (project.empty() && args[i].rfind("--", 0) != 0) {
      project = args[i];
    } else {
      RefuseArgument("load", args[i]);
      return UsageFailure(kUsage);
    }
  }
  if (project.empty()) return UsageFailure(kUsage);
  project = AbsoluteFromHere(project);
  // The path may be empty here and has to stay so, since the test after the summary takes an empty
  // one to mean no export.
  tracks_out = AbsoluteFromHere(tracks_out);
  CameraMotion* model = GlobalModel();
  if (!model->LoadProject(project, descriptors)) {
    PrintLoadFailure("load", *model, project);
    return 1;
  }
  PrintProjectSummary(*model);
  if (!tracks_out.empty() && !model->ExportFeatureTracks(tracks_out)) {
    PrintExportFailure("load", tracks_out);
    return 1;
  }
  return 0;
}

}  // namespace tirn::cli
