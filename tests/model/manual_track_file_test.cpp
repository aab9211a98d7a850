// The manual-track files: a good file appended whole, bad files refused with nothing appended,
// and the layout of the written observation file.
#include "model/manual_track_file.h"

#include <gtest/gtest.h>

#include "model_fixture.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::ReadFileBytes;
using tirn::test::WriteFileBytes;

// A model of ten frames holding one manual track seen in frames 0 and 1.
std::unique_ptr<CameraMotion> ModelWithOneManualTrack() {
  auto model = model_test::ModelWithFrames(10);
  auto* track = new ManualMatchSet(model.get());
  track->AddObservation({0, -1, 1.0f, 2.0f, 0});
  track->AddObservation({1, -1, 3.0f, 4.0f, 0});
  track->index = 0;
  model->manual_tracks.push_back(track);
  // Builds the frames' manual features from the listed tracks, so the track has to be in
  // manual_tracks first. The observations start with feature index -1, and frames 0 and 1 end up
  // with one feature each.
  model->RebuildManualFeatures();
  return model;
}

TEST(LoadManualTracks, AppendsLockedTracksWithFeaturesNumberedAfterTheExistingOnes) {
  tirn::test::ScratchDir dir;
  auto model = ModelWithOneManualTrack();
  // After the track count, each track has a header with observation count, state, status and the
  // point's X, Y, Z, followed by one "frame x y" line per observation. The second track uses CR LF
  // line ends, which must read the same.
  WriteFileBytes(dir.File("m.txt"),
                 "2\n3 1 3 1.5 -2 7.25\n0 10.5 20.5\n1 11 21\n9 12 22\n"
                 "1 0 -1 0 0 1\r\n1 30 40\r\n");
  std::string problem;
  ASSERT_TRUE(tirn::LoadManualTracks(*model, dir.File("m.txt"), problem)) << problem;
  ASSERT_EQ(model->manual_tracks.size(), 3u);
  const MatchSet* first = model->manual_tracks[1];
  EXPECT_EQ(first->index, 1);
  EXPECT_EQ(first->state, 1);
  EXPECT_EQ(first->status, 3);
  // The file has no field for the lock; loading sets it.
  EXPECT_EQ(first->locked, 1);
  EXPECT_EQ(first->GetPoint(), Eigen::Vector3d(1.5, -2, 7.25));
  ASSERT_EQ(first->GetObservationCount(), 3);
  // Frame 9 is the last of the ten, so it is still accepted.
  EXPECT_EQ(first->GetObservation(2)->frame, 9);
  EXPECT_EQ(first->GetObservation(2)->x, 12.0f);
  EXPECT_EQ(model->manual_tracks[2]->index, 2);
  // Frame 1 held the first track's feature; the new one follows it.
  const TrackObservation* in_frame_1 = first->GetObservation(1);
  EXPECT_EQ(in_frame_1->feature_index, 1);
  const FeaturePoint& feature = model->GetFrame(1)->manual_features[1];
  EXPECT_EQ(feature.track, first);
  EXPECT_EQ(feature.x, 11.0);
  tirn::test::ExpectFeaturesMatchTracks(*model);
}

TEST(LoadManualTracks, RefusesABadFileWholeAndAppendsNothing) {
  struct Case {
    const char* name;
    const char* text;
  };
  // Several cases start with a good track and break in the second. A loader that appended tracks
  // as it parsed them would leave the first one behind. The huge counts must be refused although
  // the text after them is well formed.
  const Case cases[] = {
      {"empty", ""},
      {"count is no number", "two\n"},
      {"negative count", "-1\n"},
      {"count beyond the file", "1000000000\n1 0 -1 0 0 1\n0 1 1\n"},
      {"file ends inside a track", "2\n1 0 -1 0 0 1\n0 1 1\n1 0 -1 0 0\n"},
      {"file ends inside an observation", "1\n2 0 -1 0 0 1\n0 1 1\n1 2\n"},
      {"frame past the last", "2\n1 0 -1 0 0 1\n0 1 1\n1 0 -1 0 0 1\n10 1 1\n"},
      {"negative frame", "1\n1 0 -1 0 0 1\n-1 1 1\n"},
      {"frame is a real", "1\n1 0 -1 0 0 1\n1.5 1 1\n"},
      {"not a number coordinate", "1\n1 0 -1 0 0 1\n1 nan 1\n"},
      {"infinite point", "1\n1 0 -1 inf 0 1\n1 1 1\n"},
      {"negative observation count", "1\n-3 0 -1 0 0 1\n"},
      {"observation count beyond the file", "1\n2000000000 0 -1 0 0 1\n0 1 1\n"},
  };
  tirn::test::ScratchDir dir;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto model = ModelWithOneManualTrack();
    WriteFileBytes(dir.File("bad.txt"), c.text);
    std::string problem;
    EXPECT_FALSE(tirn::LoadManualTracks(*model, dir.File("bad.txt"), problem));
    EXPECT_FALSE(problem.empty());
    EXPECT_EQ(model->manual_tracks.size(), 1u);
    // The starting track accounts for one feature in frames 0 and 1, so a feature left there by a
    // refused file would make two.
    for (const VideoFrame* frame : model->frames) {
      EXPECT_LE(frame->manual_features.size(), 1u);
    }
  }
  auto model = ModelWithOneManualTrack();
  std::string problem;
  EXPECT_FALSE(tirn::LoadManualTracks(*model, dir.File("missing.txt"), problem));
  // A directory exists as a path but has no text to parse, and must fail like a missing file.
  EXPECT_FALSE(tirn::LoadManualTracks(*model, dir.path().string(), problem));
  EXPECT_EQ(model->manual_tracks.size(), 1u);
}

// Each observation row is frame, x, y, 200, the two normalised coordinates times 200, 200 again,
// then 1 0 0. Pixel positions have five decimals, the scaled values six.
TEST(WriteManualTracks, WritesObservationsWithNormalisedPositionsTimes200) {
  tirn::test::ScratchDir dir;
  auto model = ModelWithOneManualTrack();
  Eigen::Matrix3d K;
  K << 100, 0, 50, 0, 200, 20, 0, 0, 1;
  for (VideoFrame* frame : model->frames) frame->SetIntrinsicMatrix(K);
  // The focal lengths double to 200 and 400 while the principal point stays at (50, 20). For frame
  // 1, x is (3 - 50) / 200 = -0.235, written as -47, and y is (4 - 20) / 400 = -0.04, written as
  // -8.
  model->GetFrame(1)->focal_scale = 2.0;
  auto* empty = new ManualMatchSet(model.get());
  empty->index = 1;
  // A track without observations still counts in the leading 2 and is written as a bare 0.
  model->manual_tracks.push_back(empty);

  std::string problem;
  ASSERT_TRUE(tirn::WriteManualTracks(*model, dir.File("out.txt"), problem)) << problem;
  // Frame 0: ((1 - 50) / 100, (2 - 20) / 200); frame 1 with focal scale 2: halved.
  EXPECT_EQ(ReadFileBytes(dir.File("out.txt")),
            "2\n\n2\n"
            "0 1.00000 2.00000 200.000000 -98.000000 -18.000000 200.000000 1 0 0\n"
            "1 3.00000 4.00000 200.000000 -47.000000 -8.000000 200.000000 1 0 0\n"
            "\n\n0\n\n\n");
  // The writer does not create missing folders; it reports failure.
  EXPECT_FALSE(tirn::WriteManualTracks(*model, dir.File("no/such/folder/out.txt"), problem));
}

}  // namespace
