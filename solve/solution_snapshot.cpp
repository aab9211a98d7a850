// Copying and restoring the solved state of a model.
#include "solve/solution_snapshot.h"

#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn {

namespace {

// Saving and restoring both walk the tracks through this one function, the linker's tracks first
// and the manual ones after. A saved track state carries no identity, so its place in this
// sequence is all that ties it to its track: a changed order would give points to the wrong
// tracks.
template <typename Visit>
void ForEachTrack(const StructureMotion& model, const Visit& visit) {
  if (model.linker) {
    for (MatchSet* track : model.linker->all_tracks) visit(track);
  }
  for (MatchSet* track : model.manual_tracks) visit(track);
}

}  // namespace

SolutionSnapshot::SolutionSnapshot(const StructureMotion& model)
    : fx_(model.fx), fy_(model.fy), focal_scale_(model.focal_scale) {
  for (const VideoFrame* frame : model.frames) {
    frames_.push_back({frame->pose, frame->inverse_pose, frame->K, frame->focal_scale});
  }
  ForEachTrack(model, [this](const MatchSet* track) {
    tracks_.push_back({track->GetPoint(), track->status});
  });
}

void SolutionSnapshot::Restore(StructureMotion* model) const {
  model->fx = fx_;
  model->fy = fy_;
  model->focal_scale = focal_scale_;
  for (size_t i = 0; i < frames_.size() && i < model->frames.size(); ++i) {
    VideoFrame* frame = model->frames[i];
    const FrameState& state = frames_[i];
    frame->pose = state.pose;
    frame->inverse_pose = state.inverse_pose;
    frame->K = state.K;
    frame->focal_scale = state.focal_scale;
    // The snapshot holds no normalized coordinates, so they are recomputed once the frame's K and
    // focal scale are back.
    frame->UpdateNormalizedCoordinates();
  }
  size_t next = 0;
  ForEachTrack(*model, [&](MatchSet* track) {
    // Tracks past the saved count keep their present state.
    if (next >= tracks_.size()) return;
    const TrackState& state = tracks_[next++];
    track->X = state.point.x();
    track->Y = state.point.y();
    track->Z = state.point.z();
    track->status = state.status;
  });
}

}  // namespace tirn
