// The tracking and selection stages of tirn-cli.
#include "cli/tracking_stages.h"

#include <cstdio>
#include <filesystem>
#include <algorithm>
#include <functional>
#include <system_error>

#include "base/string_helpers.h"
#include "base/timing.h"
#include "cli/cli_output.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "tracking/feature_tracking_manager.h"
#include "tracking/sift/sift_settings.h"

namespace tirn::cli {
namespace {

// Provides the steps of a tracking run on a CameraMotion: opening it, cutting the asked frames to
// the pictures on disk, choosing the tracker, running tracking and selection, and reporting. Both
// fitting functions walk back from the end with LastIndexWithPicture and pass it their own way of
// turning an index into a path; a path that cannot be examined counts as missing. The model must
// be opened before a range is fitted, and the summary reads what the stages left in it.
bool HasPicture(const std::string& path) {
  std::error_code ec;
  return std::filesystem::is_regular_file(path, ec);
}

// The largest index in first..last whose picture exists (picture_of names it), when the picture
// of last is missing; last itself when it exists; first - 1 when none exists.
int64_t LastIndexWithPicture(int64_t first, int64_t last,
                             const std::function<std::string(int64_t)>& picture_of) {
  while (last >= first && !HasPicture(picture_of(last))) --last;
  // If pictures 0 to 7 exist and last is 9, the loop tests 9, 8 and 7 and gives 7. It stops at the
  // first hit from the end, so a gap further down goes unnoticed.
  return last;
}

}  // namespace

bool OpenSequenceOrProject(CameraMotion& model, std::optional<ImageSequenceSettings>& sequence,
                           const std::string& project, bool whole_sequence, const char* command) {
  // A given sequence takes precedence, and project is then not looked at. Fitting changes the
  // caller's settings in place and has to happen before the set-up reads them.
  if (sequence) {
    if (whole_sequence) FitSequenceToPictures(*sequence);
    if (!model.SetupImageSequence(*sequence)) {
      PrintFirstPictureFailure(command, model, sequence->pattern);
      return false;
    }
  } else if (!model.LoadProject(project, true)) {
    PrintLoadFailure(command, model, project);
    return false;
  }
  return true;
}

void ChooseTracker(int32_t tracker_mode, bool verbose) {
  // The SIFT parameters shape what a SIFT or hybrid run finds: their block belongs to its log.
  SetSiftParameterPrinting(verbose || tracker_mode != 1);
  // Without a manager only the printing switch above takes effect. With one, the mode is set
  // before the parameters are applied.
  if (FeatureTrackingManager* manager = FeatureTrackingManager::Instance()) {
    manager->SetMode(tracker_mode);
    manager->ApplyParameters();
  }
}

bool FitRangeToPictures(CameraMotion& model, int32_t& start_frame, int32_t& end_frame,
                        const char* command) {
  const int32_t n = model.GetFrameCount();
  // Negative bounds become the ends of the sequence and too large ones its last frame: with 24
  // frames, -1 to -1 becomes 0 to 23, and 30 to 99 becomes 23 to 23.
  const int32_t start = start_frame < 0 ? 0 : std::min(start_frame, n - 1);
  const int32_t end = end_frame < 0 || end_frame >= n ? n - 1 : end_frame;
  if (end < start) return true;  // the tracker refuses it
  auto picture_of = [&model](int64_t i) { return model.GetFrame(static_cast<int32_t>(i))->image_file_name; };
  const auto last = static_cast<int32_t>(LastIndexWithPicture(start, end, picture_of));
  // Nothing to cut, so the caller's values stay as given, -1 included.
  if (last == end) return true;
  if (last < start) {
    std::fprintf(stderr, "tirn-cli %s: no picture of frames %d to %d exists (%s ...)\n", command,
                 start, end, picture_of(start).c_str());
    return false;
  }
  std::printf("The pictures end at frame %d (%s): tracking frames %d to %d instead of %d to %d.\n",
              last, picture_of(last).c_str(), start, last, start, end);
  // Both bounds are written, so a whole-sequence request turns into explicit numbers: -1 to -1
  // with pictures up to frame 17 becomes 0 to 17.
  start_frame = start;
  end_frame = last;
  return true;
}

void FitSequenceToPictures(ImageSequenceSettings& settings) {
  // A step below 1 counts as 1, which also keeps the division below from dividing by zero.
  const int64_t step = settings.step < 1 ? 1 : settings.step;
  // The subtraction is done in 64 bits so that distant frame numbers cannot overflow. First 1,
  // last 9 and step 3 give 8 / 3 + 1 = 3 frames: 1, 4 and 7.
  const int64_t count = (int64_t{settings.last} - settings.first) / step + 1;
  // The frame number is put into the string in place, so each call starts from a fresh copy of the
  // pattern.
  auto picture_of = [&settings, step](int64_t i) {
    std::string name = settings.pattern;
    OffsetFileNameFrameNumber(name, settings.first + i * step);
    return name;
  };
  if (count < 1) return;
  const int64_t last = LastIndexWithPicture(0, count - 1, picture_of);
  // When the final stepped frame has its picture, settings.last stays as asked even if no step
  // lands on it, such as 9 in the sequence 1, 4, 7.
  if (last == count - 1 || last < 0) return;
  const auto last_number = static_cast<int32_t>(settings.first + last * step);
  std::printf("The pictures end at frame %d (%s): the sequence is frames %d to %d instead of %d to %d.\n",
              last_number, picture_of(last).c_str(), settings.first, last_number, settings.first,
              settings.last);
  settings.last = last_number;
}

bool RunTrackingStage(CameraMotion& model, int32_t start, int32_t end, int32_t min_length) {
  // TrackFeatures takes only the range, so the minimum length has to be in the model before the
  // call.
  model.min_track_length = min_length;
  std::printf("Start Tracking Feature\n");
  const double started = WallClockSeconds();
  const bool tracked = model.TrackFeatures(start, end);
  std::printf("Feature Tracking Running time:%f seconds\n", WallClockSeconds() - started);
  std::printf("Finished Tracking Feature\n");
  return tracked;
}

bool RunSelectionStage(CameraMotion& model, int32_t min_length) {
  std::printf("Start Selecting Key Frames\n");
  model.min_track_length = min_length;
  // The result is held back so that the closing line is printed after a failure too.
  const bool selected = model.SelectTracks() && model.SelectKeyFrames();
  std::printf("Finished Selecting Key Frames\n");
  return selected;
}

void PrintTrackingEndedEarly(const char* command, const TrackingRunReport& run, const char* outcome) {
  std::fprintf(stderr, "tirn-cli %s: %s%stracking ended early: %d of %d frames tracked%s\n", command,
               run.end_reason.c_str(), run.end_reason.empty() ? "" : "; ", run.frames_tracked,
               run.FramesAsked(), outcome);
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
  // The mean covers all tracks, not just the selected ones: 21 observations in 3 tracks print
  // 7.00. The empty case avoids dividing zero by zero.
  std::printf("  mean track length: %.2f frames\n",
              tracks.empty() ? 0.0 : static_cast<double>(observations) / tracks.size());
  std::printf("  key frames: %zu (", model.linked_key_frames.size());
  for (size_t i = 0; i < model.linked_key_frames.size(); ++i)
    std::printf(i ? " %d" : "%d", model.linked_key_frames[i]);
  std::printf(")\n");
}

}  // namespace tirn::cli
