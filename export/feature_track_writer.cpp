// The feature-track text file: every automatic track with its point and observations.
#include <cstdio>

#include "model/atomic_file.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/project_data.h"
#include "model/text_numbers.h"
#include "model/track_linker.h"

bool CameraMotion::ExportFeatureTracks(const std::string& path) const {
  tirn::AtomicFileWriter writer(path);
  if (writer.IsOpen()) {
    tirn::ScopedCLocale c_locale;
    std::FILE* file = writer.Stream();
    static const std::vector<MatchSet*> kNoTracks;
    const std::vector<MatchSet*>& tracks = linker ? linker->all_tracks : kNoTracks;
    std::fprintf(file, "%d\n\n", static_cast<int32_t>(tracks.size()));
    for (const MatchSet* track : tracks) {
      const int32_t count = track->GetObservationCount();
      std::fprintf(file, "%d\t%d\t%.7f\t%.7f\t%.7f\n", count, track->HasPoint() ? 1 : 0,
                   tirn::FiniteOrZero(track->X), tirn::FiniteOrZero(track->Y),
                   tirn::FiniteOrZero(track->Z));
      for (int32_t j = 0; j < count; ++j) {
        const TrackObservation* observation = track->GetObservation(j);
        std::fprintf(file, "%d %.5f %.5f\t", observation->frame, tirn::FiniteOrZero(observation->x),
                     tirn::FiniteOrZero(observation->y));
        if ((j + 1) % 8 == 0) std::fputc('\n', file);
      }
      std::fputs("\n\n\n", file);
    }
    if (writer.Commit()) return true;
  }
  std::printf("%s\n", writer.Error().c_str());
  tirn::ShowProjectMessage("Cannot write the feature tracks to " + path);
  return false;
}
