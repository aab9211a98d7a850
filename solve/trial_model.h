// A model holding copies of a few frames of another and of the tracks they see, on which a
// reconstruction of those frames can be tried without touching the other model.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "base/math_types.h"
#include "model/structure_motion.h"

class MatchSet;
class VideoFrame;

namespace tirn {

// What a trial set in the frames' cameras and the tracks' points and statuses, held apart from
// the model it was built from, so that trials of one model can run side by side and have their
// changes written afterwards in the order a run of one trial after another would have made them.
class TrialChanges {
 public:
  // Writes the held cameras, points and statuses into the source's frames and tracks; a frame
  // whose intrinsics change has its normalised feature coordinates refreshed.
  void WriteTo() const;

 private:
  friend class TrialModel;
  struct Camera {
    VideoFrame* frame;
    Mat4 pose, inverse_pose;
    Mat3 relative_transform, accumulated_transform, K;
    double focal_scale;
  };
  struct Track {
    MatchSet* track;
    bool point_set;  // else only the status is written
    double X, Y, Z;
    int32_t status;
  };
  std::vector<Camera> cameras_;
  std::vector<Track> tracks_;
};

// Every frame of the source is present with its camera (intrinsics, focal scale, poses), so
// frame numbers keep their meaning; only the listed frames carry their features. Each track seen
// by a feature of a listed frame is copied with its point, status and bookkeeping, and with its
// observations of the listed frames only; selection order and the manual tracks are kept. The
// settings and shared intrinsics are copied; the helpers other than the track lists (tracker,
// solver, progress) are not. Several trials may be built from one source at the same time as
// long as nothing writes the source meanwhile.
class TrialModel final : public StructureMotion {
 public:
  TrialModel(const StructureMotion& source, const std::vector<int32_t>& frames);
  ~TrialModel() override = default;

  bool Initialize() override { return true; }

  // Writes what a reconstruction of the listed frames changes back into the source: the shared
  // intrinsics, every frame's intrinsics and poses (its normalised feature coordinates
  // refreshed) and the point and status of every copied track. The source must be the model the
  // trial was built from, with its frames and tracks unchanged since.
  void WriteSolutionTo(StructureMotion* source) const;

  // What the trial set, to be written into the source later: the camera (poses, image
  // transforms, intrinsics, focal scale) of each frame listed in `cameras_set` or whose camera
  // differs from the source's; the point of each copied track whose point differs; the status of
  // each copied track whose status differs, whose point differs, or that an automatic feature of
  // a frame listed in `statuses_reset` sees in state 0, 1 or 2 (the tracks
  // VideoFrame::ResetTrackStatuses resets). The lists name what the trial wrote even where it
  // wrote the value the source holds, which an earlier trial's changes may have replaced by then.
  // Only reads the source, which must be the model the trial was built from, unchanged since:
  // trials of one source may take their changes at the same time.
  TrialChanges ChangesFrom(const StructureMotion& source, const std::vector<int32_t>& cameras_set,
                           const std::vector<int32_t>& statuses_reset) const;

 private:
  std::vector<std::pair<MatchSet*, const MatchSet*>> copies_;  // source track, its copy
};

}  // namespace tirn
