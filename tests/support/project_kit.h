// Sample projects and whole-model comparisons shared by the project-file tests.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/math_types.h"
#include "base/prompts.h"
#include "model/camera_frame.h"
#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace tirn::test {

// A model on the heap, as the program holds it.
struct HeapModel {
  // Owned here, so a HeapModel can be moved but not copied, and a moved-from one holds no model.
  std::unique_ptr<CameraMotion> model = std::make_unique<CameraMotion>();
  CameraMotion& operator*() { return *model; }
  CameraMotion* operator->() { return model.get(); }
};

// Every value is exactly representable in the formats of the files (%.5f for observations,
// %.7f for points and intrinsics, %lf for focal lengths, %.10lf for poses, %f for descriptors),
// so a saved and loaded copy must compare equal.
inline void BuildSampleProject(CameraMotion& m, const std::string& folder, bool with_descriptors) {
  // Has to come first: the frames filled in below are those of this sequence.
  m.SetupImageSequence({folder + "/seq/img001.png", 1, 10, 1});  // 10 frames
  m.motion_type = FREE_MOVE;
  m.camera_model = 0x1214;  // focal variable, principal point constant
  m.focal_estimated = 1;
  m.fx = 1200.5;
  m.aspect_ratio = 1.25;
  m.fy = 1500.625;  // aspect x fx, as a reader recomputes it
  m.cx = 319.5;
  m.cy = 239.5;
  m.skew_ratio = 0.001;
  m.min_track_length = 5;

  const double scales[] = {1.0, 1.5, 0.75, 2.0, 1.25};
  // Taken after the intrinsics above are set, since the frames get copies of it.
  const Eigen::Matrix3d K = m.GetIntrinsicMatrix();
  for (int32_t i = 0; i < m.GetFrameCount(); ++i) {
    VideoFrame* frame = m.GetFrame(i);
    frame->K = K;
    // Ten frames go through the five scales twice.
    frame->focal_scale = scales[i % 5];
    Eigen::Matrix3d R;
    // A rotation about z with exact short decimals, as 0.36 + 0.64 = 1. Odd frames use it and even
    // frames its transpose, so neighbouring poses differ in rotation as well as translation.
    R << 0.6, -0.8, 0, 0.8, 0.6, 0, 0, 0, 1;
    frame->SetPose(i % 2 ? R : Eigen::Matrix3d(R.transpose()), Eigen::Vector3d(1.5 * i, -2.0, 3.25));
  }
  // Needs the final poses; ExpectSameProject compares the inverses too.
  m.UpdateInversePoses();

  struct TrackSpec {
    int32_t state, status;
    double X, Y, Z;
    std::vector<int32_t> frames;
  };
  const TrackSpec cases[] = {
      {0, 1, 1.5, -2.25, 10.125, {0, 1, 2, 3, 4, 5, 6, 7, 8}},  // 9: wraps after the 8th
      {-1, -1, 0, 0, 1, {3, 4}},
      {1, 2, -7.75, 0.5, 4.0, {0, 1, 2, 3, 4, 5, 6, 7}},  // exactly 8
  };
  for (const TrackSpec& track_case : cases) {
    auto* track = new SIFTMatchSet(&m);
    track->state = track_case.state;
    track->status = track_case.status;
    track->X = track_case.X;
    track->Y = track_case.Y;
    track->Z = track_case.Z;
    for (int32_t f : track_case.frames) {
      VideoFrame* frame = m.GetFrame(f);
      // Positions depend on the frame alone: frame 3 gives (103.5, 198.75) in whichever track.
      FeaturePoint feature(100.5 + f, 200.25 - 0.5 * f);
      // Set before push_back, which stores a copy of the feature.
      feature.track = track;
      frame->features.push_back(feature);
      // The feature just added is the last one, so its index is the size less one. In frame 3,
      // which all three tracks visit, they get 0, 1 and 2.
      track->AddFeatureObservation(*frame, static_cast<int32_t>(frame->features.size()) - 1);
    }
    if (with_descriptors) {
      auto* key = new SIFT::CKeypoint();
      key->dimension = 64;
      // Multiples of 1/64 are exact in binary and need at most six decimals (1/64 = 0.015625),
      // which is what %f prints.
      for (int k = 0; k < 64; ++k) key->descriptor.push_back(static_cast<float>(k) / 64.0f);
      track->SetDescriptor(key);
    }
    // Read before the push, so the index equals the track's position in the list.
    track->index = static_cast<int32_t>(m.linker->all_tracks.size());
    m.linker->all_tracks.push_back(track);
  }
  // Runs once the list is complete, as the selection is made from it.
  m.RebuildSelectedTracks();

  for (int t = 0; t < 2; ++t) {
    auto* manual = new ManualMatchSet(&m);
    manual->locked = 1;  // what a load gives every manual track
    manual->state = 0;
    manual->status = t == 0 ? 1 : -1;
    manual->X = 2.5 * t;
    // Track 0 gets frames 0, 2 and 4, track 1 gets 1, 3 and 5. The feature index of -1 means none
    // yet; RebuildManualFeatures below has to run before anything looks a feature up by it.
    for (int32_t f = t; f < 6; f += 2) manual->AddObservation({f, -1, 50.125f + f, 60.0f, 0});
    manual->index = t;
    m.manual_tracks.push_back(manual);
  }
  m.RebuildManualFeatures();

  m.track_colors = {{10, 20, 30, 0}, {255, 0, 128, 0}, {1, 2, 3, 0}};
  // Left to the end, when the intrinsics, scales and both kinds of features are in place.
  for (VideoFrame* frame : m.frames) frame->UpdateNormalizedCoordinates();
}

// Compares exactly, without tolerance, which relies on values that survive the file's decimals. A
// failed ASSERT leaves this function only, so a caller goes on to its next track.
inline void ExpectSameTrack(const MatchSet& a, const MatchSet& b, bool compare_descriptors) {
  EXPECT_EQ(a.state, b.state);
  EXPECT_EQ(a.status, b.status);
  EXPECT_EQ(a.locked, b.locked);
  EXPECT_EQ(a.index, b.index);
  EXPECT_EQ(a.GetPoint(), b.GetPoint());
  // Fatal because the loop reads b by a's count.
  ASSERT_EQ(a.GetObservationCount(), b.GetObservationCount());
  for (int32_t i = 0; i < a.GetObservationCount(); ++i) {
    const TrackObservation& oa = *a.GetObservation(i);
    const TrackObservation& ob = *b.GetObservation(i);
    EXPECT_EQ(oa.frame, ob.frame);
    EXPECT_EQ(oa.feature_index, ob.feature_index);
    EXPECT_EQ(oa.x, ob.x);
    EXPECT_EQ(oa.y, ob.y);
  }
  if (!compare_descriptors) return;
  const auto* da = dynamic_cast<const DescriptorMatchSet*>(&a);
  const auto* db = dynamic_cast<const DescriptorMatchSet*>(&b);
  // Either both tracks are of a kind that can hold a descriptor or neither is; the next lines ask
  // the same of the descriptor itself before reading it.
  ASSERT_EQ(da == nullptr, db == nullptr);
  if (!da) return;
  ASSERT_EQ(da->GetDescriptor() == nullptr, db->GetDescriptor() == nullptr);
  if (!da->GetDescriptor()) return;
  EXPECT_EQ(da->GetDescriptorLength(), db->GetDescriptorLength());
  EXPECT_EQ(da->GetDescriptor()->descriptor, db->GetDescriptor()->descriptor);
}

// Every feature names its track and every observation names its feature.
inline void ExpectFeaturesMatchTracks(const CameraMotion& m) {
  for (const MatchSet* track : m.linker->all_tracks) {
    for (int32_t i = 0; i < track->GetObservationCount(); ++i) {
      const TrackObservation& o = *track->GetObservation(i);
      const VideoFrame* frame = m.GetFrame(o.frame);
      // Fatal, since the frame is dereferenced next.
      ASSERT_NE(frame, nullptr);
      ASSERT_LT(o.feature_index, static_cast<int32_t>(frame->features.size()));
      const FeaturePoint& feature = frame->features[static_cast<size_t>(o.feature_index)];
      EXPECT_EQ(feature.track, track);
      // The position is held twice, in the feature and in the observation, and the copies must
      // agree.
      EXPECT_EQ(feature.x, o.x);
      EXPECT_EQ(feature.y, o.y);
    }
  }
  for (const MatchSet* track : m.manual_tracks) {
    for (int32_t i = 0; i < track->GetObservationCount(); ++i) {
      const TrackObservation& o = *track->GetObservation(i);
      const VideoFrame* frame = m.GetFrame(o.frame);
      ASSERT_NE(frame, nullptr);
      ASSERT_LT(o.feature_index, static_cast<int32_t>(frame->manual_features.size()));
      // For manual tracks only the link back to the track is checked, not the position.
      EXPECT_EQ(frame->manual_features[static_cast<size_t>(o.feature_index)].track, track);
    }
  }
}

// The parts of two models that a project file holds.
inline void ExpectSameProject(const CameraMotion& a, const CameraMotion& b, bool compare_descriptors) {
  EXPECT_EQ(a.sequence_pattern, b.sequence_pattern);
  EXPECT_EQ(a.first_frame, b.first_frame);
  EXPECT_EQ(a.last_frame, b.last_frame);
  EXPECT_EQ(a.frame_step, b.frame_step);
  EXPECT_EQ(a.motion_type, b.motion_type);
  EXPECT_EQ(a.camera_model, b.camera_model);
  EXPECT_EQ(a.focal_estimated, b.focal_estimated);
  EXPECT_EQ(a.fx, b.fx);
  EXPECT_EQ(a.fy, b.fy);
  EXPECT_EQ(a.cx, b.cx);
  EXPECT_EQ(a.cy, b.cy);
  EXPECT_EQ(a.skew_ratio, b.skew_ratio);
  EXPECT_EQ(a.aspect_ratio, b.aspect_ratio);
  EXPECT_EQ(a.min_track_length, b.min_track_length);
  ASSERT_EQ(a.track_colors.size(), b.track_colors.size());
  // The fourth value of a colour is not compared.
  for (size_t i = 0; i < a.track_colors.size(); ++i) {
    EXPECT_EQ(a.track_colors[i].red, b.track_colors[i].red);
    EXPECT_EQ(a.track_colors[i].green, b.track_colors[i].green);
    EXPECT_EQ(a.track_colors[i].blue, b.track_colors[i].blue);
  }
  ASSERT_EQ(a.GetFrameCount(), b.GetFrameCount());
  for (int32_t i = 0; i < a.GetFrameCount(); ++i) {
    // Adds the frame number to failure messages within this pass.
    SCOPED_TRACE("frame " + std::to_string(i));
    const VideoFrame& fa = *a.GetFrame(i);
    const VideoFrame& fb = *b.GetFrame(i);
    EXPECT_EQ(fa.K, fb.K);
    EXPECT_EQ(fa.focal_scale, fb.focal_scale);
    EXPECT_EQ(fa.pose, fb.pose);
    EXPECT_EQ(fa.inverse_pose, fb.inverse_pose);
    // Counts are enough here: positions and links are covered by the track comparisons and the
    // final feature check.
    EXPECT_EQ(fa.features.size(), fb.features.size());
    EXPECT_EQ(fa.manual_features.size(), fb.manual_features.size());
  }
  ASSERT_EQ(a.linker->all_tracks.size(), b.linker->all_tracks.size());
  for (size_t i = 0; i < a.linker->all_tracks.size(); ++i) {
    SCOPED_TRACE("track " + std::to_string(i));
    ExpectSameTrack(*a.linker->all_tracks[i], *b.linker->all_tracks[i], compare_descriptors);
  }
  // Only the number of selected tracks is compared, not which ones they are.
  EXPECT_EQ(a.linker->selected_tracks.size(), b.linker->selected_tracks.size());
  ASSERT_EQ(a.manual_tracks.size(), b.manual_tracks.size());
  for (size_t i = 0; i < a.manual_tracks.size(); ++i) {
    SCOPED_TRACE("manual track " + std::to_string(i));
    // Descriptors are left out for manual tracks whatever the caller asked for.
    ExpectSameTrack(*a.manual_tracks[i], *b.manual_tracks[i], false);
  }
  // Checks the second model only, so pass the loaded copy as b.
  ExpectFeaturesMatchTracks(b);
}

// Installs a recording prompt service for the scope of a test.
class RecordedPrompts {
 public:
  // Registers the address of a member, so the object must stay where it is while in use.
  RecordedPrompts() { SetPromptService(&prompts_); }
  // Runs before prompts_ is destroyed, so the service never points at a dead object. It sets null
  // instead of restoring an earlier service, so two of these must not overlap.
  ~RecordedPrompts() { SetPromptService(nullptr); }
  std::vector<std::string> Texts() const {
    std::vector<std::string> texts;
    for (const auto& message : prompts_.Messages()) texts.push_back(message.text);
    return texts;
  }

 private:
  RecordingPrompts prompts_;
};

}  // namespace tirn::test
