// Headless neighbour services: progress display, current-frame sink and recorded prompts.
#include <gtest/gtest.h>

#include <cmath>
#include <thread>

#include "base/prompts.h"
#include "model/current_frame.h"
#include "model/global_model.h"
#include "model/object_masks.h"
#include "model/track_progress.h"
#include "model_fixture.h"

namespace {

TEST(TrackProgress, AttachedDisplayFollowsEveryPositionInPercent) {
  CTrackProgress progress;
  tirn::RecordingProgressBar bar;
  // Five frames have four gaps, so one step is 1/4 of the run. Attach() then hands the bar the
  // range 0 to 100 and this step as 25 percent.
  progress.SetStep(1.0 / 4);  // a tracker over five frames
  progress.Attach(&bar);
  EXPECT_EQ(bar.Low(), 0);
  EXPECT_EQ(bar.High(), 100);
  EXPECT_EQ(bar.StepSize(), 25);
  progress.SetPos(0.0);
  // 0.25 has an exact binary form, so four additions reach exactly 1.0 and each shown percentage
  // is a whole number without rounding error.
  for (int k = 0; k < 4; ++k) progress.Step();
  EXPECT_EQ(bar.Positions(), (std::vector<int32_t>{0, 25, 50, 75, 100}));
  EXPECT_DOUBLE_EQ(progress.GetPos(), 1.0);

  progress.Detach();
  progress.Step();  // still counted, no longer shown
  // The stored position is not clamped to the end of the run: 1.0 + 0.25 gives 1.25.
  EXPECT_DOUBLE_EQ(progress.GetPos(), 1.25);
  EXPECT_EQ(bar.Positions().size(), 5u);
}

TEST(TrackProgress, TheDisplayStaysWithinItsRangeAndSkipsPositionsThatAreNoNumber) {
  CTrackProgress progress;
  tirn::RecordingProgressBar bar;
  progress.SetStep(1.0 / 0.0);  // a tracker over one frame
  progress.Attach(&bar);
  // An infinite step has no percentage, so the bar is given 0 instead of a converted infinity.
  EXPECT_EQ(bar.StepSize(), 0);
  const double positions[] = {0.0, 1.0 / 0.0, -1.0 / 0.0, std::nan(""), -0.25, 0.999, 1.0, 1.04};
  for (double p : positions) progress.SetPos(p);
  progress.SetStep(0.5);
  progress.SetPos(0.75);
  progress.Step();  // 1.25: past the end of the run
  // Traced from the list above: 0.0 shows 0; both infinities and the NaN show nothing; -0.25 is
  // raised to 0; 0.999 is cut down to 99, not rounded to 100; 1.0 shows 100; 1.04 is held at 100.
  // Then 0.75 shows 75 and the step to 1.25 shows 100.
  EXPECT_EQ(bar.Positions(), (std::vector<int32_t>{0, 0, 99, 100, 100, 75, 100}));
}

TEST(TrackProgress, WorksWithoutADisplay) {
  CTrackProgress progress;
  progress.SetStep(0.5);
  progress.SetPos(0.25);
  progress.Step();
  EXPECT_DOUBLE_EQ(progress.GetPos(), 0.75);
}

TEST(TrackProgress, PrintingDisplayWritesWholePercentChangesToStandardError) {
  tirn::PrintingProgressBar bar;
  bar.SetRange(0, 100);
  testing::internal::CaptureStderr();
  // Five calls give three lines because a repeated percentage is dropped. The first 0 is still
  // printed, so a fresh bar does not count as already showing 0.
  for (int32_t p : {0, 0, 10, 10, 100}) bar.SetPos(p);
  EXPECT_EQ(testing::internal::GetCapturedStderr(), "progress: 0%\nprogress: 10%\nprogress: 100%\n");
}

TEST(CurrentFrame, SinkRejectsFramesOutsideTheSequence) {
  tirn::RecordingFrameSink sink;
  sink.SetFrameCount(3);
  // Each pair is a frame and the expected result, 1 for accepted and 0 for rejected. With three
  // frames the valid indices are 0 to 2, so -1 and 3 fail.
  const std::pair<int32_t, int32_t> cases[] = {{-1, 0}, {0, 1}, {2, 1}, {3, 0}, {1, 1}};
  for (const auto& [frame, result] : cases) EXPECT_EQ(sink.SetCurrentFrame(frame), result) << frame;
  EXPECT_EQ(sink.CurrentFrame(), 1);
  // Rejected frames leave no trace in the history, and accepted ones stay in call order.
  EXPECT_EQ(sink.History(), (std::vector<int32_t>{0, 2, 1}));
}

TEST(CurrentFrame, InstalledSinkReceivesCallsAndFollowsTheGlobalFrameCount) {
  tirn::RecordingFrameSink sink;
  tirn::SetCurrentFrameService(&sink);
  auto model = model_test::ModelWithFrames(4);
  tirn::SetGlobalModel(model.get());
  // The sink learns the frame count through this call, which reads the global model, so the model
  // has to be installed first.
  tirn::SyncPlayControlFrameCount();
  EXPECT_EQ(sink.FrameCount(), 4);
  // The installed sink serves the whole process, not one thread. Joining the worker before reading
  // makes its write visible here.
  std::thread worker([] { tirn::CurrentFrameService().SetCurrentFrame(3); });
  worker.join();
  EXPECT_EQ(sink.CurrentFrame(), 3);
  tirn::SetGlobalModel(nullptr);
  // Without a global model the count becomes 0.
  tirn::SyncPlayControlFrameCount();
  EXPECT_EQ(sink.FrameCount(), 0);
  // The sink is a local object, so it is uninstalled before it goes out of scope. The accessor
  // still returns a reference afterwards, to a different object.
  tirn::SetCurrentFrameService(nullptr);
  EXPECT_NE(&tirn::CurrentFrameService(), &sink);
}

TEST(Prompts, RecordingPromptsAnswerFromTheScriptThenWithDefaults) {
  tirn::RecordingPrompts prompts;
  tirn::SetPromptService(&prompts);
  prompts.QueueAnswer(tirn::PromptAnswer::kNo);
  prompts.QueueFile(tirn::FileAnswer{"/tmp/a.tirb", false});
  tirn::Prompts& p = tirn::PromptService();
  EXPECT_EQ(p.ShowMessage("Really stop the process?", "TIRN", tirn::PromptButtons::kYesNo),
            tirn::PromptAnswer::kNo);
  // The one queued answer is used up, so the default depends on the buttons: OK for a plain
  // message, and Yes for the three-button question below.
  EXPECT_EQ(p.ShowMessage("Importing failed!", "TIRN", tirn::PromptButtons::kOk), tirn::PromptAnswer::kOk);
  EXPECT_EQ(p.ShowMessage("Save?", "", tirn::PromptButtons::kYesNoCancel), tirn::PromptAnswer::kYes);

  tirn::FileRequest request;
  request.save = true;
  request.filter = "TIR Project(*.tir)|*.tir||";
  request.offer_feature_descriptor = true;
  const auto chosen = p.ChooseFile(request);
  ASSERT_TRUE(chosen.has_value());
  EXPECT_EQ(chosen->path, "/tmp/a.tirb");
  EXPECT_FALSE(chosen->feature_descriptor);
  EXPECT_FALSE(p.ChooseFile(request).has_value());  // an empty script cancels

  const auto messages = prompts.Messages();
  ASSERT_EQ(messages.size(), 3u);
  EXPECT_EQ(messages[0].text, "Really stop the process?");
  EXPECT_EQ(messages[1].text, "Importing failed!");
  // The cancelled request is recorded as well as the answered one.
  ASSERT_EQ(prompts.FileRequests().size(), 2u);
  EXPECT_EQ(prompts.FileRequests()[0].filter, "TIR Project(*.tir)|*.tir||");
  tirn::SetPromptService(nullptr);
}

}  // namespace

namespace {

TEST(ObjectMasks, RectangleContainsItsEdgesAndMasksAnswerPerFrame) {
  InteractionToolsNS::CObjectMask mask(3);
  // Frame 1 alone gets a shape. Its opposite corners (100, 50) and (200, 150) count as inside,
  // while x = 201 or y = 49 is one pixel too far.
  mask.shapes[1] = new InteractionToolsNS::CRectShape(100, 50, 200, 150);
  const struct {
    int32_t frame, x, y;
    bool inside;
  } cases[] = {{1, 100, 50, true}, {1, 200, 150, true}, {1, 201, 150, false}, {1, 150, 49, false},
               {0, 150, 100, false},  // a frame without a shape contains nothing
               {3, 150, 100, false}, {-1, 150, 100, false}};
  for (const auto& c : cases) EXPECT_EQ(mask.ContainsAt(c.frame, c.x, c.y), c.inside) << c.frame << " " << c.x;
}

TEST(ObjectMasks, TheProcessWideManagerStartsEmpty) {
  // The manager is shared by the whole process, so this holds as long as no earlier test in the
  // same run leaves masks in it.
  EXPECT_TRUE(tirn::ObjectMaskManager().masks.empty());
  EXPECT_EQ(tirn::ObjectMaskManager().hit_mask, nullptr);
  EXPECT_EQ(&tirn::ObjectMaskManager(), &tirn::ObjectMaskManager());
}

}  // namespace
