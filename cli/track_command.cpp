// tirn-cli track: imports a sequence (or loads a project) and runs the feature-tracking and the
// track- and key-frame-selection stages as the processing dialog runs them.
#include <cstdio>
#include <optional>

#include "base/text_numbers.h"
#include "cli/cli_args.h"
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

constexpr char kUsage[] =
    "usage: tirn-cli track (--sequence FIRST_IMAGE FIRST LAST [STEP] | --project IN)\n"
    "                      [--tracker klt|sift|hybrid] [--range START END] [--min-length N]\n"
    "                      [--export-tracks FILE] [--save OUT]\n";

struct TrackOptions {
  std::optional<ImageSequenceSettings> sequence;
  std::string project;
  int32_t start = -1;  // -1: the whole sequence
  int32_t end = -1;
  std::optional<int32_t> min_length;  // the model's own when not given
  std::string tracks_out;
  std::string save_out;
  int32_t tracker_mode = 1;  // the tracking manager's mode: 0 SIFT, 1 KLT, 2 hybrid
};

// Parses the arguments; false on anything it does not understand.
bool ParseTrackOptions(const Args& args, TrackOptions& o) {
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--sequence" && i + 3 < args.size()) {
      ImageSequenceSettings settings;
      if (!ParseSequenceOption(args, i, settings)) return false;
      o.sequence = settings;
    } else if (a == "--project" && i + 1 < args.size()) {
      o.project = args[++i];
    } else if (a == "--range" && i + 2 < args.size()) {
      const auto start = ParseIntToken(args[i + 1]);
      const auto end = ParseIntToken(args[i + 2]);
      i += 2;
      if (!start || !end) return false;
      o.start = *start;
      o.end = *end;
    } else if (a == "--min-length" && i + 1 < args.size()) {
      o.min_length = ParseIntToken(args[++i]);
      if (!o.min_length) return false;
    } else if (a == "--export-tracks" && i + 1 < args.size()) {
      o.tracks_out = args[++i];
    } else if (a == "--tracker" && i + 1 < args.size()) {
      const auto mode = TrackerMode(args[++i]);
      if (!mode) return false;
      o.tracker_mode = *mode;
    } else if (a == "--save" && i + 1 < args.size()) {
      o.save_out = args[++i];
    } else {
      return false;
    }
  }
  return o.sequence.has_value() != !o.project.empty();
}

// The end of a failure line when outputs were asked for.
const char* WrittenNothing(const TrackOptions& o) {
  return o.tracks_out.empty() && o.save_out.empty() ? "" : "; nothing written";
}

}  // namespace

int RunTrackCommand(const Args& args) {
  TrackOptions o;
  if (!ParseTrackOptions(args, o)) {
    std::fputs(kUsage, stderr);
    return 2;
  }
  o.project = AbsoluteFromHere(o.project);
  o.tracks_out = AbsoluteFromHere(o.tracks_out);
  o.save_out = AbsoluteFromHere(o.save_out);
  if (o.sequence) o.sequence->pattern = AbsoluteFromHere(o.sequence->pattern);

  CameraMotion* model = GlobalModel();
  if (!OpenSequenceOrProject(*model, o.sequence, o.project, o.start < 0 && o.end < 0, "track"))
    return 1;
  if (model->GetFrameCount() == 0) {
    std::printf("Sequence not imported, cant track feature!\n");
    return 1;
  }
  if (!FitRangeToPictures(*model, o.start, o.end, "track")) return 1;
  ChooseTracker(o.tracker_mode);

  PrintingProgressBar bar;
  model->progress->Attach(&bar);
  const int32_t min_length = o.min_length.value_or(model->min_track_length);
  const bool selected = RunTrackingStage(*model, o.start, o.end, min_length) &&
                        RunSelectionStage(*model, min_length);
  model->progress->Detach();
  PrintTrackingSummary(*model);

  // The outputs are written only after a complete run: a failed or cut-short run must not
  // replace the files of an earlier, good one.
  const TrackingRunReport& run = model->tracking_report;
  if (run.ended_early) {
    std::fprintf(stderr, "tirn-cli track: tracking ended early: %d of %d frames tracked%s\n",
                 run.frames_tracked, run.FramesAsked(), WrittenNothing(o));
    return 1;
  }
  if (model->linker->all_tracks.empty() || !selected) {
    std::fprintf(stderr, "tirn-cli track: no tracks or no key frames%s\n", WrittenNothing(o));
    return 1;
  }
  if (!o.tracks_out.empty() && !model->ExportFeatureTracks(o.tracks_out)) {
    std::fprintf(stderr, "tirn-cli track: cannot write %s\n", o.tracks_out.c_str());
    return 1;
  }
  if (!o.save_out.empty() && !model->SaveProject(o.save_out)) {
    std::fprintf(stderr, "tirn-cli track: cannot save %s\n", o.save_out.c_str());
    return 1;
  }
  return 0;
}

}  // namespace tirn::cli
