// The track lists the export writers read and the report of a file that could not be written.
#include "export/export_files.h"

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/project_data.h"
#include "model/track_linker.h"

namespace tirn {
namespace {
const std::vector<MatchSet*> kExportNoTracks;
}  // namespace

const std::vector<MatchSet*>& AllAutomaticTracks(const CameraMotion& model) {
  return model.linker ? model.linker->all_tracks : kExportNoTracks;
}

const std::vector<MatchSet*>& SelectedAutomaticTracks(const CameraMotion& model) {
  return model.linker ? model.linker->selected_tracks : kExportNoTracks;
}

void WriteObservationRows(std::FILE* file, const MatchSet& track) {
  const int32_t count = track.GetObservationCount();
  for (int32_t j = 0; j < count; ++j) {
    const TrackObservation* observation = track.GetObservation(j);
    std::fprintf(file, "%d %.5f %.5f\t", observation->frame, FiniteOrZero(observation->x),
                 FiniteOrZero(observation->y));
    if ((j + 1) % 8 == 0) std::fputc('\n', file);
  }
}

void ReportExportFailure(const std::string& path, const std::string& what, const std::string& reason,
                         ExportFailureReport report) {
  std::printf("Cannot write the %s to %s: %s\n", what.c_str(), path.c_str(), reason.c_str());
  std::fflush(stdout);
  if (report == ExportFailureReport::kMessageBox) {
    ShowProjectMessage("Cannot write the " + what + " to " + path);
  }
}

}  // namespace tirn
