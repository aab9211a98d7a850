// Scene transforms: rigid moves and scalings of the whole reconstruction, and the median-depth
// normalisation after a solve.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "estimation/camera_matrix.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace {

void TransformPoint(MatchSet& track, const Eigen::Matrix4d& M) {
  // The division by the fourth coordinate changes nothing for a rigid M, where it is 1.
  const Eigen::Vector4d p = M * Eigen::Vector4d(track.X, track.Y, track.Z, 1.0);
  track.X = p[0] / p[3];
  track.Y = p[1] / p[3];
  track.Z = p[2] / p[3];
}

void ScalePoint(MatchSet& track, double s) {
  track.X *= s;
  track.Y *= s;
  track.Z *= s;
}

}  // namespace

void StructureMotion::TransformTrackPoints(const Eigen::Matrix4d& M) {
  if (linker) {
    for (MatchSet* t : linker->selected_tracks)
      if (t->HasPoint()) TransformPoint(*t, M);
  }
  for (MatchSet* t : manual_tracks)
    if (t->HasPoint()) TransformPoint(*t, M);
}

void StructureMotion::TransformTrackPointsSeenInFrames(const Eigen::Matrix4d& M,
                                                       const std::vector<int32_t>& frame_list) {
  if (linker) {
    // A selected track moves when at least two of the listed frames observe it; manual tracks with
    // a point move whatever the list holds.
    for (MatchSet* t : linker->selected_tracks)
      if (t->HasPoint() && t->CountObservedFrames(frame_list) > 1) TransformPoint(*t, M);
  }
  for (MatchSet* t : manual_tracks)
    if (t->HasPoint()) TransformPoint(*t, M);
}

void StructureMotion::TransformScene(Eigen::Matrix4d M) {
  Eigen::Matrix4d inverse;
  InvertRigidPose(M, inverse);
  // With points moved by M, pose * inverse keeps their camera coordinates, so projections do not
  // change. M must be rigid for this inverse to hold, and the cached inverse poses must be
  // refreshed afterwards.
  for (VideoFrame* f : frames) f->pose = f->pose * inverse;
  UpdateInversePoses();
  TransformTrackPoints(M);
}

// Passing the frame's own pose as M turns that pose into the identity, so its camera becomes the
// world origin. An invalid index changes nothing.
void StructureMotion::AlignWorldToFrame(int32_t index) {
  const VideoFrame* frame = GetFrame(index);
  if (!frame) return;
  // By value: the frame's own pose changes while the scene is transformed.
  TransformScene(frame->pose);
}

// Since R (s p) + s t = s (R p + t), scaling translations and points together leaves every
// projection where it was; scaling one without the other would not.
void StructureMotion::ScaleScene(double s) {
  for (VideoFrame* f : frames) f->ScaleTranslations(s);
  if (linker) linker->ScaleTrackPoints(s);
  for (MatchSet* t : manual_tracks) ScalePoint(*t, s);
}

void StructureMotion::ScaleSceneForFrames(const std::vector<int32_t>& frame_list, double s) {
  // Indices outside the sequence are skipped. A repeated index would scale its frame twice, so the
  // list must hold each one once.
  for (int32_t index : frame_list)
    if (VideoFrame* f = GetFrame(index)) f->ScaleTranslations(s);
  if (linker) linker->ScaleTrackPoints(s);
  for (MatchSet* t : manual_tracks) ScalePoint(*t, s);
}

// World Z is taken as the depth, which holds while frame 0 has the identity pose, as
// AlignWorldToFrame(0) leaves it.
bool StructureMotion::NormalizeMedianDepth(double target) {
  const VideoFrame* first = GetFrame(0);
  std::vector<double> depths;
  if (first) {
    for (const auto* array : {&first->features, &first->manual_features}) {
      for (const FeaturePoint& p : *array)
        if (p.track && p.track->HasPoint()) depths.push_back(p.track->Z);
    }
  }
  if (depths.empty()) {
    std::printf("Middle Depth: frame 0 sees no reconstructed point, the scene is not scaled\n");
    return false;
  }
  if (std::any_of(depths.begin(), depths.end(), [](double z) { return std::isnan(z); })) {
    // Not a number cannot be ordered, so no median exists.
    std::printf("Middle Depth: a point of frame 0 is not a number, the scene is not scaled\n");
    return false;
  }
  std::sort(depths.begin(), depths.end());
  // For an even count this is the upper of the two middle values: 2, 4, 6, 9 gives 6, and a target
  // of 3 then scales by 0.5.
  const double median = depths[depths.size() / 2];
  std::printf("Middle Depth: %f\n", median);
  const double scale = target / median;
  // A zero median has already made the quotient infinite or NaN without a trap, and is turned away
  // here before anything is scaled.
  if (!(median > 0.0) || !std::isfinite(median) || !std::isfinite(scale)) {
    std::printf("Middle Depth is not a positive finite number, the scene is not scaled\n");
    return false;
  }
  ScaleScene(scale);
  return true;
}
