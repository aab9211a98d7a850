// Track-list and key-frame editing of the project model.
#include "model/track_editing.h"

#include <vector>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn {

void DeleteAutoTracks(CameraMotion& model) {
  if (model.linker) model.linker->DeleteAllTracks();
  // The colours go by position in the automatic track list, so they cannot outlive it. Without a
  // linker, this and the feature clearing still run.
  model.track_colors.clear();
  for (VideoFrame* frame : model.frames) frame->ClearFeatures();
}

void DeleteManualTracks(CameraMotion& model) {
  for (MatchSet* track : model.manual_tracks) delete track;
  model.manual_tracks.clear();
  for (VideoFrame* frame : model.frames) frame->manual_features.clear();
}

void AutoTracksToManual(CameraMotion& model) {
  if (!model.linker) return;
  for (MatchSet* selected : model.linker->selected_tracks) {
    // The manual list owns the copy; DeleteManualTrack and DeleteManualTracks free it.
    auto* copy = new ManualMatchSet(&model);
    copy->CopyFrom(*selected);
    model.manual_tracks.push_back(copy);
    copy->index = static_cast<int32_t>(model.manual_tracks.size()) - 1;
  }
  // The copied observations still name automatic features.
  model.RebuildManualFeatures();
}

void ReduceTracks(CameraMotion& model, int32_t min_length) {
  if (!model.linker) return;
  std::vector<MatchSet*>& all = model.linker->all_tracks;
  // Colours stay with their tracks only when there is one per track.
  const bool colours_in_step = model.track_colors.size() == all.size();
  std::vector<MatchSet*> kept;
  std::vector<TrackColor> kept_colours;
  // Tracks of 5, 2 and 7 observations with a minimum of 3 keep the first and third, renumbered 0
  // and 1; colour i is read at the old position, before the list is replaced.
  for (size_t i = 0; i < all.size(); ++i) {
    if (all[i]->GetObservationCount() < min_length) {
      delete all[i];
      continue;
    }
    all[i]->index = static_cast<int32_t>(kept.size());
    kept.push_back(all[i]);
    if (colours_in_step) kept_colours.push_back(model.track_colors[i]);
  }
  all = std::move(kept);
  if (colours_in_step) {
    model.track_colors = std::move(kept_colours);
  } else {
    // With differing counts no colour can be matched to a track, so all are dropped, even if every
    // track was kept.
    model.track_colors.clear();
  }
  std::vector<MatchSet*>& selected = model.linker->selected_tracks;
  // The old selection may point to tracks deleted above, so it is emptied without being read and
  // refilled from the kept ones.
  selected.clear();
  for (MatchSet* track : all) {
    if (track->state >= 0 && track->state <= 2) selected.push_back(track);
  }
  model.RebuildFeaturesFromTracks(true);
}

bool DeleteManualTrack(CameraMotion& model, int32_t index) {
  if (index < 0 || index >= static_cast<int32_t>(model.manual_tracks.size())) return false;
  MatchSet* track = model.manual_tracks[index];
  model.manual_tracks.erase(model.manual_tracks.begin() + index);
  for (size_t i = 0; i < model.manual_tracks.size(); ++i) {
    model.manual_tracks[i]->index = static_cast<int32_t>(i);
  }
  // Rebuilt before the delete, so no frame's feature ever names the freed track.
  model.RebuildManualFeatures();
  delete track;
  return true;
}

void SetKeyFramesEveryTenth(CameraMotion& model) {
  std::vector<int32_t>& keys = model.linked_key_frames;
  keys.clear();
  const int32_t count = model.GetFrameCount();
  if (count <= 0) return;
  for (int32_t frame = 0; frame < count; frame += 10) keys.push_back(frame);
  // 25 frames give 0, 10, 20, 24; 21 frames give 0, 10, 20 with no repeat. The early return for no
  // frames guarantees that back() has an element.
  if (keys.back() != count - 1) keys.push_back(count - 1);
}

}  // namespace tirn
