// The tracked-sequence model: defaults, status word, frames, intrinsics and manual features.
#include "model/structure_motion.h"

#include <algorithm>
#include <cstdio>

#include "base/math_types.h"
#include "base/parallel_for.h"
#include "model/camera_solver.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/track_progress.h"
#include "model/video_frame.h"

StructureMotion::StructureMotion() { Init(); }

StructureMotion::~StructureMotion() {
  ReleaseHelpers();
  // CameraMotion has already deleted its frames; this only guards a model that did not.
  for (VideoFrame* f : frames) delete f;
  frames.clear();
  // The manual tracks have no other owner once the model is gone; keeping them would leak every
  // set of manual tracks of a replaced project.
  for (MatchSet* t : manual_tracks) delete t;
  manual_tracks.clear();
}

void StructureMotion::Init() {
  motion_type = FREE_MOVE;
  camera_model = tirn::kCameraFocalConstant;
  focal_estimated = 1;
  full_adjustment = false;
  optimize_initial_frames = true;
  smoothness_constraint = false;
  smoothness_weight = 0.1;
  manual_track_weight = 10.0;
  full_adjust_iterations = 2;
  solve_random_seed = -1;
  status_.store(tirn::kRunIdle);
  fx = 1000.0;
  fy = 1000.0;
  skew_ratio = 0.0;
  focal_scale = 1.0;
  aspect_ratio = 1.0;
  min_track_length = 15;
}

void StructureMotion::UpdateStatus(int32_t keep, int32_t set) {
  int32_t old = status_.load();
  while (!status_.compare_exchange_weak(old, (old & keep) | set)) {
  }
}

bool StructureMotion::SetRunState4() {
  UpdateStatus(0xfff0, tirn::kRunState4);
  return true;
}

bool StructureMotion::Stop() {
  UpdateStatus(0xfff0, tirn::kRunIdle);
  {
    std::lock_guard<std::mutex> lock(pause_mutex_);
    if (in_stoppable_run_) stop_requested_ = true;
  }
  return true;
}

bool StructureMotion::SetRunning() {
  UpdateStatus(0xfff0, tirn::kRunRunning);
  return true;
}

VideoFrame* StructureMotion::GetFrame(int32_t index) const {
  return IsValidFrameIndex(index) ? frames[index] : nullptr;
}

bool StructureMotion::IsValidFrameIndex(int32_t index) const {
  return index >= 0 && index < GetFrameCount();
}

Eigen::Matrix3d StructureMotion::GetIntrinsicMatrix() const {
  Eigen::Matrix3d K;
  K << fx * focal_scale, skew_ratio * fx * focal_scale, cx,  //
      0.0, fy * focal_scale, cy,                              //
      0.0, 0.0, 1.0;
  return K;
}

void StructureMotion::SetIntrinsicMatrix(const Eigen::Matrix3d& K) {
  fx = K(0, 0);
  fy = K(1, 1);
  cx = K(0, 2);
  cy = K(1, 2);
  skew_ratio = K(0, 1) / K(0, 0);
}

void StructureMotion::SetDefaultIntrinsics() {
  // Without a picture size (the first picture could not be read) the defaults would be a zero
  // focal length, and every later normalisation would divide by it: keep the intrinsics instead.
  if (image_width <= 0 || image_height <= 0) {
    std::printf("No picture size: the intrinsics keep their values.\n");
    return;
  }
  fx = 1.586 * image_width;
  fy = fx;
  cx = (image_width - 1) * 0.5;
  cy = (image_height - 1) * 0.5;
  skew_ratio = 0.0;
  focal_scale = 1.0;
}

void StructureMotion::SetMinTrackLength(int32_t n) {
  const int32_t count = GetFrameCount();
  min_track_length = n >= count ? count : n;
}

namespace {

// Frames whose features one task normalises after a change of intrinsics.
constexpr int64_t kFramesPerIntrinsicsTask = 8;

// Gives each frame (none listed twice) the intrinsics and normalises its features again, frames
// on several threads.
void SetIntrinsicsOnFrames(const std::vector<VideoFrame*>& frames, const Eigen::Matrix3d& K) {
  tirn::ParallelFor(static_cast<int64_t>(frames.size()), kFramesPerIntrinsicsTask,
                    [&](int64_t begin, int64_t end) {
                      for (int64_t i = begin; i < end; ++i) {
                        frames[static_cast<size_t>(i)]->SetIntrinsicMatrix(K);
                      }
                    });
}

}  // namespace

void StructureMotion::ApplyIntrinsicsToAllFrames() {
  fx *= focal_scale;
  fy *= focal_scale;
  focal_scale = 1.0;
  SetIntrinsicsOnFrames(frames, GetIntrinsicMatrix());
}

void StructureMotion::ApplyIntrinsicsToFrames(std::vector<int32_t> frame_indices, double factor) {
  fx *= factor;
  fy *= factor;
  focal_scale = 1.0;  // the previous scale is discarded, not folded in
  // Setting a frame twice sets what once does.
  std::sort(frame_indices.begin(), frame_indices.end());
  frame_indices.erase(std::unique(frame_indices.begin(), frame_indices.end()), frame_indices.end());
  std::vector<VideoFrame*> listed;
  for (int32_t index : frame_indices)
    if (VideoFrame* f = GetFrame(index)) listed.push_back(f);
  SetIntrinsicsOnFrames(listed, GetIntrinsicMatrix());
}

void StructureMotion::UpdateFrameIntrinsics() {
  if (camera_model & (ASPECT_VARIABLE | PRINCIPAL_VARIABLE | SKEW_VARIABLE)) {
    for (VideoFrame* f : frames) f->UpdateNormalizedCoordinates();
  } else {
    ApplyIntrinsicsToAllFrames();
  }
}

void StructureMotion::ApplyIntrinsicsByModel() {
  if (camera_model == tirn::kCameraFocalConstant) {
    ApplyIntrinsicsToAllFrames();
  } else if (camera_model == tirn::kCameraFocalVariable) {
    UpdateFrameIntrinsics();
  }
}

void StructureMotion::SetFocalScale(double s) {
  focal_scale = s;
  ApplyIntrinsicsToAllFrames();
}

void StructureMotion::RebuildManualFeatures() {
  for (VideoFrame* f : frames) f->manual_features.clear();
  for (MatchSet* track : manual_tracks) {
    for (int32_t k = 0, n = track->GetObservationCount(); k < n; ++k) {
      TrackObservation* r = track->GetObservation(k);
      VideoFrame* frame = GetFrame(r->frame);
      if (!frame) continue;  // an observation of a frame the sequence no longer has
      r->feature_index = static_cast<int32_t>(frame->manual_features.size());
      FeaturePoint p(r->x, r->y);
      p.track = track;
      frame->manual_features.push_back(p);
    }
  }
}
