// The automatic track set of a project: every track (owned) and the selected subset.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class MatchSet;
class StructureMotion;

namespace tirn {

// Holds the automatic tracks of the model. Linking, selection by length and key-frame selection
// belong to the tracking subsystem, whose CMatchLinker derives from this class and overrides them;
// here they only report that no linker is installed.
class TrackLinker {
 public:
  TrackLinker() = default;
  virtual ~TrackLinker();  // deletes every track
  TrackLinker(const TrackLinker&) = delete;
  TrackLinker& operator=(const TrackLinker&) = delete;

  // Rebuilds the tracks from the features' next links and, when `select`, selects them by length.
  virtual bool LinkTracks(bool select);
  // Marks tracks with at least `min_length` observations selected, the others rejected.
  virtual bool SelectTracks(int32_t min_length);
  // Picks key frames into `keys` and copies them into the owner's solve key frames.
  virtual bool SelectKeyFrames(std::vector<int32_t>& keys);

  void SetOwner(StructureMotion* model) { owner = model; }
  // Deletes every track of the all-tracks list and empties both lists.
  void DeleteAllTracks();
  // Every automatic track and every manual track of the owner loses its point status.
  void ResetTrackStatuses();
  // Multiplies the point of every automatic track.
  void ScaleTrackPoints(double factor);

  std::vector<MatchSet*> all_tracks;       // owned
  std::vector<MatchSet*> selected_tracks;  // subset of all_tracks, not owned
  StructureMotion* owner = nullptr;
};

// How a new model creates its linker. The tracking subsystem installs a factory of CMatchLinker;
// an empty factory restores the plain TrackLinker.
using TrackLinkerFactory = std::function<std::unique_ptr<TrackLinker>()>;
void SetTrackLinkerFactory(TrackLinkerFactory factory);
std::unique_ptr<TrackLinker> MakeTrackLinker();

}  // namespace tirn
