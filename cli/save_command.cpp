// tirn-cli save: writes a project made from an image sequence or read from another project.
#include <cstdio>
#include <optional>

#include "base/text_numbers.h"
#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "model/camera_motion.h"
#include "model/global_model.h"

namespace tirn::cli {
namespace {

constexpr char kSaveUsage[] =
    "usage: tirn-cli save OUT (--sequence FIRST_IMAGE FIRST LAST [STEP] | --project IN)\n"
    "                         [--import-tracks FILE] [--no-descriptors]\n";

}  // namespace

int RunSaveCommand(const Args& args) {
  std::string out;
  std::string project;
  std::string tracks;
  std::optional<ImageSequenceSettings> sequence;
  bool descriptors = true;
  bool usage_error = args.empty();
  for (size_t i = 0; i < args.size() && !usage_error; ++i) {
    const std::string& a = args[i];
    if (a == "--sequence" && i + 3 < args.size()) {
      ImageSequenceSettings settings;
      usage_error = !ParseSequenceOption(args, i, settings);
      if (!usage_error) sequence = settings;
    } else if (a == "--project" && i + 1 < args.size()) {
      project = args[++i];
    } else if (a == "--import-tracks" && i + 1 < args.size()) {
      tracks = args[++i];
    } else if (a == "--no-descriptors") {
      descriptors = false;
    } else if (out.empty() && a.rfind("--", 0) != 0) {
      out = a;
    } else {
      usage_error = true;
    }
  }
  if (usage_error || out.empty() || sequence.has_value() == !project.empty()) {
    std::fputs(kSaveUsage, stderr);
    return 2;
  }
  out = AbsoluteFromHere(out);
  project = AbsoluteFromHere(project);
  tracks = AbsoluteFromHere(tracks);
  if (sequence) sequence->pattern = AbsoluteFromHere(sequence->pattern);
  CameraMotion* model = GlobalModel();
  if (sequence) {
    model->SetupImageSequence(*sequence);
  } else if (!model->LoadProject(project, true)) {
    PrintLoadFailure("save", *model, project);
    return 1;
  }
  if (!tracks.empty() && !model->ImportFeatureTracks(tracks)) {
    std::fprintf(stderr, "tirn-cli save: cannot import the feature tracks of %s\n", tracks.c_str());
    return 1;
  }
  model->save_descriptors = descriptors;
  if (!model->SaveProject(out)) {
    std::fprintf(stderr, "tirn-cli save: cannot save %s\n", out.c_str());
    return 1;
  }
  PrintProjectSummary(*model);
  return 0;
}

}  // namespace tirn::cli
