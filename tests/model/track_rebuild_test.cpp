// Tests of the whole-sequence track operations: colours, interpolation of a stepped import and
// features rebuilt from the tracks.
#include <gtest/gtest.h>

#include "model/camera_solver.h"
#include "model/feature_match.h"
#include "model_fixture.h"
#include "support/scratch_dir.h"
#include "tests/image/picture_fixtures.h"

namespace {

using tirn::testing::Rgb;

using model_test::AddLinkedTrack;
using model_test::CaptureStdout;
using model_test::ModelWithFrames;


// A grey 8 x 6 picture with the given colours at top-down positions.
struct Paint {
  int x, y;
  tirn::PictureColor color;
};
// The grey background of 100 differs from each painted colour, so a lookup that lands one pixel
// off shifts the averages.
tirn::Picture Painted(const std::vector<Paint>& paints) {
  tirn::Picture picture(8, 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 8; ++x) picture.SetPixelColor(x, y, Rgb(100, 100, 100));
  // Positions are given top-down while the picture stores its bottom row first, so y is flipped
  // within the 6 rows: top-down row 1 becomes stored row 4.
  for (const Paint& p : paints) picture.SetPixelColor(p.x, 5 - p.y, p.color);
  return picture;
}

// Each channel is summed over the observing frames and divided as integers: red (10 + 11 + 12) / 3
// = 11, blue (30 + 31 + 33) / 3 = 31.
TEST(TrackColors, AverageThePictureUnderEachTrackWithBottomUpRounding) {
  tirn::test::ScratchDir folder;
  auto model = ModelWithFrames(3);
  const std::vector<tirn::Picture> pictures = {
      Painted({{2, 1, Rgb(10, 20, 30)}}),
      Painted({{6, 4, Rgb(11, 21, 31)}}),
      // A feature at (1.5, 2.5) reads column 2 and, rounded after the flip to stored rows, the
      // top-down row 2; rounding before the flip would read row 3.
      Painted({{2, 2, Rgb(12, 22, 33)}, {2, 3, Rgb(200, 200, 200)}}),
  };
  for (int f = 0; f < 3; ++f) {
    const std::string path = folder.File("f" + std::to_string(f) + ".png");
    ASSERT_TRUE(pictures[f].Save(path));
    model->GetFrame(f)->image_file_name = path;
  }
  // The fractional positions must round to the painted pixels. In frame 0, x 2.2 gives column 2
  // and y 0.6 flips to 5 - 0.6 = 4.4, so stored row 4, which is top-down row 1.
  AddLinkedTrack(*model, {{0, 2.2, 0.6}, {1, 5.6, 4.4}, {2, 1.5, 2.5}});
  AddLinkedTrack(*model, {});  // no feature anywhere
  // This position is unpainted, so the third track must come out in the background grey.
  AddLinkedTrack(*model, {{1, 0, 0}});
  // A feature of a track the linker does not list, and one without a track.
  SIFTMatchSet stray(model.get());
  // The stray track has no place in the linker's list, so its feature causes the out-of-range
  // message and adds to no colour.
  FeaturePoint outside(3, 3);
  outside.track = &stray;
  model->GetFrame(0)->AddFeature(outside);
  model->GetFrame(2)->AddFeature(FeaturePoint(1, 1));

  const std::string printed = CaptureStdout([&] { model->EstimateTrackColors(); });
  // One message of each kind is expected: the feature without a track is passed over silently, and
  // the features are reported on before the empty track.
  EXPECT_EQ(printed,
            "Begin: Parsing track colors\n"
            "error: index out of range while parsing track color.\n"
            "error: empty match set while parsing track color.\n"
            "End: Parsing track colors\n");
  ASSERT_EQ(model->track_colors.size(), 3u);
  const TrackColor& mean = model->track_colors[0];
  EXPECT_EQ(mean.red, 11);
  EXPECT_EQ(mean.green, 21);
  EXPECT_EQ(mean.blue, 31);  // 94 / 3
  // A track without a feature gets yellow instead of a division by zero.
  EXPECT_EQ(model->track_colors[1].red, 255);
  EXPECT_EQ(model->track_colors[1].green, 255);
  EXPECT_EQ(model->track_colors[1].blue, 0);
  EXPECT_EQ(model->track_colors[2].green, 100);
}

TEST(TrackColors, AnUnreadablePictureReadsBlackAndAModelWithoutLinkerIsLeftAlone) {
  auto model = ModelWithFrames(1);
  model->GetFrame(0)->image_file_name = "/nonexistent/frame.png";
  AddLinkedTrack(*model, {{0, 1, 1}});
  // Five stale colours for a single track show that the list is rebuilt to the number of tracks,
  // not appended to or partly overwritten.
  model->track_colors.assign(5, TrackColor{1, 2, 3, 4});
  CaptureStdout([&] { model->EstimateTrackColors(); });
  ASSERT_EQ(model->track_colors.size(), 1u);
  EXPECT_EQ(model->track_colors[0].red, 0);
  EXPECT_EQ(model->track_colors[0].green, 0);

  model->ClearFeatureTracks();
  model->linker.reset();
  // Without a linker the call must return before its first message and before it touches the
  // colours, so both stale entries survive.
  model->track_colors.assign(2, TrackColor{1, 2, 3, 4});
  EXPECT_EQ(CaptureStdout([&] { model->EstimateTrackColors(); }), "");
  EXPECT_EQ(model->track_colors.size(), 2u);
}

// Records the frame poses solves it is asked for.
class RecordingSolver : public tirn::CameraSolver {
 public:
  // The log is borrowed and has to outlive the solver; InterpolationScope owns it.
  explicit RecordingSolver(std::vector<std::string>* log) : log_(log) {}
  bool Track() override { return false; }
  bool RefineAll() override { return true; }
  bool SolveFramePosesFocalKnown() override { return Log("known"); }
  bool SolveFramePosesFocalConstant() override { return Log("constant"); }
  bool SolveFramePosesFocalVariable() override { return Log("variable"); }

 private:
  bool Log(const char* what) {
    // The frame count is read at the time of the solve, which proves that the sequence was already
    // filled up when the solver ran.
    log_->push_back(std::string("solve ") + what + " over " + std::to_string(model->GetFrameCount()));
    return true;
  }
  std::vector<std::string>* log_;
};

// Installs a recording solver and a recording tracker for the lifetime of one test. Both hooks are
// global and write to the same log, so the log also shows the order of tracking and solving.
struct InterpolationScope {
  InterpolationScope() {
    tirn::SetCameraSolverFactory([this] { return std::make_unique<RecordingSolver>(&log); });
    tirn::SetExistingFeatureTracker([this](StructureMotion* m, int32_t first, int32_t last) {
      log.push_back("track " + std::to_string(first) + ".." + std::to_string(last) + " of " +
                    std::to_string(m->GetFrameCount()) + " step " + std::to_string(m->frame_step));
    });
  }
  // Both hooks capture this object, so they must be removed before it dies; a later test would
  // otherwise write into a destroyed log.
  ~InterpolationScope() {
    tirn::SetCameraSolverFactory(nullptr);
    tirn::SetExistingFeatureTracker(nullptr);
  }
  std::vector<std::string> log;
};

// A model imported from img0000, img0004 and img0008 (first 0, last 8, step 4).
std::unique_ptr<CameraMotion> SteppedModel() {
  // Three frames fit the range: (8 - 0) / 4 + 1 = 3. InterpolateTracks refuses a model where this
  // does not hold.
  auto model = ModelWithFrames(3);
  model->first_frame = 0;
  model->last_frame = 8;
  model->frame_step = 4;
  model->image_width = 320;
  model->image_height = 240;
  for (int f = 0; f < 3; ++f) {
    model->GetFrame(f)->image_file_name = "seq/img000" + std::to_string(4 * f) + ".png";
  }
  Eigen::Matrix3d k;
  k << 700, 0, 160, 0, 700, 120, 0, 0, 1;
  // The intrinsics go to the first frame alone, so the other frames can match it later only if
  // interpolation copies them. The focal scale has to be set afterwards because this setter resets
  // it to 1.
  model->GetFrame(0)->SetIntrinsicMatrix(k);
  model->GetFrame(0)->focal_scale = 1.5;  // the effective K is the one copied
  return model;
}

TEST(InterpolateTracks, BuildsTheFullSequenceAroundTheImportedFrames) {
  InterpolationScope scope;
  auto model = SteppedModel();
  // The old pointers are kept to check that imported frames are moved to their new places rather
  // than created again.
  const std::vector<VideoFrame*> imported = model->frames;
  SIFTMatchSet* track = AddLinkedTrack(*model, {{0, 1, 1}, {1, 2, 2}, {2, 3, 3}});
  // Taken before the call, which changes both the stored K and the scale. The effective focal
  // length is 700 * 1.5 = 1050.
  const Eigen::Matrix3d effective = model->GetFrame(0)->GetIntrinsicMatrix();

  model->InterpolateTracks();

  ASSERT_EQ(model->GetFrameCount(), 9);
  EXPECT_EQ(model->linked_key_frames, (std::vector<int32_t>{0, 4, 8}));
  EXPECT_EQ(model->frames[0], imported[0]);
  EXPECT_EQ(model->frames[4], imported[1]);
  EXPECT_EQ(model->frames[8], imported[2]);
  for (int32_t i = 0; i < 9; ++i) {
    const VideoFrame& frame = *model->GetFrame(i);
    EXPECT_EQ(frame.image_file_name, "seq/img000" + std::to_string(i) + ".png");
    EXPECT_EQ(frame.frame_number, i);
    EXPECT_EQ(frame.width, 320);
    EXPECT_EQ(frame.height, 240);
    EXPECT_TRUE(frame.GetIntrinsicMatrix().isApprox(effective)) << i;
    // The scale is already part of the copied K. Leaving it at 1.5 would apply it twice and give
    // 1575 instead of 1050.
    EXPECT_EQ(frame.focal_scale, 1.0);
  }
  // No observation is added, since the recording tracker tracks nothing, but the frame indices
  // must follow the moved frames: 1 becomes 4 and 2 becomes 8.
  ASSERT_EQ(track->GetObservationCount(), 3);
  EXPECT_EQ(track->GetObservation(1)->frame, 4);
  EXPECT_EQ(track->GetObservation(2)->frame, 8);
  // Each imported frame is tracked up to the frame before the next one; the step turns 1 after.
  EXPECT_EQ(scope.log, (std::vector<std::string>{"track 0..3 of 9 step 4", "track 4..7 of 9 step 4",
                                                 "solve constant over 9"}));
  EXPECT_EQ(model->frame_step, 1);
  EXPECT_EQ(model->first_frame, 0);
  EXPECT_EQ(model->last_frame, 8);
}

TEST(InterpolateTracks, RefusesFramesThatDoNotMatchTheImportRange) {
  InterpolationScope scope;
  auto model = SteppedModel();
  model->last_frame = 12;  // would need four imported frames
  const std::string printed = CaptureStdout([&] { model->InterpolateTracks(); });
  EXPECT_NE(printed.find("Tracks not interpolated"), std::string::npos);
  EXPECT_EQ(model->GetFrameCount(), 3);
  EXPECT_EQ(model->frame_step, 4);
  // The range is checked before any work starts, so neither the tracker nor the solver has been
  // called.
  EXPECT_TRUE(scope.log.empty());

  auto empty = ModelWithFrames(0);
  // A step of zero on a model without frames must be turned down as well, without dividing by it
  // or adding frames.
  empty->frame_step = 0;
  CaptureStdout([&] { empty->InterpolateTracks(); });
  EXPECT_EQ(empty->GetFrameCount(), 0);
}

// No InterpolationScope here, so no tracker is set. The sequence is still filled up and the step
// still becomes 1; the missing tracker is only reported.
TEST(InterpolateTracks, SaysSoWhenNoTrackerIsInstalled) {
  auto model = SteppedModel();
  const std::string printed = CaptureStdout([&] { model->InterpolateTracks(); });
  EXPECT_NE(printed.find("no tracker of existing features"), std::string::npos);
  EXPECT_EQ(model->GetFrameCount(), 9);
  EXPECT_EQ(model->frame_step, 1);
}

TEST(RebuildFeaturesFromTracks, RecreatesFeaturesFromTheObservations) {
  auto model = ModelWithFrames(3);
  SIFTMatchSet* a = AddLinkedTrack(*model, {{0, 1, 2}, {2, 3, 4}});
  SIFTMatchSet* b = AddLinkedTrack(*model, {{2, 5, 6}});
  model->GetFrame(1)->AddFeature(FeaturePoint(9, 9));
  // Changes the observation but not the feature made from it, so the two now disagree and a
  // rebuild becomes visible in x.
  a->Observations()[0].x = 1.5f;

  // With false the features stay as they are: the loose one in frame 1 survives and x keeps its
  // old value 1.0.
  model->RebuildFeaturesFromTracks(false);
  EXPECT_EQ(model->GetFrame(1)->features.size(), 1u);
  EXPECT_EQ(model->GetFrame(0)->features[0].x, 1.0);

  b->AddObservation({7, 0, 8, 8, 0});  // a frame the sequence does not have
  model->RebuildFeaturesFromTracks(true);
  // The loose feature belongs to no track, so nothing recreates it after the old features are
  // cleared.
  EXPECT_TRUE(model->GetFrame(1)->features.empty());
  ASSERT_EQ(model->GetFrame(2)->features.size(), 2u);
  // Features are appended track by track in linker order, so in frame 2 track a gets index 0 and
  // track b index 1. The observations must be given these same indices.
  EXPECT_EQ(model->GetFrame(2)->features[0].track, a);
  EXPECT_EQ(model->GetFrame(2)->features[1].track, b);
  EXPECT_EQ(model->GetFrame(2)->features[1].x, 5.0);
  EXPECT_EQ(model->GetFrame(2)->features[1].previous, -1);
  EXPECT_EQ(model->GetFrame(0)->features[0].x, 1.5);
  EXPECT_EQ(b->Observations()[0].feature_index, 1);
  EXPECT_EQ(a->Observations()[1].feature_index, 0);
  // The observation in frame 7 stays in its track, but -1 marks that no feature stands behind it.
  EXPECT_EQ(b->Observations()[1].feature_index, -1);
}

}  // namespace
