// Why a stage failed, picked from what it printed: the last sentence that is not a timing or
// stage line, sentences printed without a line end set apart; the end text of a solve, its
// figures over the posed frames only.
#include "app/process_run_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/camera_motion.h"
#include "model/match_set.h"
#include "model/posed_frames.h"
#include "model/structure_motion.h"
#include "model/track_linker.h"
#include "model/video_frame.h"

namespace {

TEST(ProcessRunSummary, TheReasonIsTheLastSentenceThatIsNotProgress) {
  struct Row {
    std::vector<std::string> printed;
    std::string reason;
  };
  const Row rows[] = {
      {{"f: 12.5, f_2: 3.1", "No key-frame triple to start the solve from.", "",
        "Track Camera Time:0.01 seconds", "Finished Solving Camera"},
       "No key-frame triple to start the solve from."},
      {{"no:4", "List of data is smaller than minimum fit requires.Insufficient error!", ""},
       "List of data is smaller than minimum fit requires. Insufficient error!"},
      {{"Stop Track!", "  "}, "Stop Track!"},
      {{"To final bundle Adjust!Middle Depth: 3.2", "Start Solving Camera"}, "fallback"},
      {{}, "fallback"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.reason);
    EXPECT_EQ(tirn::FailureReason(row.printed, "fallback"), row.reason);
  }
}

// Two frames that see one point, each where it projects; frame 1 is 3 px off it.
void SolvedTwoFrames(CameraMotion& model) {
  model.CreateFrames(2);
  auto* track = new SIFTMatchSet(&model);
  track->SetPoint(Eigen::Vector3d(0.0, 0.0, 1.0), 1);
  model.linker->all_tracks.push_back(track);
  for (int32_t f = 0; f < 2; ++f) {
    FeaturePoint feature(f == 0 ? 0.0 : 3.0, 0.0);
    feature.track = track;
    model.GetFrame(f)->AddFeature(feature);
  }
}

TEST(ProcessRunSummary, ASolveSaysWhenThePicturesLeaveItsFocalLengthOpen) {
  struct Row {
    double focal_spread;  // as the solve measured it; 0 when it was not measured
    std::string text;
  };
  const Row rows[] = {
      {0.0, "Solved: 1 of 2 frames, focal 1008.6 px, RMSE 0.00 px"},
      {0.019, "Solved: 1 of 2 frames, focal 1008.6 px, RMSE 0.00 px"},
      {0.021, "Solved: 1 of 2 frames, focal 1008.6 px (not determined by the pictures: set it "
              "in Property > Camera > Advanced > Initial), RMSE 0.00 px"},
      {INFINITY, "Solved: 1 of 2 frames, focal 1008.6 px (not determined by the pictures: set "
                 "it in Property > Camera > Advanced > Initial), RMSE 0.00 px"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.focal_spread);
    CameraMotion model;
    SolvedTwoFrames(model);
    tirn::MarkFramesUnposed(&model, {1});  // its 3 px are no part of the figures
    model.fx = 504.3;
    model.focal_scale = 2.0;
    model.solved_focal_spread = row.focal_spread;
    EXPECT_EQ(tirn::SolvedText(model), row.text);
  }
}

// A focal length per frame leaves the model's own at the start value: the figure is the range
// of the posed frames' focal lengths, one number when they agree.
TEST(ProcessRunSummary, AVaryingFocalLengthIsGivenAsThePosedFramesRange) {
  struct Row {
    int32_t camera_model;
    double focal[2];  // the frames' own
    std::vector<int32_t> unposed;
    std::string text;
  };
  const Row rows[] = {
      {tirn::kCameraFocalConstant, {461.0, 739.0}, {},
       "Solved: 2 of 2 frames, focal 1015.0 px, RMSE 2.12 px"},
      {tirn::kCameraAllKnown, {461.0, 739.0}, {},
       "Solved: 2 of 2 frames, focal 1015.0 px, RMSE 2.12 px"},
      {tirn::kCameraFocalVariable, {739.0, 461.0}, {},
       "Solved: 2 of 2 frames, focal 461.0 to 739.0 px, RMSE 2.12 px"},
      {tirn::kCameraFocalVariable, {600.0, 600.04}, {},
       "Solved: 2 of 2 frames, focal 600.0 px, RMSE 2.12 px"},
      {tirn::kCameraFocalVariable, {461.0, 739.0}, {1},
       "Solved: 1 of 2 frames, focal 461.0 px, RMSE 0.00 px"},
      {tirn::kCameraFocalVariable, {461.0, 739.0}, {0, 1},
       "Solved: 0 of 2 frames"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.text);
    CameraMotion model;
    SolvedTwoFrames(model);
    model.camera_model = row.camera_model;
    model.fx = 1015.0;  // the start value the solve of a focal length per frame leaves
    model.focal_scale = 1.0;
    for (int32_t f = 0; f < 2; ++f) {
      model.GetFrame(f)->K(0, 0) = row.focal[f];
      model.GetFrame(f)->focal_scale = 1.0;
    }
    tirn::MarkFramesUnposed(&model, row.unposed);
    EXPECT_EQ(tirn::SolvedText(model), row.text);
  }
  // A range the pictures leave open says so after it.
  CameraMotion model;
  SolvedTwoFrames(model);
  model.camera_model = tirn::kCameraFocalVariable;
  model.GetFrame(0)->K(0, 0) = 461.0;
  model.GetFrame(1)->K(0, 0) = 739.0;
  model.solved_focal_spread = INFINITY;
  EXPECT_EQ(tirn::AdjustedText(model),
            "Adjusted: 2 of 2 frames, focal 461.0 to 739.0 px (not determined by the pictures: set "
            "it in Property > Camera > Advanced > Initial), RMSE 2.12 px");
}

TEST(ProcessRunSummary, WithoutAPosedFrameNoFocalLengthOrErrorIsGiven) {
  CameraMotion model;
  SolvedTwoFrames(model);
  EXPECT_EQ(tirn::AdjustedText(model), "Adjusted: 2 of 2 frames, focal 1000.0 px, RMSE 2.12 px");
  tirn::MarkFramesUnposed(&model, {0, 1});
  EXPECT_EQ(tirn::SolvedText(model), "Solved: 0 of 2 frames");
}

}  // namespace
