// tirn-cli save: writes a project made from an image sequence or read from another project.
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/file_parser.h"
#include "base/text_numbers.h"
#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "model/camera_motion.h"
#include "model/feature_track_import.h"
#include "model/global_model.h"

namespace tirn::cli {
namespace {

// Writes a project file from an image sequence or another project, with feature tracks added on
// request. RunSaveCommand reads the options, makes the paths absolute, then works on the one model
// that GlobalModel returns: fill it, import tracks, set the descriptor choice, save, print the
// summary. The order matters because each step uses what the one before left in the model.
// TrackImportProblem is called only after a failed import, to find a reason to print. The exit
// code is 2 for bad usage and 1 when loading, importing or saving fails.
constexpr char kSaveCommand[] = "save";

constexpr char kSaveUsage[] =
    "usage: tirn-cli save OUT (--sequence FIRST_IMAGE FIRST LAST [STEP] | --project IN)\n"
    "                         [--import-tracks FILE] [--no-descriptors]\n";

// Why the feature-track file could not be imported: it is read again, changing nothing, since
// the import itself only tells the desktop's message box.
std::string TrackImportProblem(const CameraMotion& model, const std::string& path) {
  CFileParser file;
  if (!file.Load(path)) return file.LoadError();
  std::vector<TrackRecord> tracks;
  std::string problem;
  const std::string_view text(file.Contents().data(), file.Contents().size());
  // Uses the frame count and minimum track length of the model the import was tried on, so the
  // text is judged for that project. The parsed tracks are dropped.
  switch (ParseFeatureTrackText(text, model.GetFrameCount(), model.min_track_length, tracks, problem)) {
    case TrackFileResult::kNoCount:
      return "it does not start with the number of tracks: it is not a feature-track file";
    case TrackFileResult::kDamaged:
      return problem;
    case TrackFileResult::kTracks:
      break;
  }
  // The text parses, so no reason is known from here. The caller then prints its message without
  // the colon and the reason.
  return "";
}

}  // namespace

int RunSaveCommand(const Args& args) {
  const std::string usage = std::string(kSaveUsage) + kSequenceHelp;
  if (AsksForHelp(args)) return PrintUsage(usage);
  std::string out;
  std::string project;
  std::string tracks;
  std::optional<ImageSequenceSettings> sequence;
  bool descriptors = true;
  bool usage_error = false;
  // Stops at the first bad option, so later arguments do not add messages of their own.
  for (size_t i = 0; i < args.size() && !usage_error; ++i) {
    const std::string& a = args[i];
    if (a == "--sequence") {
      ImageSequenceSettings settings;
      usage_error = !ParseSequenceOption(kSaveCommand, args, i, settings);
      if (!usage_error) sequence = settings;
    } else if (a == "--project" || a == "--import-tracks") {
      const std::optional<std::string> value = TakeValue(kSaveCommand, args, i);
      usage_error = !value;
      // The conditional yields one of the two strings themselves, not a copy, so the assignment
      // lands in project or tracks.
      if (value) (a == "--project" ? project : tracks) = *value;
    } else if (a == "--no-descriptors") {
      descriptors = false;
    } else if (out.empty() && a.rfind("--", 0) != 0) {
      out = a;
    } else {
      usage_error = !RefuseArgument(kSaveCommand, a);
    }
  }
  // The two sides are equal exactly when both sources or neither were given. With --sequence and
  // no --project it compares true with false and passes.
  if (!usage_error && (out.empty() || sequence.has_value() == !project.empty())) {
    std::fprintf(stderr, "tirn-cli save: give OUT and either --sequence or --project\n");
    usage_error = true;
  }
  if (usage_error) return UsageFailure(usage);
  // All paths are fixed before LoadProject can change the current directory. An empty path comes
  // back empty, so the test for --import-tracks further down still works.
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
    const std::string why = TrackImportProblem(*model, tracks);
    std::fprintf(stderr, "tirn-cli save: cannot import the feature tracks of %s%s%s\n", tracks.c_str(),
                 why.empty() ? "" : ": ", why.c_str());
    return 1;
  }
  // Set after the load, so the command line decides and not a value the loaded model may hold.
  // Without --no-descriptors this is true.
  model->save_descriptors = descriptors;
  if (!model->SaveProject(out)) {
    PrintSaveFailure(kSaveCommand, *model, out);
    return 1;
  }
  PrintProjectSummary(*model);
  return 0;
}

}  // namespace tirn::cli
