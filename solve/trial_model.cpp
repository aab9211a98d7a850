// Copying a few frames and their tracks into a model of their own, and the solution back.
#include "solve/trial_model.h"

#include <algorithm>
#include <memory>
#include <unordered_map>
#include <unordered_set>

#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn {

namespace {

// A frame without a picture: the trial never loads one.
class TrialFrame final : public VideoFrame {
 public:
  using VideoFrame::VideoFrame;
  bool LoadImage() override { return false; }
};

// Runs for every frame of the source, listed or not, so it leaves features out; the constructor
// copies those for the listed frames alone.
void CopyCamera(const VideoFrame& from, VideoFrame* to) {
  to->image_file_name = from.image_file_name;
  to->width = from.width;
  to->height = from.height;
  to->K = from.K;
  to->focal_scale = from.focal_scale;
  to->pose = from.pose;
  to->inverse_pose = from.inverse_pose;
  to->relative_transform = from.relative_transform;
  to->accumulated_transform = from.accumulated_transform;
  to->frame_number = from.frame_number;
}

// Copied member by member, so a setting added to StructureMotion keeps its default in a trial
// until it is also added here.
void CopySettings(const StructureMotion& from, StructureMotion* to) {
  to->motion_type = from.motion_type;
  to->camera_model = from.camera_model;
  to->focal_estimated = from.focal_estimated;
  to->sequence_pattern = from.sequence_pattern;
  to->first_frame = from.first_frame;
  to->last_frame = from.last_frame;
  to->frame_step = from.frame_step;
  to->image_width = from.image_width;
  to->image_height = from.image_height;
  to->full_adjustment = from.full_adjustment;
  to->optimize_initial_frames = from.optimize_initial_frames;
  to->smoothness_constraint = from.smoothness_constraint;
  to->smoothness_weight = from.smoothness_weight;
  to->manual_track_weight = from.manual_track_weight;
  to->full_adjust_iterations = from.full_adjust_iterations;
  to->solve_random_seed = from.solve_random_seed;
  to->solved_focal_spread = from.solved_focal_spread;
  to->projective_key_rmse_px = from.projective_key_rmse_px;
  to->linked_key_frames = from.linked_key_frames;
  to->solve_key_frames = from.solve_key_frames;
  to->fx = from.fx;
  to->fy = from.fy;
  to->cx = from.cx;
  to->cy = from.cy;
  to->skew_ratio = from.skew_ratio;
  to->focal_scale = from.focal_scale;
  to->aspect_ratio = from.aspect_ratio;
  to->min_track_length = from.min_track_length;
  to->tracking_report = from.tracking_report;
}

}  // namespace

// The steps depend on their order: the track copies must exist before the track lists and the
// features can be pointed at them, and `copies_` is filled last from the finished map.
TrialModel::TrialModel(const StructureMotion& source, const std::vector<int32_t>& frames) {
  CopySettings(source, this);
  // One flag per source frame, so a frame listed twice counts once and an index outside the source
  // is ignored.
  std::vector<bool> listed(source.frames.size(), false);
  for (int32_t f : frames) {
    if (f >= 0 && f < source.GetFrameCount()) listed[static_cast<size_t>(f)] = true;
  }
  // The tracks the listed frames see, each with its copy (observations of those frames only).
  std::unordered_map<const MatchSet*, MatchSet*> copy_of;
  // Keeps the tracks in the order they are first met. Walking `copy_of` instead would give an
  // order that hangs on pointer hashes and could differ from run to run.
  std::vector<const MatchSet*> seen;
  auto note_track = [&](const MatchSet* track) {
    // The null entry only reserves the key: emplace succeeds the first time a track is met, so a
    // track seen by several features is copied once.
    if (track != nullptr && copy_of.emplace(track, nullptr).second) seen.push_back(track);
  };
  for (size_t f = 0; f < source.frames.size(); ++f) {
    if (!listed[f]) continue;
    for (const FeaturePoint& feature : source.frames[f]->features) note_track(feature.track);
    for (const FeaturePoint& feature : source.frames[f]->manual_features) note_track(feature.track);
  }
  for (const MatchSet* track : seen) {
    // Each copy is a ManualMatchSet, even of a track that only automatic features see.
    auto* copy = new ManualMatchSet(this);
    copy->X = track->X;
    copy->Y = track->Y;
    copy->Z = track->Z;
    copy->index = track->index;
    copy->locked = track->locked;
    copy->state = track->state;
    copy->status = track->status;
    // A track observed in frames 3, 7 and 12 keeps two observations when frames 3 and 12 are
    // listed. Frame numbers stay as they are, since the trial holds its frames at the source's
    // positions.
    for (int32_t k = 0, n = track->GetObservationCount(); k < n; ++k) {
      const TrackObservation* observation = track->GetObservation(k);
      const int32_t frame = observation->frame;
      if (frame >= 0 && frame < source.GetFrameCount() && listed[static_cast<size_t>(frame)]) {
        copy->Observations().push_back(*observation);
      }
    }
    copy_of[track] = copy;
  }

  // The track lists in their order; a track seen but listed nowhere is still owned here.
  std::unordered_map<const MatchSet*, bool> placed;
  linker = std::make_unique<TrackLinker>();
  linker->SetOwner(this);
  if (source.linker) {
    for (const MatchSet* track : source.linker->all_tracks) {
      auto found = copy_of.find(track);
      if (found == copy_of.end()) continue;
      linker->all_tracks.push_back(found->second);
      // Marks only tracks that reached `all_tracks` or, below, `manual_tracks`. Being in
      // `selected_tracks` does not count, so a track found only there is also appended to
      // `all_tracks` at the end.
      placed[track] = true;
    }
    for (const MatchSet* track : source.linker->selected_tracks) {
      auto found = copy_of.find(track);
      if (found != copy_of.end()) linker->selected_tracks.push_back(found->second);
    }
  }
  for (const MatchSet* track : source.manual_tracks) {
    auto found = copy_of.find(track);
    if (found == copy_of.end()) continue;
    manual_tracks.push_back(found->second);
    placed[track] = true;
  }
  for (const MatchSet* track : seen) {
    if (!placed.count(track)) linker->all_tracks.push_back(copy_of[track]);
  }

  // `this->` is needed: the parameter `frames`, the list of frame indices, hides the member of the
  // same name.
  this->frames.reserve(source.frames.size());
  for (size_t f = 0; f < source.frames.size(); ++f) {
    const VideoFrame& from = *source.frames[f];
    auto* frame = new TrialFrame(this);
    this->frames.push_back(frame);
    CopyCamera(from, frame);
    if (!listed[f]) continue;
    frame->features = from.features;
    frame->manual_features = from.manual_features;
    for (FeaturePoint& feature : frame->features) {
      // The copied features still point at the source's tracks; left so, the trial would change
      // the source. The lookup finds a copy for each, because both feature arrays of every listed
      // frame were noted above.
      if (feature.track) feature.track = copy_of[feature.track];
    }
    for (FeaturePoint& feature : frame->manual_features) {
      if (feature.track) feature.track = copy_of[feature.track];
    }
  }

  copies_.reserve(seen.size());
  // The constructor only reads the source, but the pairs keep a writable pointer to each source
  // track for writing the results back later.
  for (const MatchSet* track : seen) copies_.emplace_back(const_cast<MatchSet*>(track), copy_of[track]);
}

// Overwrites without comparing, unlike ChangesFrom, and leaves the frames' relative and
// accumulated transforms alone.
void TrialModel::WriteSolutionTo(StructureMotion* source) const {
  source->fx = fx;
  source->fy = fy;
  source->focal_scale = focal_scale;
  const size_t count = std::min(frames.size(), source->frames.size());
  for (size_t f = 0; f < count; ++f) {
    const VideoFrame& from = *frames[f];
    VideoFrame* to = source->frames[f];
    to->pose = from.pose;
    to->inverse_pose = from.inverse_pose;
    to->K = from.K;
    to->focal_scale = from.focal_scale;
    // Comes after K and the focal scale are set, so that the coordinates are refreshed from the
    // new intrinsics.
    to->UpdateNormalizedCoordinates();
  }
  for (const auto& [track, copy] : copies_) {
    track->X = copy->X;
    track->Y = copy->Y;
    track->Z = copy->Z;
    track->status = copy->status;
  }
}

TrialChanges TrialModel::ChangesFrom(const StructureMotion& source,
                                     const std::vector<int32_t>& cameras_set,
                                     const std::vector<int32_t>& statuses_reset) const {
  TrialChanges changes;
  const int32_t count = std::min(GetFrameCount(), source.GetFrameCount());
  std::vector<bool> set(static_cast<size_t>(count), false);
  for (int32_t f : cameras_set) {
    if (f >= 0 && f < count) set[static_cast<size_t>(f)] = true;
  }
  for (int32_t f = 0; f < count; ++f) {
    const VideoFrame& from = *frames[static_cast<size_t>(f)];
    VideoFrame* to = source.frames[static_cast<size_t>(f)];
    // The comparison is exact, with no tolerance: a change in the last digit counts, and a camera
    // holding a NaN never equals itself and so is recorded.
    const bool same = from.pose == to->pose && from.inverse_pose == to->inverse_pose &&
                      from.relative_transform == to->relative_transform &&
                      from.accumulated_transform == to->accumulated_transform &&
                      from.K == to->K && from.focal_scale == to->focal_scale;
    if (same && !set[static_cast<size_t>(f)]) continue;
    changes.cameras_.push_back({to, from.pose, from.inverse_pose, from.relative_transform,
                                from.accumulated_transform, from.K, from.focal_scale});
  }
  // Holds the trial's copies, not the source's tracks, because it is gathered from the trial's own
  // features; the test below therefore looks up `copy`.
  std::unordered_set<const MatchSet*> reset;
  for (int32_t f : statuses_reset) {
    if (f < 0 || f >= GetFrameCount()) continue;
    for (const FeaturePoint& feature : frames[static_cast<size_t>(f)]->features) {
      const MatchSet* track = feature.track;
      if (track && track->state >= 0 && track->state <= 2) reset.insert(track);
    }
  }
  for (const auto& [track, copy] : copies_) {
    // Kept apart from the status: if a trial only turns a status from 0 to 3, the point is not
    // written later and one set by an earlier trial's changes survives.
    const bool point_set = copy->X != track->X || copy->Y != track->Y || copy->Z != track->Z;
    if (!point_set && copy->status == track->status && !reset.count(copy)) continue;
    changes.tracks_.push_back({track, point_set, copy->X, copy->Y, copy->Z, copy->status});
  }
  return changes;
}

// Writes through pointers into the source, so its frames and tracks must still exist. Where
// several trials hold the same frame or track, the last one written wins.
void TrialChanges::WriteTo() const {
  for (const Camera& camera : cameras_) {
    VideoFrame* frame = camera.frame;
    frame->pose = camera.pose;
    frame->inverse_pose = camera.inverse_pose;
    frame->relative_transform = camera.relative_transform;
    frame->accumulated_transform = camera.accumulated_transform;
    // Must be compared before K is overwritten. The comparison is with the K the frame holds now,
    // which earlier changes may have replaced since this trial was recorded.
    const bool intrinsics_changed = frame->K != camera.K;
    frame->K = camera.K;
    frame->focal_scale = camera.focal_scale;
    if (intrinsics_changed) frame->UpdateNormalizedCoordinates();
  }
  for (const Track& t : tracks_) {
    if (t.point_set) {
      t.track->X = t.X;
      t.track->Y = t.Y;
      t.track->Z = t.Z;
    }
    t.track->status = t.status;
  }
}

}  // namespace tirn
