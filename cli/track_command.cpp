// tirn-cli track: imports a sequence (or loads a project) and runs the feature-tracking and the
// track- and key-frame-selection stages as the processing dialog runs them.
#include <cstdio>
#include <optional>
#include <string>

#include "base/text_numbers.h"
#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "cli/tracking_stages.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/track_progress.h"

namespace tirn::cli {
namespace {

// Turns one command line into one tracking run: the arguments fill a TrackOptions, the model from
// GlobalModel is filled from a sequence or a project, and the tracking and selection stages then
// work on that model. Order matters here: the range can be fitted only once the model has its
// frames, and the tracker is chosen before the run starts. The outputs come last and depend on
// what the run left in the model's tracking report and linker.
constexpr char kTrackCommand[] = "track";

std::string TrackUsage() {
  return std::string(
             "usage: tirn-cli track (--sequence FIRST_IMAGE FIRST LAST [STEP] | --project IN)\n"
             "                      [--tracker klt|sift|hybrid] [--range START END] [--min-length N]\n"
             "                      [--export-tracks FILE] [--save OUT] [--verbose]\n"
             "Tracks the features (KLT by default), links them into tracks, keeps the tracks of at least\n"
             "N frames (2 or more) and picks the key frames. --range tracks frames START to END of the\n"
             "sequence (counted from 0). A SIFT or hybrid run prints the SIFT parameters, --verbose\n"
             "any run.\n") +
         kSequenceHelp;
}

// After a successful parse exactly one of sequence and project is set. An empty string means the
// option was not given.
struct TrackOptions {
  std::optional<ImageSequenceSettings> sequence;
  std::string project;
  // --range sets start and end together, so they are either both -1 or both 0 or more.
  int32_t start = -1;  // -1: the whole sequence
  int32_t end = -1;
  std::optional<int32_t> min_length;  // the model's own when not given
  std::string tracks_out;
  std::string save_out;
  int32_t tracker_mode = 1;  // the tracking manager's mode: 0 SIFT, 1 KLT, 2 hybrid
  bool verbose = false;      // the tracker's parameter block too
};

// Parses the arguments; false, after a line naming what it does not understand, on anything else.
bool ParseTrackOptions(const Args& args, TrackOptions& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--sequence") {
      ImageSequenceSettings settings;
      if (!ParseSequenceOption(kTrackCommand, args, i, settings)) return false;
      o.sequence = settings;
    } else if (a == "--project") {
      const auto project = TakeValue(kTrackCommand, args, i);
      if (!project) return false;
      o.project = *project;
    } else if (a == "--range") {
      // Both values must exist before they are read: with --range at index 0, three arguments are
      // enough and two are refused.
      if (i + 2 >= args.size()) return RefuseOption(kTrackCommand, a, "", "needs START END");
      const std::string given = args[i + 1] + " " + args[i + 2];
      const auto start = ParseIntToken(args[i + 1]);
      const auto end = ParseIntToken(args[i + 2]);
      // Skips START and END, so the loop's own increment lands on the argument after them.
      i += 2;
      // A negative number must not get through, because -1 already stands for the whole sequence.
      if (!start || !end || *start < 0 || *end < 0) {
        return RefuseOption(kTrackCommand, a, given, "START and END must be frames of the sequence, counted from 0");
      }
      // Equal bounds pass: 5 5 tracks the single frame 5.
      if (*end < *start) return RefuseOption(kTrackCommand, a, given, "END is before START: the range holds no frame");
      o.start = *start;
      o.end = *end;
    } else if (a == "--min-length") {
      // A track of one frame links nothing.
      o.min_length = TakeWholeNumber(kTrackCommand, args, i, 2);
      if (!o.min_length) return false;
    } else if (a == "--export-tracks") {
      const auto out = TakeValue(kTrackCommand, args, i);
      if (!out) return false;
      o.tracks_out = *out;
    } else if (a == "--tracker") {
      const auto mode = TakeTrackerMode(kTrackCommand, args, i);
      if (!mode) return false;
      o.tracker_mode = *mode;
    } else if (a == "--save") {
      const auto out = TakeValue(kTrackCommand, args, i);
      if (!out) return false;
      o.save_out = *out;
    } else if (a == "--verbose") {
      o.verbose = true;
    } else {
      return RefuseArgument(kTrackCommand, a);
    }
  }
  // The two sides are equal when both sources are given (true, true) or neither is (false, false),
  // so one test refuses both cases.
  if (o.sequence.has_value() == !o.project.empty()) {
    std::fprintf(stderr, "tirn-cli track: give either --sequence or --project\n");
    return false;
  }
  return true;
}

// The end of a failure line when outputs were asked for.
const char* WrittenNothing(const TrackOptions& o) {
  // The text is appended directly to a message, so it brings its own separator.
  return o.tracks_out.empty() && o.save_out.empty() ? "" : "; nothing written";
}

}  // namespace

int RunTrackCommand(const Args& args) {
  if (AsksForHelp(args)) return PrintUsage(TrackUsage());
  TrackOptions o;
  if (!ParseTrackOptions(args, o)) return UsageFailure(TrackUsage());
  // The later checks still read an empty path as "not asked for", so these steps rely on an empty
  // path staying empty.
  o.project = AbsoluteFromHere(o.project);
  o.tracks_out = AbsoluteFromHere(o.tracks_out);
  o.save_out = AbsoluteFromHere(o.save_out);
  if (o.sequence) o.sequence->pattern = AbsoluteFromHere(o.sequence->pattern);

  CameraMotion* model = GlobalModel();
  // Without --range a sequence is itself cut to its existing pictures. With --range it keeps its
  // asked length, and FitRangeToPictures cuts the range instead.
  if (!OpenSequenceOrProject(*model, o.sequence, o.project, o.start < 0 && o.end < 0, "track"))
    return 1;
  // Must come before the range is fitted, which clamps to the frame count minus 1: with no frames,
  // a range of 3 to 5 would become -1 to -1 and ask for frame -1.
  if (model->GetFrameCount() == 0) {
    std::printf("Sequence not imported, cant track feature!\n");
    std::fprintf(stderr, "tirn-cli track: %s has no frames: nothing to track\n",
                 (o.sequence ? o.sequence->pattern : o.project).c_str());
    return 1;
  }
  if (!FitRangeToPictures(*model, o.start, o.end, "track")) return 1;
  ChooseTracker(o.tracker_mode, o.verbose);

  PrintingProgressBar bar;
  // The bar is a local object, so it has to be detached before the function returns; no return
  // lies between Attach and Detach.
  model->progress->Attach(&bar);
  const int32_t min_length = o.min_length.value_or(model->min_track_length);
  // Selection is skipped when tracking fails, so a false result can come from either stage.
  const bool selected = RunTrackingStage(*model, o.start, o.end, min_length) &&
                        RunSelectionStage(*model, min_length);
  model->progress->Detach();
  PrintTrackingSummary(*model);

  // The outputs are written only after a complete run: a failed or cut-short run must not
  // replace the files of an earlier, good one.
  const TrackingRunReport& run = model->tracking_report;
  // Tested before the track check, so a cut-short run that also found no tracks still reports why
  // it ended.
  if (run.ended_early) {
    PrintTrackingEndedEarly(kTrackCommand, run, WrittenNothing(o));
    return 1;
  }
  if (model->linker->all_tracks.empty() || !selected) {
    std::fprintf(stderr, "tirn-cli track: no tracks or no key frames%s\n", WrittenNothing(o));
    return 1;
  }
  // The export comes first: if it fails the project is not saved, while a failed save leaves the
  // exported tracks in place.
  if (!o.tracks_out.empty() && !model->ExportFeatureTracks(o.tracks_out)) {
    PrintExportFailure(kTrackCommand, o.tracks_out);
    return 1;
  }
  if (!o.save_out.empty() && !model->SaveProject(o.save_out)) {
    PrintSaveFailure(kTrackCommand, *model, o.save_out);
    return 1;
  }
  return 0;
}

}  // namespace tirn::cli
