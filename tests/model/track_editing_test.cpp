// Deleting, reducing and copying tracks, deleting one manual track and the every-tenth key list.
#include "model/track_editing.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "model_fixture.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using model_test::AddLinkedTrack;
using model_test::ModelWithFrames;
using model_test::Sighting;

// A manual track observed at (frame, 10 * frame + n, n) in each listed frame.
ManualMatchSet* AddManualAcross(CameraMotion& model, int n, std::initializer_list<int32_t> frames) {
  auto* track = new ManualMatchSet(&model);
  // Feature index -1 means that no frame holds a matching feature yet, so callers run
  // RebuildManualFeatures after adding their tracks.
  for (int32_t f : frames) track->AddObservation({f, -1, 10.0f * f + n, float(n), 0});
  // The index is the track's place in the list, so it is taken from the size before the track is
  // appended.
  track->index = static_cast<int32_t>(model.manual_tracks.size());
  track->X = n;
  track->locked = 1;  // every manual track is locked, as a load makes it
  model.manual_tracks.push_back(track);
  return track;
}

// Every feature of both arrays names a track of the model's lists (the kit checks the other way,
// from each observation to its feature).
void ExpectFeaturesNameListedTracks(const CameraMotion& model) {
  tirn::test::ExpectFeaturesMatchTracks(model);
  const auto& autos = model.linker->all_tracks;
  const auto& manuals = model.manual_tracks;
  for (const VideoFrame* frame : model.frames) {
    for (const FeaturePoint& p : frame->features) {
      // The search compares addresses and does not follow p.track, so a pointer left over from a
      // deleted track is reported here without being read.
      EXPECT_NE(std::find(autos.begin(), autos.end(), p.track), autos.end());
    }
    for (const FeaturePoint& p : frame->manual_features) {
      EXPECT_NE(std::find(manuals.begin(), manuals.end(), p.track), manuals.end());
    }
  }
}

TEST(DeleteManualTrack, RenumbersLeavesNoDanglingFeatureAndSavesAsItLoads) {
  tirn::test::ScratchDir dir;
  tirn::test::CurrentDirectoryGuard restore;
  tirn::test::RecordedPrompts prompts;
  tirn::test::HeapModel model;
  model->SetupImageSequence({dir.File("seq/img001.png"), 1, 6, 1});
  // All five tracks appear in frames 1 and 2; the third sighting falls in frames 3, 4, 5, 3, 4.
  // Deleting track 2 therefore empties frame 5 and moves later features down in frames 1 and 2.
  for (int n = 0; n < 5; ++n) AddManualAcross(*model, n, {1, 2, 3 + n % 3});
  model->RebuildManualFeatures();
  // This is the track at place 3. Its pointer is kept to show that the same object moves to place
  // 2 after the deletion.
  const MatchSet* third = model->manual_tracks[3];

  ASSERT_TRUE(tirn::DeleteManualTrack(*model, 2));
  ASSERT_EQ(model->manual_tracks.size(), 4u);
  for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(model->manual_tracks[i]->index, i);
  EXPECT_EQ(model->manual_tracks[2], third);
  ExpectFeaturesNameListedTracks(*model);

  ASSERT_TRUE(model->SaveProject(dir.File("p.tir")));
  tirn::test::HeapModel loaded;
  ASSERT_TRUE(loaded->LoadProject(dir.File("p.tir"), true));
  tirn::test::ExpectSameProject(*model, *loaded, true);
  // A model edited in memory must have the same digest as one read from its file, so renumbering
  // may leave no difference behind.
  EXPECT_EQ(model->ContentDigest(), loaded->ContentDigest());

  // Index 4 was valid before the deletion and is now one past the end. A rejected index leaves the
  // list untouched.
  for (int32_t bad : {-1, 4, 100}) EXPECT_FALSE(tirn::DeleteManualTrack(*model, bad)) << bad;
  EXPECT_EQ(model->manual_tracks.size(), 4u);
}

TEST(KeyFramesEveryTenth, EveryTenthFrameAndTheLast) {
  struct Case {
    int32_t frames;
    std::vector<int32_t> keys;
  };
  // With 25 frames the last one, 24, is added after 0, 10 and 20. With 21 frames the last is 20,
  // already a tenth frame, and is not repeated. No frames give no keys.
  const Case cases[] = {{25, {0, 10, 20, 24}}, {21, {0, 10, 20}}, {11, {0, 10}},
                        {10, {0, 9}},          {1, {0}},          {0, {}}};
  for (const Case& c : cases) {
    auto model = ModelWithFrames(c.frames);
    // Keys set earlier are replaced, not merged with the new ones.
    model->linked_key_frames = {3, 7};
    tirn::SetKeyFramesEveryTenth(*model);
    EXPECT_EQ(model->linked_key_frames, c.keys) << c.frames << " frames";
  }
}

TEST(DeleteAutoTracks, LeavesNothingThatNamesADeletedTrack) {
  auto model = ModelWithFrames(4);
  AddLinkedTrack(*model, {{0, 1, 1}, {1, 2, 2}});
  AddLinkedTrack(*model, {{1, 5, 5}, {2, 6, 6}, {3, 7, 7}});
  // The selection holds the same pointers as the full list, so it has to be emptied too or it
  // would name deleted tracks.
  model->linker->selected_tracks = model->linker->all_tracks;
  model->track_colors.resize(2);
  AddManualAcross(*model, 0, {0, 1});
  model->RebuildManualFeatures();

  tirn::DeleteAutoTracks(*model);
  EXPECT_TRUE(model->linker->all_tracks.empty());
  EXPECT_TRUE(model->linker->selected_tracks.empty());
  EXPECT_TRUE(model->track_colors.empty());
  // The automatic features go, while the manual ones stay until their own tracks are deleted
  // below.
  for (const VideoFrame* frame : model->frames) EXPECT_TRUE(frame->features.empty());
  EXPECT_EQ(model->manual_tracks.size(), 1u);  // manual tracks stay

  tirn::DeleteManualTracks(*model);
  EXPECT_TRUE(model->manual_tracks.empty());
  for (const VideoFrame* frame : model->frames) EXPECT_TRUE(frame->manual_features.empty());
  EXPECT_FALSE(model->HasTracks());
}

TEST(ReduceTracks, KeepsLongTracksWithTheirColoursAndRebuildsTheFeatures) {
  auto model = ModelWithFrames(20);
  // The limit of 10 is inclusive: lengths 12, 15 and 10 stay, 5 and 9 go.
  const int lengths[] = {5, 12, 9, 15, 10};
  // The track with state -1 is kept but missing from the rebuilt selection, while states 0 and 2
  // are both selected.
  const int states[] = {0, 0, 0, -1, 2};
  for (int t = 0; t < 5; ++t) {
    std::vector<Sighting> sightings;
    for (int f = 0; f < lengths[t]; ++f) sightings.push_back({f, 10.0 * t, double(f)});
    AddLinkedTrack(*model, sightings, states[t]);
    // Colours are matched to tracks by place, so the blue value records the original place. After
    // the reduction 1, 3 and 4 must remain, in that order.
    model->track_colors.push_back({uint8_t(t), uint8_t(10 * t), 0, 0});
  }
  MatchSet* twelve = model->linker->all_tracks[1];
  MatchSet* fifteen = model->linker->all_tracks[3];
  MatchSet* ten = model->linker->all_tracks[4];

  tirn::ReduceTracks(*model, 10);
  EXPECT_EQ(model->linker->all_tracks, (std::vector<MatchSet*>{twelve, fifteen, ten}));
  EXPECT_EQ(model->linker->selected_tracks, (std::vector<MatchSet*>{twelve, ten}));
  for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(model->linker->all_tracks[i]->index, i);
  ASSERT_EQ(model->track_colors.size(), 3u);
  EXPECT_EQ(model->track_colors[0].blue, 1);
  EXPECT_EQ(model->track_colors[1].blue, 3);
  EXPECT_EQ(model->track_colors[2].blue, 4);
  ExpectFeaturesNameListedTracks(*model);
  EXPECT_EQ(model->GetFrame(0)->features.size(), 3u);
  // Sightings start at frame 0, so frame 14 is reached just by the track of length 15.
  EXPECT_EQ(model->GetFrame(14)->features.size(), 1u);
}

TEST(AutoTracksToManual, CopiesSelectedTracksNumberedByPlaceEachTime) {
  auto model = ModelWithFrames(4);
  MatchSet* a = AddLinkedTrack(*model, {{0, 1, 1}, {1, 2, 2}});
  AddLinkedTrack(*model, {{1, 5, 5}, {2, 6, 6}}, -1);
  MatchSet* c = AddLinkedTrack(*model, {{2, 8, 8}, {3, 9, 9}});
  a->SetPoint({1, 2, 3}, 2);
  // The middle track is left out of the selection, so each call copies two tracks.
  model->linker->selected_tracks = {a, c};

  tirn::AutoTracksToManual(*model);
  // A second call appends two more copies instead of replacing the first two. They are numbered 2
  // and 3 by place, not by the index of their source track.
  tirn::AutoTracksToManual(*model);
  ASSERT_EQ(model->manual_tracks.size(), 4u);
  for (int32_t i = 0; i < 4; ++i) {
    const MatchSet* copy = model->manual_tracks[i];
    EXPECT_EQ(copy->index, i);
    EXPECT_EQ(copy->GetObservationCount(), 2);
    // The copies are manual tracks in their own right, not the automatic objects listed a second
    // time.
    EXPECT_NE(dynamic_cast<const ManualMatchSet*>(copy), nullptr);
  }
  // Place 2 is the second copy of track a, and it carries the 3D point that was set before
  // copying.
  EXPECT_EQ(model->manual_tracks[2]->GetPoint(), Eigen::Vector3d(1, 2, 3));
  EXPECT_EQ(model->linker->all_tracks.size(), 3u);
  ExpectFeaturesNameListedTracks(*model);
}

}  // namespace
