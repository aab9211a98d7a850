// Why a stage failed, picked from what it printed: the last sentence that is not a timing or
// stage line, sentences printed without a line end set apart; the end text of a solve.
#include "app/process_run_summary.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "model/camera_motion.h"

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

TEST(ProcessRunSummary, ASolveSaysWhenThePicturesLeaveItsFocalLengthOpen) {
  struct Row {
    double focal_spread;  // as the solve measured it; 0 when it was not measured
    std::string text;
  };
  const Row rows[] = {
      {0.0, "Solved: 0 of 0 frames, focal 1008.6 px, RMSE 0.00 px"},
      {0.019, "Solved: 0 of 0 frames, focal 1008.6 px, RMSE 0.00 px"},
      {0.021, "Solved: 0 of 0 frames, focal 1008.6 px (not determined by the pictures: set it "
              "in Property > Camera > Advanced > Initial), RMSE 0.00 px"},
      {INFINITY, "Solved: 0 of 0 frames, focal 1008.6 px (not determined by the pictures: set "
                 "it in Property > Camera > Advanced > Initial), RMSE 0.00 px"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.focal_spread);
    CameraMotion model;
    model.fx = 504.3;
    model.focal_scale = 2.0;
    model.solved_focal_spread = row.focal_spread;
    EXPECT_EQ(tirn::SolvedText(model), row.text);
  }
}

}  // namespace
