// tirn-cli load: reads a project (text or binary by extension) and prints what it holds.
#include <cstdio>
#include <cstring>

#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "model/camera_motion.h"
#include "model/global_model.h"

namespace tirn::cli {

int RunLoadCommand(const Args& args) {
  std::string project;
  std::string tracks_out;
  bool descriptors = true;
  for (size_t i = 0; i < args.size(); ++i) {
    if (args[i] == "--no-descriptors") {
      descriptors = false;
    } else if (args[i] == "--export-tracks" && i + 1 < args.size()) {
      tracks_out = args[++i];
    } else if (project.empty() && args[i].rfind("--", 0) != 0) {
      project = args[i];
    } else {
      project.clear();
      break;
    }
  }
  if (project.empty()) {
    std::fprintf(stderr, "usage: tirn-cli load PROJECT [--no-descriptors] [--export-tracks FILE]\n");
    return 2;
  }
  project = AbsoluteFromHere(project);
  tracks_out = AbsoluteFromHere(tracks_out);
  CameraMotion* model = GlobalModel();
  if (!model->LoadProject(project, descriptors)) {
    PrintLoadFailure("load", *model, project);
    return 1;
  }
  PrintProjectSummary(*model);
  if (!tracks_out.empty() && !model->ExportFeatureTracks(tracks_out)) return 1;
  return 0;
}

}  // namespace tirn::cli
