// tirn-cli track: imports a sequence (or loads a project) and runs the feature-tracking and the
// track- and key-frame-selection stages as the processing dialog runs them.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <optional>
#include <system_error>

#include "cli/cli_args.h"
#include "cli/cli_output.h"
#include "cli/commands.h"
#include "cli/project_summary.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "model/match_set.h"
#include "model/string_helpers.h"
#include "model/text_numbers.h"
#include "model/timing.h"
#include "model/track_linker.h"
#include "model/track_progress.h"
#include "tracking/feature_tracking_manager.h"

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

// The tracking and selection stages in the processing dialog's order and words.
bool RunStages(CameraMotion& model, const TrackOptions& o, int32_t min_length) {
  model.min_track_length = min_length;
  std::printf("Start Tracking Feature\n");
  const double started = WallClockSeconds();
  const bool tracked = model.TrackFeatures(o.start, o.end);
  std::printf("Feature Tracking Running time:%f seconds\n", WallClockSeconds() - started);
  std::printf("Finished Tracking Feature\n");
  if (!tracked) return false;

  std::printf("Start Selecting Key Frames\n");
  model.min_track_length = min_length;
  const bool selected = model.SelectTracks() && model.SelectKeyFrames();
  std::printf("Finished Selecting Key Frames\n");
  return selected;
}

void PrintTrackingSummary(const CameraMotion& model) {
  const auto& tracks = model.linker->all_tracks;
  long observations = 0;
  for (const MatchSet* t : tracks) observations += t->GetObservationCount();
  const TrackingRunReport& run = model.tracking_report;
  std::printf("summary:\n");
  std::printf("  frames: %d\n", model.GetFrameCount());
  std::printf("  frames tracked: %d of %d%s\n", run.frames_tracked, run.FramesAsked(),
              run.ended_early ? " (the run ended early)" : "");
  std::printf("  tracks: %zu\n", tracks.size());
  std::printf("  selected tracks: %zu\n", model.linker->selected_tracks.size());
  std::printf("  mean track length: %.2f frames\n",
              tracks.empty() ? 0.0 : static_cast<double>(observations) / tracks.size());
  std::printf("  key frames: %zu (", model.linked_key_frames.size());
  for (size_t i = 0; i < model.linked_key_frames.size(); ++i)
    std::printf(i ? " %d" : "%d", model.linked_key_frames[i]);
  std::printf(")\n");
}

// The end of a failure line when outputs were asked for.
const char* WrittenNothing(const TrackOptions& o) {
  return o.tracks_out.empty() && o.save_out.empty() ? "" : "; nothing written";
}

bool HasPicture(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The largest index in first..last whose picture exists (picture_of names it), when the picture
// of last is missing; last itself when it exists; first - 1 when none exists.
int64_t LastIndexWithPicture(int64_t first, int64_t last,
                             const std::function<std::string(int64_t)>& picture_of) {
  while (last >= first && !HasPicture(picture_of(last))) --last;
  return last;
}

// The tracker stops at the first frame without a picture. A range whose end lies past the last
// picture (a last frame number given too large) is cut back to that picture before tracking, with
// a line; a missing picture inside the range is left for the tracker to report. False, with a
// message, when no frame of the range has a picture.
bool FitRangeToPictures(CameraMotion& model, TrackOptions& o) {
  const int32_t n = model.GetFrameCount();
  const int32_t start = o.start < 0 ? 0 : std::min(o.start, n - 1);
  const int32_t end = o.end < 0 || o.end >= n ? n - 1 : o.end;
  if (end < start) return true;  // the tracker refuses it
  auto picture_of = [&model](int64_t i) { return model.GetFrame(static_cast<int32_t>(i))->image_file_name; };
  const auto last = static_cast<int32_t>(LastIndexWithPicture(start, end, picture_of));
  if (last == end) return true;
  if (last < start) {
    std::fprintf(stderr, "tirn-cli track: no picture of frames %d to %d exists (%s ...)\n", start,
                 end, picture_of(start).c_str());
    return false;
  }
  std::printf("The pictures end at frame %d (%s): tracking frames %d to %d instead of %d to %d.\n",
              last, picture_of(last).c_str(), start, last, start, end);
  o.start = start;
  o.end = last;
  return true;
}

// The same for a new sequence before its frames are made: its last frame number becomes that of
// the last picture, so no frames without pictures are made. Without any picture the sequence
// stays as asked and its set-up reports the missing first picture.
void FitSequenceToPictures(ImageSequenceSettings& settings) {
  const int64_t step = settings.step < 1 ? 1 : settings.step;
  const int64_t count = (int64_t{settings.last} - settings.first) / step + 1;
  auto picture_of = [&settings, step](int64_t i) {
    std::string name = settings.pattern;
    OffsetFileNameFrameNumber(name, settings.first + i * step);
    return name;
  };
  if (count < 1) return;
  const int64_t last = LastIndexWithPicture(0, count - 1, picture_of);
  if (last == count - 1 || last < 0) return;
  const auto last_number = static_cast<int32_t>(settings.first + last * step);
  std::printf("The pictures end at frame %d (%s): the sequence is frames %d to %d instead of %d to %d.\n",
              last_number, picture_of(last).c_str(), settings.first, last_number, settings.first,
              settings.last);
  settings.last = last_number;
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
  if (o.sequence && o.start < 0 && o.end < 0) FitSequenceToPictures(*o.sequence);
  if (o.sequence) {
    if (!model->SetupImageSequence(*o.sequence)) {
      std::fprintf(stderr, "tirn-cli track: cannot read the first picture %s\n",
                   o.sequence->pattern.c_str());
      return 1;
    }
  } else if (!model->LoadProject(o.project, true)) {
    PrintLoadFailure("track", *model, o.project);
    return 1;
  }
  if (model->GetFrameCount() == 0) {
    std::printf("Sequence not imported, cant track feature!\n");
    return 1;
  }
  if (!FitRangeToPictures(*model, o)) return 1;

  // As the feature-tracking dialog's "OK": choose the tracker, then push the settings into it.
  if (FeatureTrackingManager* manager = FeatureTrackingManager::Instance()) {
    manager->SetMode(o.tracker_mode);
    manager->ApplyParameters();
  }

  PrintingProgressBar bar;
  model->progress->Attach(&bar);
  const bool selected = RunStages(*model, o, o.min_length.value_or(model->min_track_length));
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
