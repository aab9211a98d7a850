// The sentence that advises another camera model: what its copy found, to the end.
#include "solve/model_choice.h"

#include <gtest/gtest.h>

#include <string>

#include "model/camera_motion.h"

namespace {

// Checks the whole advice sentence for three proposed camera models, each paired with a hand-built
// trial, so no solve runs. The helper fills in a solved trial with a fixed 0.12 px RMSE, and the
// table varies the outcome and the two focal lengths. Each row's text must then match what
// AdviceFor returns, character for character.
tirn::ChoiceTrial PassedTrial(tirn::SolveOutcome outcome, double focal_px, double largest_px) {
  tirn::ChoiceTrial trial;
  trial.solved = true;
  trial.verdict.outcome = outcome;
  trial.verdict.chosen.tried = true;
  trial.verdict.chosen.rmse_px = 0.12;
  trial.verdict.chosen.focal_px = focal_px;
  trial.verdict.chosen.largest_focal_px = largest_px;
  return trial;
}

TEST(ModelChoiceAdvice, EndsWithWhatTheCopyFoundAndWhetherItsFocalLengthIsOpen) {
  CameraMotion model;
  model.motion_type = ROTATION_ONLY;
  // Each choice below departs from this model in one respect: the first in motion type, the other
  // two in camera model.
  model.camera_model = tirn::kCameraFocalConstant;
  struct Case {
    tirn::ModelChoice choice;
    tirn::ChoiceTrial trial;
    const char* advice;
  };
  // Equal focal lengths read "at 468.2 px", while 461.0 and 739.0 read "from 461.0 to 739.0 px";
  // only the kFocalOpen row ends with the clause about an open focal length.
  const Case cases[] = {
      {{FREE_MOVE, tirn::kCameraFocalConstant},
       PassedTrial(tirn::SolveOutcome::kFocalOpen, 468.2, 468.2),
       "Solve it as a freely moving camera (FREE_MOVE): so solved, the key frames fit their tracks "
       "at 0.12 px with the focal length at 468.2 px, though the pictures leave the focal length "
       "open."},
      {{ROTATION_ONLY, tirn::kCameraFocalVariable},
       PassedTrial(tirn::SolveOutcome::kSolved, 461.0, 739.0),
       "Solve it with a varying focal length (0x1114): so solved, the key frames fit their tracks "
       "at 0.12 px with the focal length from 461.0 to 739.0 px."},
      {{ROTATION_ONLY, tirn::kCameraAllKnown, 604.4},
       PassedTrial(tirn::SolveOutcome::kSolved, 604.4, 604.4),
       "The tracks give a focal length of about 604.4 px: give that focal length (0x1111): so "
       "solved, the key frames fit their tracks at 0.12 px with the focal length at 604.4 px."},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(tirn::AdviceFor(model, c.choice, c.trial), c.advice);
  }
}

}  // namespace
