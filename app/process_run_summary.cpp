// The end texts of processing runs and of project loads.
#include "app/process_run_summary.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <optional>

#include "base/text_numbers.h"
#include "export/solved_camera_file.h"
#include "model/camera_motion.h"
#include "model/posed_frames.h"
#include "model/project_data.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "solve/freemove_solve.h"

namespace tirn {

namespace {

// The solved focal length: the one of the sequence, or for a focal length per frame the range of
// the posed frames' own (the model's then stays the start value). Equal ends read as one.
std::string FocalFigure(const CameraMotion& model) {
  const std::string one = FormatC("%.1f", std::fabs(model.fx * model.focal_scale));
  if ((model.camera_model & FOCAL_VARIABLE) == 0) return one;
  double smallest = INFINITY, largest = 0.0;
  for (const int32_t f : PosedFrames(model)) {
    const double focal = EffectiveFocal(*model.GetFrame(f));
    smallest = std::min(smallest, focal);
    largest = std::max(largest, focal);
  }
  if (!(smallest <= largest)) return one;
  const std::string low = FormatC("%.1f", smallest), high = FormatC("%.1f", largest);
  return low == high ? low : low + " to " + high;
}

// A focal length the pictures leave open is shown with that verdict and where to type a better
// one: the cameras were found with it, but it may be far from the true one. The RMSE is that of
// the posed frames; without one there is no camera, so neither focal length nor RMSE.
std::string CameraFigures(const CameraMotion& model) {
  const std::optional<double> rmse = OverallReprojectionRmse(model);
  if (!rmse) return FormatC("0 of %d frames", model.GetFrameCount());
  return FormatC("%zu of %d frames, focal %s px%s, RMSE %.2f px", PosedFrames(model).size(),
                 model.GetFrameCount(), FocalFigure(model).c_str(),
                 FocalDetermined(model)
                     ? ""
                     : " (not determined by the pictures: set it in Property > Camera > Advanced > "
                       "Initial)",
                 *rmse);
}

std::string Trimmed(const std::string& text) {
  size_t begin = 0;
  size_t end = text.size();
  while (begin < end && std::isspace(static_cast<unsigned char>(text[begin]))) ++begin;
  while (end > begin && std::isspace(static_cast<unsigned char>(text[end - 1]))) --end;
  return text.substr(begin, end - begin);
}

// Lines that report the run's progress or timing rather than what went wrong.
bool IsProgressLine(const std::string& line) {
  static const char* const kPrefixes[] = {"Start ", "Finished ", "Finish ", "Track Camera Time",
                                          "Feature Tracking Running time", "To final bundle"};
  for (const char* prefix : kPrefixes) {
    if (line.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

}  // namespace

std::string SolvedText(const CameraMotion& model) { return "Solved: " + CameraFigures(model); }

std::string AdjustedText(const CameraMotion& model) { return "Adjusted: " + CameraFigures(model); }

std::string TrackedText(const CameraMotion& model) {
  const TrackingRunReport& run = model.tracking_report;
  const size_t tracks = model.linker ? model.linker->all_tracks.size() : 0;
  if (run.ended_early) {
    return FormatC("Tracked: %d of %d frames, %zu tracks", run.frames_tracked, run.FramesAsked(),
                   tracks);
  }
  return FormatC("Tracked: %d frames, %zu tracks", run.FramesAsked(), tracks);
}

std::string SelectedText(const CameraMotion& model) {
  const size_t selected = model.linker ? model.linker->selected_tracks.size() : 0;
  return FormatC("Selected: %zu tracks, %zu key frames", selected, model.linked_key_frames.size());
}

std::string LoadedText(const CameraMotion& model, const std::string& path) {
  const size_t cameras = model.IsCameraSolved() ? PosedFrames(model).size() : 0;
  const int frames = model.GetFrameCount();
  return "Loaded: " + std::filesystem::path(path).filename().string() +
         FormatC(", %d frame%s, ", frames, frames == 1 ? "" : "s") +
         (cameras == 0 ? std::string("no cameras")
                       : FormatC("%zu camera%s", cameras, cameras == 1 ? "" : "s"));
}

std::string FailureReason(const std::vector<std::string>& printed, const std::string& fallback) {
  for (auto line = printed.rbegin(); line != printed.rend(); ++line) {
    const std::string text = Trimmed(*line);
    if (text.empty() || IsProgressLine(text)) continue;
    const char last = text.back();
    if (last != '.' && last != '!') continue;
    // Sentences printed without a line end run into the next: "requires.Insufficient".
    std::string spaced;
    for (size_t i = 0; i < text.size(); ++i) {
      spaced += text[i];
      const bool sentence_end = text[i] == '.' || text[i] == '!';
      if (sentence_end && i + 1 < text.size() && std::isupper(static_cast<unsigned char>(text[i + 1]))) {
        spaced += ' ';
      }
    }
    return spaced;
  }
  return fallback;
}

}  // namespace tirn
