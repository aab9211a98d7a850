// The track lists the export writers read and the report of a file that could not be written.
#include "export/export_files.h"

#include <algorithm>
#include <cmath>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/project_data.h"
#include "model/track_linker.h"

namespace tirn {
namespace {
// Supplies the export writers with track lists, a common row layout for observations, number
// checks and failure reports. Refusals and failed writes pass through ReportExportFailure, which
// stores the reason in one string for the whole process; the next failure replaces it and a
// success clears it. The track lists are returned by reference, so the empty fallback has to
// outlive the call.
const std::vector<MatchSet*> kExportNoTracks;
// Exports run on one thread at a time (the user-interface thread or the command line).
std::string g_last_export_failure;
}  // namespace

const std::vector<MatchSet*>& AllAutomaticTracks(const CameraMotion& model) {
  return model.linker ? model.linker->all_tracks : kExportNoTracks;
}

const std::vector<MatchSet*>& SelectedAutomaticTracks(const CameraMotion& model) {
  return model.linker ? model.linker->selected_tracks : kExportNoTracks;
}

void WriteObservationRows(std::FILE* file, const MatchSet& track, const std::vector<int32_t>* frames) {
  int32_t written = 0;
  for (int32_t j = 0; j < track.GetObservationCount(); ++j) {
    const TrackObservation* observation = track.GetObservation(j);
    // The binary search needs `frames` in ascending order; an unsorted list would silently drop
    // observations.
    if (frames && !std::binary_search(frames->begin(), frames->end(), observation->frame)) continue;
    std::fprintf(file, "%d %.5f %.5f\t", observation->frame, FiniteOrZero(observation->x),
                 FiniteOrZero(observation->y));
    // Counts rows written, not j, so skipped observations don't shorten a line: ten written give
    // eight, a line end, then two with the line left open.
    if (++written % 8 == 0) std::fputc('\n', file);
  }
}

int32_t CountObservationsIn(const MatchSet& track, const std::vector<int32_t>& frames) {
  int32_t count = 0;
  for (int32_t j = 0; j < track.GetObservationCount(); ++j) {
    count += std::binary_search(frames.begin(), frames.end(), track.GetObservation(j)->frame) ? 1 : 0;
  }
  return count;
}

bool ExportValueCheck::Finite(const double* values, size_t count, const char* what, const char* owner,
                              int64_t index) {
  for (size_t i = 0; i < count; ++i) {
    const double value = values[i];
    if (std::isfinite(value)) continue;
    // Only the first failure is kept, though later ones still return false. Index 3 of owner
    // "frame" gives "the rotation of frame 3 is nan, not a finite number"; index -1 drops the " of
    // frame 3".
    if (problem_.empty()) {
      problem_ = std::string(what) + (index >= 0 ? FormatC(" of %s %lld", owner, static_cast<long long>(index)) : "") +
                 " is " + FormatC("%g", value) + ", not a finite number";
    }
    return false;
  }
  return true;
}

std::string UnsolvedCameras(const CameraMotion& model) {
  // An empty answer does not promise a posed frame: callers that take the first one must rule out
  // a project without frames themselves.
  if (model.GetFrameCount() == 0) return "";
  if (model.IsCameraSolved() && !PosedFrames(model).empty()) return "";
  return "the project has no solved cameras: solve the camera first";
}

bool RefuseExport(const std::string& path, const std::string& what, const std::string& reason,
                  ExportFailureReport report) {
  ReportExportFailure(path, what, reason, report);
  return false;
}

// The reference follows later exports, so copy the text to keep it.
const std::string& LastExportFailure() { return g_last_export_failure; }

void ReportExportSuccess() { g_last_export_failure.clear(); }

void RecordExportFailure(const std::string& reason) { g_last_export_failure = reason; }

void ReportExportFailure(const std::string& path, const std::string& what, const std::string& reason,
                         ExportFailureReport report) {
  RecordExportFailure(reason);
  std::printf("Cannot write the %s to %s: %s\n", what.c_str(), path.c_str(), reason.c_str());
  std::fflush(stdout);
  if (report == ExportFailureReport::kMessageBox) {
    ShowProjectMessage("Cannot write the " + what + " to " + path);
  }
}

}  // namespace tirn
