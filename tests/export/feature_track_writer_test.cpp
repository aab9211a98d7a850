// The feature-track file: exact layout, and export followed by import.
#include <gtest/gtest.h>

#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::HeapModel;
using tirn::test::ReadFileBytes;

class FeatureTrackFileTest : public ::testing::Test {
 protected:
  // Four tracks over 10 frames: statuses 1, 2, 3 and -1, lengths 9, 2, 8 and 3.
  FeatureTrackFileTest() {
    // The frames have to exist before the loop below asks for them with GetFrame.
    model_->SetupImageSequence({dir_.File("img001.png"), 1, 10, 1});
    // The limit lies between the two shortest tracks: 2 observations are too few and 3 are just
    // enough.
    model_->min_track_length = 3;
    const struct {
      int32_t status;
      int32_t length;
    } specs[] = {{1, 9}, {2, 2}, {3, 8}, {-1, 3}};
    for (const auto& spec : specs) {
      auto* track = new SIFTMatchSet(model_.model.get());
      track->status = spec.status;
      track->state = 0;
      // Half the length makes the tracks easy to tell apart in the text (4.5, 1, 4 and 1.5). All
      // coordinates here are exact both in binary and in the decimals written, so the import can
      // be compared without a tolerance.
      track->X = 0.5 * spec.length;
      track->Y = -1.0;
      track->Z = 12.25;
      for (int32_t f = 0; f < spec.length; ++f) {
        VideoFrame* frame = model_->GetFrame(f);
        FeaturePoint feature(10.5 * f, 20.0 + spec.status);
        feature.track = track;
        frame->features.push_back(feature);
        // The observation refers to its feature by position in the frame, so the feature has to be
        // appended first and is then the last one.
        track->AddFeatureObservation(*frame, static_cast<int32_t>(frame->features.size()) - 1);
      }
      // The index is the track's position in the list, so it is taken before the track is
      // appended.
      track->index = static_cast<int32_t>(model_->linker->all_tracks.size());
      model_->linker->all_tracks.push_back(track);
    }
  }

  tirn::test::ScratchDir dir_;
  tirn::test::RecordedPrompts prompts_;
  HeapModel model_;
};

TEST_F(FeatureTrackFileTest, LayoutIsExact) {
  ASSERT_TRUE(model_->ExportFeatureTracks(dir_.File("t.txt")));
  // The text starts with the track count and a blank line. A track follows as its observation
  // count, 1 or 0 for whether it carries a point, and X, Y, Z; then come its observations as
  // frame, x and y. A search with rfind from position 0 finds only a match at the very start.
  const std::string text = ReadFileBytes(dir_.File("t.txt"));
  EXPECT_EQ(text.rfind("4\n\n9\t1\t4.5000000\t-1.0000000\t12.2500000\n0 0.00000 21.00000\t"
                       "1 10.50000 21.00000\t",
                       0),
            0u);
  // The 9th observation goes on a new line; the track ends with three line ends.
  EXPECT_NE(text.find("7 73.50000 21.00000\t\n8 84.00000 21.00000\t\n\n\n2\t1\t1.0000000\t"), std::string::npos);
  // Exactly eight observations: the line end of the 8th plus the closing three.
  EXPECT_NE(text.find("7 73.50000 23.00000\t\n\n\n\n3\t0\t1.5000000\t"), std::string::npos);
  // The last track has status -1, so its y is 20 - 1 = 19, and its third observation has x = 10.5
  // * 2 = 21.
  EXPECT_TRUE(text.ends_with("2 21.00000 19.00000\t\n\n\n"));

  HeapModel empty;
  ASSERT_TRUE(empty->ExportFeatureTracks(dir_.File("none.txt")));
  EXPECT_EQ(ReadFileBytes(dir_.File("none.txt")), "0\n\n");
}

TEST_F(FeatureTrackFileTest, ImportGivesStatusesAndStatesAndAppends) {
  ASSERT_TRUE(model_->ExportFeatureTracks(dir_.File("t.txt")));
  HeapModel target;
  // The file names frames by number, so the target needs the same ten frames before the import.
  target->SetupImageSequence({dir_.File("img001.png"), 1, 10, 1});
  target->min_track_length = 3;
  auto* existing = new SIFTMatchSet(target.model.get());  // imported tracks go after it
  existing->index = 0;
  target->linker->all_tracks.push_back(existing);
  // The feature already in frame 0 moves the imported ones up by one, so an import that assumed an
  // empty frame would link observations to the wrong features.
  target->GetFrame(0)->features.push_back(FeaturePoint(1, 1));

  ASSERT_TRUE(target->ImportFeatureTracks(dir_.File("t.txt")));
  // This is a reference to the live list, so it also shows the tracks of the second import below.
  const std::vector<MatchSet*>& tracks = target->linker->all_tracks;
  ASSERT_EQ(tracks.size(), 5u);
  const int32_t statuses[] = {1, 1, -1, -1};  // status 1 or 2 carries a point; 3 and -1 do not
  const int32_t states[] = {0, -1, 0, 0};     // the track of 2 observations is below 3
  for (size_t i = 0; i < 4; ++i) {
    SCOPED_TRACE(i);
    const MatchSet& back = *tracks[i + 1];
    const MatchSet& sent = *model_->linker->all_tracks[i];
    EXPECT_EQ(back.status, statuses[i]);
    EXPECT_EQ(back.state, states[i]);
    EXPECT_EQ(back.index, static_cast<int32_t>(i + 1));
    // Points are compared for all four tracks, as the coordinates are written even where the
    // status says that there is no point.
    EXPECT_EQ(back.GetPoint(), sent.GetPoint());
    // The file holds no descriptors, so an imported track has none. The cast to a reference throws
    // if the import made some other kind of track.
    EXPECT_EQ(dynamic_cast<const SIFTMatchSet&>(back).GetDescriptor(), nullptr);
    ASSERT_EQ(back.GetObservationCount(), sent.GetObservationCount());
    for (int32_t j = 0; j < back.GetObservationCount(); ++j) {
      EXPECT_EQ(back.GetObservation(j)->frame, sent.GetObservation(j)->frame);
      EXPECT_EQ(back.GetObservation(j)->x, sent.GetObservation(j)->x);
      EXPECT_EQ(back.GetObservation(j)->y, sent.GetObservation(j)->y);
    }
  }
  EXPECT_EQ(target->GetFrame(0)->features.size(), 5u);  // 1 existing + 4 imported
  EXPECT_EQ(target->GetFrame(0)->features[1].track, tracks[1]);
  EXPECT_TRUE(target->linker->selected_tracks.empty());  // selection is not touched
  tirn::test::ExpectFeaturesMatchTracks(*target);

  // A second import doubles the tracks and the features.
  ASSERT_TRUE(target->ImportFeatureTracks(dir_.File("t.txt")));
  EXPECT_EQ(tracks.size(), 9u);
  EXPECT_EQ(target->GetFrame(0)->features.size(), 9u);
  // Numbering goes on from the length of the list: 1 existing and 8 imported tracks give a last
  // index of 8.
  EXPECT_EQ(tracks[8]->index, 8);
  tirn::test::ExpectFeaturesMatchTracks(*target);
}

TEST_F(FeatureTrackFileTest, ExportToAnUnwritablePlaceIsReported) {
  EXPECT_FALSE(model_->ExportFeatureTracks(dir_.File("missing/t.txt")));
  // There has to be exactly one message, and the assertion also protects the access to the first
  // text below.
  ASSERT_EQ(prompts_.Texts().size(), 1u);
  EXPECT_EQ(prompts_.Texts()[0], "Cannot write the feature tracks to " + dir_.File("missing/t.txt"));
}

}  // namespace
