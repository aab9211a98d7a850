// The copy of a project taken before a processing run, and its return into the model.
#include "model/project_snapshot.h"

#include <unordered_map>
#include <utility>

#include "model/camera_frame.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn {

namespace {

using TrackMap = std::unordered_map<const MatchSet*, MatchSet*>;

// Clones every track into `copies` and notes which clone stands for which track.
void CloneTracks(const std::vector<MatchSet*>& tracks, std::vector<std::unique_ptr<MatchSet>>& copies,
                 TrackMap& clones) {
  // Reserved up front so that emplace_back never reallocates while the new clone is still a bare
  // pointer.
  copies.reserve(tracks.size());
  for (const MatchSet* track : tracks) {
    copies.emplace_back(track->Clone());
    clones[track] = copies.back().get();
  }
}

// The features with their track pointers moved to the clones; a feature of no listed track
// keeps none.
std::vector<FeaturePoint> RelinkedFeatures(const std::vector<FeaturePoint>& features,
                                           const TrackMap& clones) {
  // The copy still points at the model's live tracks, which RestoreInto deletes; each pointer must
  // be moved to a clone or cleared, or it would dangle after the restore.
  std::vector<FeaturePoint> copy = features;
  for (FeaturePoint& feature : copy) {
    const auto clone = clones.find(feature.track);
    feature.track = clone == clones.end() ? nullptr : clone->second;
  }
  return copy;
}

// Hands ownership from the snapshot to the model's raw pointer lists. The emptied unique_ptrs no
// longer delete anything, so the tracks outlive the snapshot.
std::vector<MatchSet*> Released(std::vector<std::unique_ptr<MatchSet>>& tracks) {
  std::vector<MatchSet*> raw;
  raw.reserve(tracks.size());
  for (std::unique_ptr<MatchSet>& track : tracks) raw.push_back(track.release());
  tracks.clear();
  return raw;
}

}  // namespace

ProjectSnapshot::ProjectSnapshot(const CameraMotion& model) {
  TrackMap clones;
  // Kept apart from the track list, because a linker without tracks and no linker at all both
  // leave automatic_tracks_ empty.
  has_linker_ = model.linker != nullptr;
  if (model.linker) {
    CloneTracks(model.linker->all_tracks, automatic_tracks_, clones);
    // The selection is stored as pointers into automatic_tracks_ and owns nothing. A selected
    // track that is not in all_tracks has no clone and is left out.
    for (const MatchSet* track : model.linker->selected_tracks) {
      const auto clone = clones.find(track);
      if (clone != clones.end()) selected_tracks_.push_back(clone->second);
    }
  }
  // Both kinds of track share one map, and both must be in it before the frames are copied, since
  // RelinkedFeatures clears the pointer of any track it does not find.
  CloneTracks(model.manual_tracks, manual_tracks_, clones);

  frames_.reserve(model.frames.size());
  for (const VideoFrame* frame : model.frames) {
    FrameState state;
    state.width = frame->width;
    state.height = frame->height;
    state.K = frame->K;
    state.focal_scale = frame->focal_scale;
    state.pose = frame->pose;
    state.inverse_pose = frame->inverse_pose;
    state.relative_transform = frame->relative_transform;
    state.accumulated_transform = frame->accumulated_transform;
    state.features = RelinkedFeatures(frame->features, clones);
    state.manual_features = RelinkedFeatures(frame->manual_features, clones);
    // For a plain VideoFrame the Eigen warp members stay uninitialised; RestoreInto reads them
    // behind the same cast.
    if (const auto* camera = dynamic_cast<const CameraFrame*>(frame)) {
      state.reference_camera = camera->reference_camera;
      state.warp_homography = camera->warp_homography;
      state.reference_focal = camera->reference_focal;
      state.constant_depth = camera->constant_depth;
    }
    frames_.push_back(std::move(state));
  }

  status_ = model.GetStatus();
  motion_type_ = model.motion_type;
  camera_model_ = model.camera_model;
  focal_estimated_ = model.focal_estimated;
  image_width_ = model.image_width;
  image_height_ = model.image_height;
  solved_focal_spread_ = model.solved_focal_spread;
  linked_key_frames_ = model.linked_key_frames;
  solve_key_frames_ = model.solve_key_frames;
  fx_ = model.fx;
  fy_ = model.fy;
  cx_ = model.cx;
  cy_ = model.cy;
  skew_ratio_ = model.skew_ratio;
  focal_scale_ = model.focal_scale;
  aspect_ratio_ = model.aspect_ratio;
  min_track_length_ = model.min_track_length;
  tracking_report_ = model.tracking_report;
  track_colors_ = model.track_colors;
}

// Defined here, where MatchSet is a complete type, as unique_ptr needs in order to delete it.
// Clones that were never restored are freed with the snapshot.
ProjectSnapshot::~ProjectSnapshot() = default;

bool ProjectSnapshot::RestoreInto(CameraMotion& model) {
  // Tested before any write, so a refusal changes nothing. The test compares the number of frames,
  // not their identity, so the caller must pass the model the copy was taken of.
  if (!taken_ || model.frames.size() != frames_.size()) return false;
  // Cleared at once because the steps below move the contents out; a second call then returns
  // false instead of restoring emptied lists.
  taken_ = false;

  // The frames' features point at the tracks of the run until they are replaced here.
  for (size_t i = 0; i < frames_.size(); ++i) {
    VideoFrame& frame = *model.frames[i];
    FrameState& state = frames_[i];
    frame.width = state.width;
    frame.height = state.height;
    frame.K = state.K;
    frame.focal_scale = state.focal_scale;
    frame.pose = state.pose;
    frame.inverse_pose = state.inverse_pose;
    frame.relative_transform = state.relative_transform;
    frame.accumulated_transform = state.accumulated_transform;
    frame.features = std::move(state.features);
    frame.manual_features = std::move(state.manual_features);
    if (auto* camera = dynamic_cast<CameraFrame*>(&frame)) {
      camera->reference_camera = state.reference_camera;
      camera->warp_homography = state.warp_homography;
      camera->reference_focal = state.reference_focal;
      camera->constant_depth = state.constant_depth;
    }
  }
  frames_.clear();

  // Only after the loop above: by now no frame feature points at the run's tracks, so deleting
  // them leaves no dangling pointer there.
  if (model.linker) model.linker->DeleteAllTracks();
  // When the model had no linker at the time of the copy, one made by the run stays, with its
  // tracks deleted.
  if (has_linker_) {
    if (!model.linker) {
      model.linker = MakeTrackLinker();
      model.linker->SetOwner(&model);
    }
    model.linker->all_tracks = Released(automatic_tracks_);
    // These pointers remain valid because Released passes on the same clone objects rather than
    // copying them.
    model.linker->selected_tracks = std::move(selected_tracks_);
  }
  // The vector holds bare pointers, so replacing it without this loop would leak the run's manual
  // tracks.
  for (MatchSet* track : model.manual_tracks) delete track;
  model.manual_tracks = Released(manual_tracks_);

  model.SetStatus(status_);
  model.motion_type = motion_type_;
  model.camera_model = camera_model_;
  model.focal_estimated = focal_estimated_;
  model.image_width = image_width_;
  model.image_height = image_height_;
  model.solved_focal_spread = solved_focal_spread_;
  model.linked_key_frames = std::move(linked_key_frames_);
  model.solve_key_frames = std::move(solve_key_frames_);
  model.fx = fx_;
  model.fy = fy_;
  model.cx = cx_;
  model.cy = cy_;
  model.skew_ratio = skew_ratio_;
  model.focal_scale = focal_scale_;
  model.aspect_ratio = aspect_ratio_;
  model.min_track_length = min_track_length_;
  model.tracking_report = tracking_report_;
  model.track_colors = std::move(track_colors_);
  return true;
}

}  // namespace tirn
