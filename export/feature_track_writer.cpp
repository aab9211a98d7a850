// The feature-track text file: every automatic track with its point and observations.
#include <cstdio>

#include "export/export_files.h"
#include "model/camera_motion.h"
#include "model/match_set.h"

// Writes the track count, then for each automatic track a header with its observation count, a 0
// or 1 telling whether it has a 3D point, and the coordinates, followed by all its observations.
bool CameraMotion::ExportFeatureTracks(const std::string& path) const {
  return tirn::WriteExportFile(path, "feature tracks", tirn::ExportFailureReport::kMessageBox,
                               [&](std::FILE* file) {
    const std::vector<MatchSet*>& tracks = tirn::AllAutomaticTracks(*this);
    std::fprintf(file, "%d\n\n", static_cast<int32_t>(tracks.size()));
    for (const MatchSet* track : tracks) {
      const int32_t count = track->GetObservationCount();
      std::fprintf(file, "%d\t%d\t%.7f\t%.7f\t%.7f\n", count, track->HasPoint() ? 1 : 0,
                   tirn::FiniteOrZero(track->X), tirn::FiniteOrZero(track->Y),
                   tirn::FiniteOrZero(track->Z));
      tirn::WriteObservationRows(file, *track);
      // Eight observations already end their line, so three blank lines follow; ten leave it open,
      // so two do.
      std::fputs("\n\n\n", file);
    }
  });
}
