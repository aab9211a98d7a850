// The pipeline stages of the model: run-state and stage bits around the helpers that do the work.
#include <cstdio>

#include "model/camera_motion.h"
#include "model/camera_solver.h"
#include "model/feature_match.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

// Runs the model's stages by handing the work to the tracker, linker and camera solver, and
// brackets tracking and solving with status updates. Stages cope with a missing helper by skipping
// the work or returning false. Pausing and stopping are cooperative: flags guarded by one mutex
// are polled through KeepRunning and StopRequested, which block the calling thread while a pause
// is requested.
bool StructureMotion::ClearFeatureTracks() {
  // Features hold raw pointers to the tracks: empty them before the tracks go.
  for (VideoFrame* f : frames) f->ClearFeatures();
  if (linker) linker->DeleteAllTracks();
  return true;
}

bool StructureMotion::KeepRunning() {
  {
    std::unique_lock<std::mutex> lock(pause_mutex_);
    // The predicate is rechecked on each wake-up, so a spurious one does not end the pause.
    pause_ended_.wait(lock, [this] { return !pause_requested_; });
  }
  return IsBusy();
}

void StructureMotion::RequestPause() {
  std::lock_guard<std::mutex> lock(pause_mutex_);
  pause_requested_ = true;
}

void StructureMotion::Resume() {
  {
    std::lock_guard<std::mutex> lock(pause_mutex_);
    // Changed under the mutex so that a thread about to wait cannot miss the wake-up; all waiters
    // are notified because several threads may be blocked.
    pause_requested_ = false;
  }
  pause_ended_.notify_all();
}

bool StructureMotion::IsPauseRequested() const {
  std::lock_guard<std::mutex> lock(pause_mutex_);
  return pause_requested_;
}

void StructureMotion::BeginStoppableRun() {
  std::lock_guard<std::mutex> lock(pause_mutex_);
  in_stoppable_run_ = true;
  // Drops a stop request left from before, which would otherwise end the new run at its first
  // poll.
  stop_requested_ = false;
}

void StructureMotion::EndStoppableRun() {
  std::lock_guard<std::mutex> lock(pause_mutex_);
  in_stoppable_run_ = false;
  stop_requested_ = false;
}

bool StructureMotion::StopRequested() {
  std::unique_lock<std::mutex> lock(pause_mutex_);
  // Waits out a pause before reading the stop flag under the same lock, so a stop requested during
  // the pause is seen as soon as the wait ends.
  pause_ended_.wait(lock, [this] { return !pause_requested_; });
  return stop_requested_;
}

bool StructureMotion::TrackFeatures(int32_t first, int32_t last) {
  UpdateStatus(0xfff0, tirn::kRunRunning);
  // One negative bound selects the whole sequence: (5, -1) with 100 frames becomes 0 to 99.
  // Without frames last becomes -1, but the frame count check below keeps that from the tracker.
  if (first < 0 || last < 0) {
    first = 0;
    last = GetFrameCount() - 1;
  }
  if (!tracker) {
    std::printf("No feature tracker is installed: feature tracking skipped.\n");
  } else if (GetFrameCount() == 0) {
    std::printf("No frames in the sequence: feature tracking skipped.\n");
  } else {
    // Each tracker answers for the range itself: the SIFT and hybrid trackers clamp and order it,
    // the KLT tracker refuses one that does not lie inside the sequence.
    tracking_report = tirn::TrackingRunReport{first, last, 0, false, {}};
    // The report is reset just before this call, so the early end read afterwards belongs to this
    // run.
    tracker->TrackFeatures(this, first, last);
    const tirn::TrackingRunReport& run = tracking_report;
    if (run.ended_early) {
      std::printf("Tracking ended early: %d of %d frames tracked.\n", run.frames_tracked,
                  run.FramesAsked());
    }
  }
  UpdateStatus(0xff00, tirn::kStatusTracked | tirn::kRunIdle);
  return true;
}

bool StructureMotion::LinkTracks(bool select) {
  if (linker) linker->LinkTracks(select);
  return true;
}

bool StructureMotion::SelectTracks() {
  // Emptied even without a linker, so a following SelectKeyFrames does not start from the key
  // frames of an earlier selection.
  linked_key_frames.clear();
  return linker ? linker->SelectTracks(min_track_length) : false;
}

bool StructureMotion::SelectKeyFrames() {
  return linker ? linker->SelectKeyFrames(linked_key_frames) : false;
}

bool StructureMotion::SolveCamera() {
  if (!camera_tracker) return false;
  UpdateStatus(0xfff0, tirn::kRunRunning);
  const bool solved = camera_tracker->Track();
  UpdateStatus(0xf0f0, tirn::kStatusSolved | tirn::kRunIdle);
  return solved;
}

bool StructureMotion::RefineCamera() {
  return camera_tracker ? camera_tracker->RefineAll() : false;
}

bool StructureMotion::ResetSolution() {
  ApplyIntrinsicsToAllFrames();
  if (linker) {
    linker->ResetTrackStatuses();
  } else {
    // Without a linker the manual tracks are still reset directly, through the model's own list.
    for (MatchSet* t : manual_tracks) t->ResetStatus();
  }
  for (VideoFrame* f : frames) f->ResetTransforms();
  return true;
}

void StructureMotion::RebuildSelectedTracks() {
  if (!linker) return;
  // Rebuilt from the states in all_tracks order; rejected (-1) and admitted (2) tracks stay out.
  // Only pointers are listed, so clearing deletes no track.
  linker->selected_tracks.clear();
  for (MatchSet* t : linker->all_tracks)
    if (t->state == 0 || t->state == 1) linker->selected_tracks.push_back(t);
}

void CameraMotion::SolveByCameraModel() {
  if (!camera_tracker) return;
  switch (camera_model) {
    case tirn::kCameraAllKnown:
      camera_tracker->SolveFramePosesFocalKnown();
      break;
    case tirn::kCameraFocalConstant:
      camera_tracker->SolveFramePosesFocalConstant();
      break;
    case tirn::kCameraFocalVariable:
      camera_tracker->SolveFramePosesFocalVariable();
      break;
    default:
      // An unknown camera model only prints this message; no solve is started.
      std::printf("Unsupport Type!\n");
  }
}
