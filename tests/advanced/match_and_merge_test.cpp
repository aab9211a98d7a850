// Match&Merge and the merging of one block's tracks: merged tracks follow one scene point, groups
// that share a frame stay apart, the track list, indices, colours and features stay consistent,
// and projects without descriptors or bad settings are refused without a change.
#include <gtest/gtest.h>

#include <cstdint>
#include <filesystem>
#include <map>

#include "advanced/video_relation_manager.h"
#include "base/prompts.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/video_frame.h"
#include "support/scene_kit.h"
#include "support/scene_model.h"
#include "support/scene_tracks.h"
#include "support/scratch_dir.h"
#include "support/track_match_fixtures.h"
#include "support/track_merge_kit.h"
#include "tracking/match_linker.h"

namespace {

using tirn::CVideoRelationManager;
using tirn::MatchAndMergeOptions;
using tirn::MatchAndMergeReport;
using tirn::test::MakePieceModel;
using tirn::test::MakeRigidScene;
using tirn::test::Quietly;
using tirn::test::TrackPiece;

TrackColor ColourOf(int original) {
  return {static_cast<uint8_t>(original & 255), static_cast<uint8_t>(original >> 8), 7, 0};
}

void PaintTracks(CameraMotion& model) {
  model.track_colors.clear();
  for (size_t i = 0; i < model.linker->all_tracks.size(); ++i) {
    model.track_colors.push_back(ColourOf(static_cast<int>(i)));
  }
}

// Each track's index is its position, its colour the one it had before, and every feature and
// observation name each other.
void ExpectConsistentTracks(const CameraMotion& model, const tirn::kit::TrackOrigins& origins) {
  const std::vector<MatchSet*>& tracks = model.linker->all_tracks;
  ASSERT_EQ(model.track_colors.size(), tracks.size());
  for (size_t i = 0; i < tracks.size(); ++i) {
    EXPECT_EQ(tracks[i]->index, static_cast<int32_t>(i));
    const TrackColor expected = ColourOf(origins.OriginalOf(tracks[i]));
    EXPECT_EQ(model.track_colors[i].blue, expected.blue) << i;
    EXPECT_EQ(model.track_colors[i].green, expected.green) << i;
    for (int32_t k = 0; k < tracks[i]->GetObservationCount(); ++k) {
      const TrackObservation& o = *tracks[i]->GetObservation(k);
      const VideoFrame* frame = model.GetFrame(o.frame);
      ASSERT_TRUE(frame);
      ASSERT_GE(o.feature_index, 0);
      ASSERT_LT(o.feature_index, static_cast<int32_t>(frame->features.size()));
      EXPECT_EQ(frame->features[o.feature_index].track, tracks[i]);
      if (k > 0) {
        EXPECT_LT(tracks[i]->GetObservation(k - 1)->frame, o.frame);
      }
    }
  }
  for (const VideoFrame* frame : model.frames) {
    for (const FeaturePoint& feature : frame->features) {
      EXPECT_NE(std::find(tracks.begin(), tracks.end(), feature.track), tracks.end());
    }
  }
}

TEST(MergeTracksOfBlock, MergesMatchedPiecesUnlessTheyShareAFrame) {
  // Forty points followed over frames 0..9 and again over 20..29, and one more point whose
  // second stretch is cut into two tracks that either share frame 24 or do not.
  const struct {
    const char* name;
    int second_first;
    bool merged;
  } cases[] = {{"pieces apart", 25, true}, {"pieces seen together", 24, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const tirn::test::RigidScene scene = MakeRigidScene(40, 41, 31);
    std::vector<TrackPiece> pieces;
    for (int p = 0; p <= 40; ++p) pieces.push_back({p, 0, 9});
    for (int p = 0; p < 40; ++p) pieces.push_back({p, 20, 29});
    pieces.push_back({40, 20, 24});
    pieces.push_back({40, c.second_first, 29});
    std::vector<int> points;
    auto model = MakePieceModel(scene, pieces, &points);
    model->min_track_length = 1;
    PaintTracks(*model);
    const tirn::kit::TrackOrigins origins(*model);
    MatchSet* head = model->linker->all_tracks[40];

    CVideoRelationManager manager(model.get());
    const int32_t absorbed = Quietly([&] {
      return manager.MergeTracksOfBlock({2, 5, 8}, {22, 26});
    });
    const int32_t last_point_merged = c.merged ? 2 : 0;
    EXPECT_GE(absorbed, 36 + last_point_merged);
    EXPECT_EQ(absorbed, 83 - static_cast<int32_t>(model->linker->all_tracks.size()));
    const tirn::kit::MergeScore score = tirn::kit::ScoreMerges(origins.Trace(*model), points);
    EXPECT_EQ(score.correct_merges, score.merges);
    // The point's tracks either all went into its first track or all stayed.
    EXPECT_EQ(head->GetObservationCount(), c.merged ? 20 : 10);
    ExpectConsistentTracks(*model, origins);
    // Tracks are selected again by length.
    EXPECT_EQ(model->linker->selected_tracks.size(), model->linker->all_tracks.size());
  }
}

// The kit's out-and-back orbit with tracks of limited lifetime: a point is followed by a new
// track whenever its track ends or it comes back into view on the way back.
struct OutAndBackProject {
  tirn::kit::SyntheticSequence sequence;
  tirn::kit::ModelTruth truth;
  std::unique_ptr<CameraMotion> model = std::make_unique<CameraMotion>();
};

void MakeOutAndBackProject(OutAndBackProject& project) {
  std::string error;
  tirn::kit::PresetOptions preset;
  ASSERT_TRUE(tirn::kit::MakePreset("out-and-back", preset, &project.sequence, &error)) << error;
  tirn::kit::TrackOptions options;
  options.noise_px = 0.3;
  options.min_lifetime = 10;
  options.max_lifetime = 30;
  options.min_length = 2;
  options.seed = 5;
  const std::vector<tirn::kit::SyntheticTrack> tracks =
      tirn::kit::MakeTracks(project.sequence.scene, project.sequence.cameras, options);
  tirn::InstallMatchLinkerFactory();
  project.model->Initialize();
  tirn::kit::PopulateModel(project.sequence, tracks, {}, project.model.get(), &project.truth);
  tirn::kit::AttachPointDescriptors(project.model.get(), project.truth.track_points, 0.02, 3);
  project.model->min_track_length = 15;
  Quietly([&] { return project.model->SelectTracks(); });
}

TEST(MatchAndMerge, MergesTracksOfOneScenePointOnTheWayBack) {
  OutAndBackProject project;
  ASSERT_NO_FATAL_FAILURE(MakeOutAndBackProject(project));
  CameraMotion& model = *project.model;
  PaintTracks(model);
  const tirn::kit::TrackOrigins origins(model);
  std::vector<bool> selected;
  for (const MatchSet* track : model.linker->all_tracks) selected.push_back(track->state == 0);

  tirn::test::ScratchDir dir;
  MatchAndMergeOptions options;
  options.check_image_path = dir.File("check.png");
  CVideoRelationManager manager(&model);
  const MatchAndMergeReport report = Quietly([&] { return manager.MatchAndMerge(options); });
  ASSERT_TRUE(report.ran) << report.problem;
  EXPECT_TRUE(std::filesystem::exists(options.check_image_path));

  const tirn::kit::MergeScore score =
      tirn::kit::ScoreMerges(origins.Trace(model), project.truth.track_points, selected);
  EXPECT_GE(score.merges, 100);
  EXPECT_GE(score.Precision(), 0.98) << score.correct_merges << " of " << score.scored_merges;
  EXPECT_GE(score.Recall(), 0.9) << score.recovered << " of " << score.duplicates;
  EXPECT_EQ(report.tracks_before - report.tracks_after, score.merges);
  ExpectConsistentTracks(model, origins);
}

// A block that absorbs fewer tracks than the merge count is weak, and the third weak block ends
// a pass. Asking for more tracks than the project has makes every block weak; asking for none
// shows that the map offered more than three blocks.
TEST(MatchAndMerge, APassEndsAtItsThirdWeakBlock) {
  for (const bool every_block_weak : {false, true}) {
    SCOPED_TRACE(every_block_weak ? "every block weak" : "no block weak");
    OutAndBackProject project;
    ASSERT_NO_FATAL_FAILURE(MakeOutAndBackProject(project));
    MatchAndMergeOptions options;
    options.passes = 2;
    options.merge_count =
        every_block_weak ? static_cast<int32_t>(project.model->linker->all_tracks.size()) + 1 : 0;
    CVideoRelationManager manager(project.model.get());
    const MatchAndMergeReport report = Quietly([&] { return manager.MatchAndMerge(options); });
    ASSERT_TRUE(report.ran) << report.problem;
    if (every_block_weak) {
      EXPECT_EQ(report.blocks_merged, 2 * 3) << "three blocks in each pass";
    } else {
      EXPECT_GE(report.blocks_merged, 2 * 4);
    }
  }
}

TEST(MatchAndMerge, ZeroPassesMergeNothingButRebuildTheFeatures) {
  const tirn::test::RigidScene scene = MakeRigidScene(30, 10, 37);
  std::vector<TrackPiece> pieces;
  for (int p = 0; p < 10; ++p) pieces.push_back({p, 0, 29});
  auto model = MakePieceModel(scene, pieces);
  MatchAndMergeOptions options;
  options.passes = 0;
  CVideoRelationManager manager(model.get());
  const MatchAndMergeReport report = Quietly([&] { return manager.MatchAndMerge(options); });
  EXPECT_TRUE(report.ran);
  EXPECT_EQ(model->linker->all_tracks.size(), 10u);
  // Rebuilt features carry no links from the tracker.
  EXPECT_EQ(model->frames[3]->features.size(), 10u);
  for (const FeaturePoint& feature : model->frames[3]->features) EXPECT_EQ(feature.next, -1);
}

TEST(MatchAndMerge, RefusesWhatItCannotMatchAndChangesNothing) {
  const tirn::test::RigidScene scene = MakeRigidScene(30, 20, 41);
  std::vector<TrackPiece> pieces;
  for (int p = 0; p < 20; ++p) pieces.push_back({p, 0, 14});
  for (int p = 0; p < 20; ++p) pieces.push_back({p, 15, 29});
  const struct {
    const char* name;
    bool strip_descriptors;
    MatchAndMergeOptions options;
    const char* message;
  } cases[] = {
      {"tracks without descriptors", true, {}, "carries no feature descriptor"},
      {"no neighbour", false, {.neighbours = 0, .check_image_path = {}}, "ANN Count"},
      {"more neighbours than a map may ask for", false, {.neighbours = 101, .check_image_path = {}},
       "(ANN Count) must be from 1 to 100"},
      {"the largest neighbour count", false, {.neighbours = INT32_MAX, .check_image_path = {}},
       "(ANN Count) must be from 1 to 100"},
      {"a negative block range", false, {.block_range = -1, .check_image_path = {}}, "block range"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = MakePieceModel(scene, pieces);
    if (c.strip_descriptors) {
      for (MatchSet* track : model->linker->all_tracks) {
        static_cast<SIFTMatchSet*>(track)->SetDescriptor(nullptr);
      }
    }
    const FeaturePoint before = model->frames[5]->features[3];
    tirn::RecordingPrompts prompts;
    tirn::SetPromptService(&prompts);
    CVideoRelationManager manager(model.get());
    const MatchAndMergeReport report = Quietly([&] { return manager.MatchAndMerge(c.options); });
    tirn::SetPromptService(nullptr);
    EXPECT_FALSE(report.ran);
    ASSERT_EQ(prompts.Messages().size(), 1u);
    EXPECT_NE(prompts.Messages()[0].text.find(c.message), std::string::npos)
        << prompts.Messages()[0].text;
    EXPECT_EQ(model->linker->all_tracks.size(), 40u);
    // The features were not rebuilt: the tracker's links are still there.
    EXPECT_EQ(model->frames[5]->features[3].next, before.next);
    EXPECT_EQ(model->frames[5]->features[3].track, before.track);
  }
}

}  // namespace
