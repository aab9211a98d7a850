// Editing of a project's track lists and key frames outside the processing pipeline: deleting,
// reducing and copying tracks, deleting one manual track and the every-tenth-frame key list.
#pragma once

#include <cstdint>

class CameraMotion;

namespace tirn {

// Deletes every automatic track, empties the selected list, the track colours and every frame's
// automatic features, so nothing is left that names a deleted track.
void DeleteAutoTracks(CameraMotion& model);

// Deletes every manual track and empties every frame's manual features.
void DeleteManualTracks(CameraMotion& model);

// Appends a manual copy of every selected automatic track, numbered by its place in the manual
// list, and rebuilds the frames' manual features so each copy's observations name its own
// features. The automatic tracks stay.
void AutoTracksToManual(CameraMotion& model);

// Deletes every automatic track seen in fewer than `min_length` frames; the kept tracks keep
// their order and colours, are renumbered by place, the selected list becomes the kept tracks of
// state 0 to 2 and the frames' automatic features are rebuilt from the kept tracks.
void ReduceTracks(CameraMotion& model, int32_t min_length);

// Removes the manual track at `index` (the later ones move up and are renumbered), deletes it and
// rebuilds the frames' manual features. False, nothing changed, for an index outside the list.
bool DeleteManualTrack(CameraMotion& model, int32_t index);

// The key frames of the project (those track linking picks) become 0, 10, 20, ... below the frame count, then the last frame unless
// it is already the last key. Without frames the list stays empty.
void SetKeyFramesEveryTenth(CameraMotion& model);

}  // namespace tirn
