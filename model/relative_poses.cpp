// Poses between frames, pose setting from parameter vectors, and feature pairs of two frames.
#include <cstdlib>

#include "base/math_types.h"
#include "estimation/camera_matrix.h"
#include "model/match_set.h"
#include "model/structure_motion.h"
#include "model/video_frame.h"

// Poses map world to camera, so a point goes back through frame i and on through frame j: R = Rj *
// Ri^T and t = tj - R * ti. With identity rotations, ti = (1,0,0) and tj = (3,0,0) give t =
// (2,0,0). Both frames must exist, and the transpose stands in for the inverse only while the
// rotations are orthonormal.
void StructureMotion::GetRelativePose(int32_t i, int32_t j, Eigen::Matrix4d& out) const {
  const VideoFrame* a = GetFrame(i);
  const VideoFrame* b = GetFrame(j);
  const Eigen::Matrix3d R = b->GetRotation() * a->GetRotation().transpose();
  const Eigen::Vector3d t = b->GetTranslation() - R * a->GetTranslation();
  out = MakePoseFromRT(R, t);
}

// Maps camera j's coordinates to camera i's, the opposite direction of GetRelativePose.
void StructureMotion::GetInverseRelativePose(int32_t i, int32_t j, Eigen::Matrix4d& out) const {
  Eigen::Matrix4d relative;
  GetRelativePose(i, j, relative);
  InvertRigidPose(relative, out);
}

// p holds three Euler angles, then the translation. Only pose is written; inverse_pose keeps its
// old value until UpdateInversePoses runs.
Eigen::Matrix4d StructureMotion::SetFramePoseFromVector(int32_t index, std::array<double, 6> p) {
  VideoFrame* f = GetFrame(index);
  f->pose = MakePoseFromRT(tirn::RotationFromEulerZYX(p[0], p[1], p[2]),
                                 Eigen::Vector3d(p[3], p[4], p[5]));
  return f->pose;
}

Eigen::Matrix4d StructureMotion::SetFramePoseAndScaleFromVector(int32_t index,
                                                                std::array<double, 7> p) {
  VideoFrame* f = GetFrame(index);
  f->SetPoseAndScaleFromParameters(p.data());
  // Needed here and not in the six-value version, because the focal scale changes along with the
  // pose.
  f->UpdateNormalizedCoordinates();
  return f->pose;
}

// This and UpdatePosesFromInverses overwrite one side from the other, so call the one whose source
// was written last; the wrong one discards the new values.
void StructureMotion::UpdateInversePoses() {
  for (VideoFrame* f : frames) InvertRigidPose(f->pose, f->inverse_pose);
}

void StructureMotion::UpdatePosesFromInverses() {
  for (VideoFrame* f : frames) InvertRigidPose(f->inverse_pose, f->pose);
}

// Frame i ends up with relative_transform 1 * 2 * ... * i, multiplied on the right. Frame 0 is the
// reference, so its own relative_transform is not used, and the frames must be walked in rising
// order.
void StructureMotion::AccumulateFrameTransforms() {
  if (frames.empty()) return;
  frames[0]->accumulated_transform.setIdentity();
  for (size_t i = 1; i < frames.size(); ++i)
    frames[i]->accumulated_transform = frames[i - 1]->accumulated_transform * frames[i]->relative_transform;
}

// Goes from the feature to its track and asks the track for its index in frame b. It covers
// automatic features only; an unknown frame a, an index out of range or a feature without a track
// gives -1.
int32_t StructureMotion::FindFeatureInFrame(int32_t a, int32_t b, int32_t feature) const {
  const VideoFrame* f = GetFrame(a);
  if (!f || feature < 0 || feature >= static_cast<int32_t>(f->features.size())) return -1;
  const MatchSet* track = f->features[feature].track;
  return track ? track->GetFeatureIndex(b) : -1;
}

namespace {

// Frame a's automatic features whose track passes `accept` and is observed in frame b.
template <typename Accept>
int32_t CountShared(const VideoFrame* a, int32_t b, Accept accept) {
  // Only frame a is fetched; b is just a number looked up in each track. The count is of features
  // in a, so a track with two features there counts twice.
  if (!a) return 0;
  int32_t count = 0;
  for (const FeaturePoint& f : a->features)
    if (f.track && accept(f.track->state) && f.track->FindObservation(b)) ++count;
  return count;
}

// Pairs the features of one array of frame i with the same array of frame j through their tracks.
void PairArrays(const std::vector<FeaturePoint>& from, const std::vector<FeaturePoint>& to,
                int32_t frame_j, std::vector<FeatureCorrespondence>& out) {
  for (const FeaturePoint& f : from) {
    if (!f.track) continue;
    const int32_t idx = f.track->GetFeatureIndex(frame_j);
    // The index comes from the track, so it is checked against this array before use.
    if (idx < 0 || idx >= static_cast<int32_t>(to.size())) continue;
    if (f.track->state < 0 || f.track->state > 2) continue;
    // The pairs point into the frames' own vectors and become invalid once those vectors grow or
    // are replaced.
    out.push_back({const_cast<FeaturePoint*>(&f), const_cast<FeaturePoint*>(&to[idx])});
  }
}

}  // namespace

// State 1 is left out here but counted by CountSharedTracksAnyState.
int32_t StructureMotion::CountSharedTracks(int32_t a, int32_t b) const {
  return CountShared(GetFrame(a), b, [](int32_t s) { return s == 0 || s == 2; });
}

// Accepts states 0 to 2 only, so a track in state -1, the default of a TrackRecord, is not
// counted.
int32_t StructureMotion::CountSharedTracksAnyState(int32_t a, int32_t b) const {
  return CountShared(GetFrame(a), b, [](int32_t s) { return s >= 0 && s <= 2; });
}

// Takes every state, -1 included.
int32_t StructureMotion::CountSharedTracksUnfiltered(int32_t a, int32_t b) const {
  return CountShared(GetFrame(a), b, [](int32_t) { return true; });
}

void StructureMotion::GetCorrespondences(int32_t i, int32_t j,
                                         std::vector<FeatureCorrespondence>& out) const {
  // Cleared before the frame check, so a missing frame yields an empty list and not the previous
  // pairs.
  out.clear();
  const VideoFrame* a = GetFrame(i);
  const VideoFrame* b = GetFrame(j);
  if (!a || !b) return;
  PairArrays(a->features, b->features, j, out);
  PairArrays(a->manual_features, b->manual_features, j, out);
}

// The first feature of each pair lies in frame i - 1, the second in frame i.
void StructureMotion::GetCorrespondencesWithPrevious(int32_t i,
                                                     std::vector<FeatureCorrespondence>& out) const {
  GetCorrespondences(i - 1, i, out);
}

// Builds E = [t]x * R, where tx * v equals the cross product t x v. For t = (1,0,0) and no
// rotation the rows are (0,0,0), (0,0,-1), (0,1,0). The length of t carries over into E, and a
// zero t gives a zero matrix.
void EssentialMatrixFromPose(const Eigen::Matrix4d& pose, Eigen::Matrix3d& E) {
  const Eigen::Vector3d t = pose.block<3, 1>(0, 3);
  Eigen::Matrix3d tx;
  tx << 0.0, -t[2], t[1],  //
      t[2], 0.0, -t[0],     //
      -t[1], t[0], 0.0;
  E = tx * pose.topLeftCorner<3, 3>();
}

// i and j receive positions in the list, not frame numbers: for frames 0, 10, 20 with a = 12 and b
// = 16 they become 1 and 2. On a tie the earlier entry wins. With an empty list both keep what the
// caller put in them.
void FindNearestFrameIndices(const std::vector<int32_t>& frames, int32_t a, int32_t b, int32_t& i,
                             int32_t& j) {
  // The two starting bounds differ; an element only wins when strictly closer than the best.
  int32_t best_a = 100000;
  int32_t best_b = 1000000;
  for (int32_t k = 0; k < static_cast<int32_t>(frames.size()); ++k) {
    const int32_t da = std::abs(frames[k] - a);
    const int32_t db = std::abs(frames[k] - b);
    if (da < best_a) {
      best_a = da;
      i = k;
    }
    if (db < best_b) {
      best_b = db;
      j = k;
    }
  }
}
