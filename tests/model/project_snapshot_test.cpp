// The copy of a project taken before a processing run: whatever the run did to cameras, tracks,
// features, key frames and intrinsics, putting the copy back gives the project it was taken of.
#include "model/project_snapshot.h"

#include <gtest/gtest.h>

#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/project_kit.h"
#include "support/quiet_output.h"

namespace {

using tirn::ProjectSnapshot;

class ProjectSnapshotTest : public ::testing::Test {
 protected:
  ProjectSnapshotTest() {
    tirn::test::QuietOutput quiet;  // the pictures are not there
    tirn::test::BuildSampleProject(*model_, "/nowhere", true);
    tirn::test::BuildSampleProject(*original_, "/nowhere", true);
    model_->linked_key_frames = {0, 4, 9};
    model_->solve_key_frames = {0, 9};
    model_->SetStatus(0x111);
  }

  // What a stopped tracking run and solve leave: new tracks in place of the old, cameras reset
  // and half solved, other intrinsics, a manual track moved, other key frames and stage bits.
  void RunOver(CameraMotion& m) {
    m.ClearFeatureTracks();
    auto* fresh = new SIFTMatchSet(&m);
    for (int32_t f = 0; f < 3; ++f) {
      m.GetFrame(f)->features.emplace_back(5.0 + f, 6.0);
      m.GetFrame(f)->features.back().track = fresh;
      fresh->AddFeatureObservation(*m.GetFrame(f), static_cast<int32_t>(m.GetFrame(f)->features.size()) - 1);
    }
    fresh->index = 0;
    m.linker->all_tracks.push_back(fresh);
    m.RebuildSelectedTracks();
    m.ResetSolution();
    m.GetFrame(3)->SetPose(Eigen::Matrix3d::Identity(), Eigen::Vector3d(9, 9, 9));
    m.GetFrame(3)->focal_scale = 0.5;
    m.fx = 557.556458;
    m.min_track_length = 20;
    m.manual_tracks[0]->X = -3.0;
    m.manual_tracks[0]->status = 3;
    m.linked_key_frames = {1};
    m.solve_key_frames.clear();
    m.track_colors.clear();
    m.tracking_report = tirn::TrackingRunReport{0, 9, 4, true};
    m.SetStatus(0x112);
  }

  tirn::test::HeapModel model_;
  tirn::test::HeapModel original_;
};

TEST_F(ProjectSnapshotTest, PuttingTheCopyBackUndoesWhateverTheRunDid) {
  const uint64_t digest = model_->ContentDigest();
  ProjectSnapshot snapshot(*model_);
  RunOver(*model_);
  ASSERT_NE(model_->ContentDigest(), digest);

  ASSERT_TRUE(snapshot.RestoreInto(*model_));
  EXPECT_EQ(model_->ContentDigest(), digest);
  tirn::test::ExpectSameProject(*model_, *original_, true);
  tirn::test::ExpectFeaturesMatchTracks(*model_);
  // The selection is the same tracks, in the same order.
  ASSERT_EQ(model_->linker->selected_tracks.size(), original_->linker->selected_tracks.size());
  for (size_t i = 0; i < model_->linker->selected_tracks.size(); ++i) {
    EXPECT_EQ(model_->linker->selected_tracks[i]->index, original_->linker->selected_tracks[i]->index);
  }
  for (int32_t f = 0; f < model_->GetFrameCount(); ++f) {
    for (const FeaturePoint& feature : model_->GetFrame(f)->features) {
      EXPECT_EQ(feature.track->owner, model_.model.get());
    }
  }
  EXPECT_EQ(model_->linked_key_frames, (std::vector<int32_t>{0, 4, 9}));
  EXPECT_EQ(model_->solve_key_frames, (std::vector<int32_t>{0, 9}));
  EXPECT_EQ(model_->GetStatus(), 0x111);
  EXPECT_FALSE(model_->tracking_report.Ran());

  // Used up: a second return changes nothing.
  RunOver(*model_);
  const uint64_t after_second_run = model_->ContentDigest();
  EXPECT_FALSE(snapshot.RestoreInto(*model_));
  EXPECT_EQ(model_->ContentDigest(), after_second_run);
}

TEST_F(ProjectSnapshotTest, TheCopyIsIndependentOfTheModelAndNeedsItsFrames) {
  // Tracks deleted after the copy was taken: the copy keeps its own.
  {
    ProjectSnapshot snapshot(*model_);
    model_->ClearFeatureTracks();
    for (MatchSet* track : model_->manual_tracks) delete track;
    model_->manual_tracks.clear();
    ASSERT_TRUE(snapshot.RestoreInto(*model_));
    tirn::test::ExpectSameProject(*model_, *original_, true);
    tirn::test::ExpectFeaturesMatchTracks(*model_);
  }
  // A copy that is never put back frees its tracks and leaves the model alone.
  { ProjectSnapshot unused(*model_); }
  tirn::test::ExpectSameProject(*model_, *original_, true);
  // Frames that are no longer those of the copy: refused, the model as it is.
  ProjectSnapshot snapshot(*model_);
  {
    tirn::test::QuietOutput quiet;
    model_->CreateFrames(4);
  }
  EXPECT_FALSE(snapshot.RestoreInto(*model_));
  EXPECT_EQ(model_->GetFrameCount(), 4);
  EXPECT_TRUE(model_->linker->all_tracks.empty());
}

}  // namespace
