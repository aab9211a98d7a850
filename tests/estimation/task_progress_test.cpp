// The progress sink keeps position and step and lets a derived sink observe every change.
#include <gtest/gtest.h>

#include <vector>

#include "estimation/task_progress.h"

namespace {

TEST(TaskProgress, StepsByTheSetAmountWithoutClamping) {
  TaskProgress progress;
  EXPECT_EQ(progress.GetPos(), 0.0);
  progress.SetStep(0.25);
  progress.SetPos(0.5);
  progress.Step();
  EXPECT_EQ(progress.GetPos(), 0.75);
  progress.Step();
  progress.Step();
  EXPECT_EQ(progress.GetPos(), 1.25);  // past the end, as a tracker over-stepping leaves it
  progress.SetPos(0.0);
  EXPECT_EQ(progress.GetPos(), 0.0);
  EXPECT_TRUE(progress.Reserved1());
  EXPECT_TRUE(progress.Reserved2());
}

// A display sink in the way the model's progress derives from the base.
class RecordingProgress : public TaskProgress {
 public:
  void SetPos(double position) override {
    TaskProgress::SetPos(position);
    shown.push_back(position_ * 100);
  }
  void Step() override {
    TaskProgress::Step();
    shown.push_back(position_ * 100);
  }
  std::vector<double> shown;
};

TEST(TaskProgress, DerivedSinkSeesEveryPositionThroughTheBase) {
  RecordingProgress sink;
  TaskProgress& progress = sink;
  // The KLT tracker's protocol over a sequence of 5 frames: step 1 / (5 - 1).
  progress.SetStep(1.0 / 4);
  progress.SetPos(0);
  for (int frame = 1; frame < 5; ++frame) progress.Step();
  EXPECT_EQ(sink.shown, (std::vector<double>{0, 25, 50, 75, 100}));
  EXPECT_EQ(progress.GetPos(), 1.0);
}

}  // namespace
