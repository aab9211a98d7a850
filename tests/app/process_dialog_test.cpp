// The process dialog: the boxes each command ticks, the refusals of "Process", what the project
// trees learn afterwards, the tracking range, and the progress bar of short and finished runs.
#include <gtest/gtest.h>

#include <QProgressBar>
#include <vector>

#include "app/controls/button_controls.h"
#include "app/controls/control_painting.h"
#include "app/explorer_bars.h"
#include "app/pipeline_fixture.h"
#include "model/match_set.h"
#include "model/track_linker.h"
#include "model/track_progress.h"
#include "platform/private_messages.h"
#include "platform/resource_ids.h"
#include "support/capture_output.h"
#include "views/tirn_view.h"

namespace {

using tirn::test::PipelineFixture;

class ProcessDialogTest : public PipelineFixture {
 protected:
  ~ProcessDialogTest() override { tirn::SetMessageObserver(nullptr); }

  // The explorer messages that reach either project tree while `body` runs.
  template <typename Body>
  std::vector<uint32_t> TreeMessagesDuring(Body body) {
    std::vector<uint32_t> seen;
    tirn::SetMessageObserver([&](QObject* target, uint32_t message, uintptr_t, intptr_t) {
      if (message >= tirn::kMsgProjectItem && message <= tirn::kMsgPrimitiveItem) {
        seen.push_back(message);
      }
    });
    body();
    tirn::SetMessageObserver(nullptr);
    return seen;
  }

  static int BoxState(tirn::Dialog& dialog, int id) {
    auto* box = tirn::controls::FindControl<CButtonEx>(&dialog, id);
    return box ? box->GetCheck() : -1;
  }
};

TEST_F(ProcessDialogTest, EachCommandTicksOnlyItsOwnStages) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  struct Row {
    int command;
    int track, select, solve, adjust;
  };
  const Row rows[] = {
      {tirn::kIdQuickTrack, 1, 1, 1, 0}, {tirn::kIdTrackFeature, 1, 0, 0, 0},
      {tirn::kIdKeyFrames, 0, 1, 0, 0},  {tirn::kIdSolveCamera, 0, 0, 1, 0},
      {tirn::kIdAdjustCamera, 0, 0, 0, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.command);
    int boxes[4] = {-1, -1, -1, -1};
    QString status;
    dialogs_.Queue([&](tirn::Dialog& dialog) {
      boxes[0] = BoxState(dialog, CTrackDlg::kIdTrackBox);
      boxes[1] = BoxState(dialog, CTrackDlg::kIdSelectBox);
      boxes[2] = BoxState(dialog, CTrackDlg::kIdSolveBox);
      boxes[3] = BoxState(dialog, CTrackDlg::kIdAdjustBox);
      status = dynamic_cast<CTrackDlg&>(dialog).status_line()->text();
      dialog.ClickCancel();
    });
    ASSERT_TRUE(frame()->Execute(row.command));
    EXPECT_EQ(boxes[0], row.track);
    EXPECT_EQ(boxes[1], row.select);
    EXPECT_EQ(boxes[2], row.solve);
    EXPECT_EQ(boxes[3], row.adjust);
    EXPECT_EQ(status, "Current Process:");
  }
}

TEST_F(ProcessDialogTest, ProcessRefusesStagesThatHaveNothingToWorkOn) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  // A project without a sequence and without tracks.
  struct Row {
    const char* stages;
    int track, select, solve, adjust;
    const char* message;
  };
  const Row rows[] = {
      {"Quick Track", 1, 1, 1, 0, "Sequence not imported, cant track feature!"},
      {"2) alone", 0, 1, 0, 0, "Feature not tracked, cant link feature!"},
      {"3) alone", 0, 0, 1, 0, "Feature not tracked, cant solve camera!"},
      {"2) and 3)", 0, 1, 1, 0, "Feature not tracked, cant link feature!"},
      {"4) alone", 0, 0, 0, 1, "Feature not tracked, cant solve camera!"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stages);
    const size_t messages = prompts_.Messages().size();
    bool started = true;
    std::vector<uint32_t> trees = TreeMessagesDuring([&] {
      dialogs_.Queue([&](tirn::Dialog& dialog) {
        auto& process = dynamic_cast<CTrackDlg&>(dialog);
        process.track_stage = row.track;
        process.select_stage = row.select;
        process.solve_stage = row.solve;
        process.adjust_stage = row.adjust;
        process.UpdateData(false);
        process.OnProcess();
        started = process.IsRunning() || !process.stop_button()->isHidden() ||
                  process.solve_ran || process.select_ran || process.track_ran;
        process.ClickCancel();
      });
      ASSERT_TRUE(frame()->Execute(tirn::kIdAdjustCamera));
    });
    ASSERT_EQ(prompts_.Messages().size(), messages + 1);
    EXPECT_EQ(prompts_.Messages().back().text, row.message);
    EXPECT_FALSE(started);
    EXPECT_TRUE(trees.empty()) << "nothing ran, so the trees hear nothing";
  }
}

TEST_F(ProcessDialogTest, AnAdjustmentAloneRunsOnALoadedSolveAndLeavesTheTreesAlone) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  const std::string project = TruckTruthProject();
  // Loaded into the model alone: the window's load would place the view's scene, and this test
  // shows that the end of the run does.
  ASSERT_TRUE(Model().LoadProject(project, true));
  // The project has no key frames, so the adjustment would pick them; give it every frame. A
  // sideways truck leaves the constant focal length open, and the refinement holds it only where
  // key frames are dense: spaced by the truck's slow motion they let it wander and mark tracks.
  Model().linked_key_frames.clear();
  for (int32_t f = 0; f < Model().GetFrameCount(); ++f) Model().linked_key_frames.push_back(f);
  // Make some points outliers: the adjustment triangulates them again from the true cameras.
  std::vector<MatchSet*> outliers;
  for (MatchSet* track : Model().linker->selected_tracks) {
    if (outliers.size() == 5) break;
    track->status = 3;
    track->X += 1.0;
    outliers.push_back(track);
  }
  ASSERT_EQ(outliers.size(), 5u);
  EXPECT_EQ(frame()->view()->saved_transform().pivot, Eigen::Vector3d::Zero());
  std::string printed;
  const std::vector<uint32_t> trees = TreeMessagesDuring([&] {
    printed = tirn::test::CaptureStdout([&] { RunCommand(tirn::kIdAdjustCamera); });
  });
  EXPECT_TRUE(trees.empty());
  EXPECT_NE(printed.find("Start Adjustment\n"), std::string::npos);
  EXPECT_NE(printed.find("Finish Adjustment\n"), std::string::npos);
  EXPECT_EQ(printed.find("Start Tracking Feature"), std::string::npos);
  for (const MatchSet* track : outliers) {
    EXPECT_EQ(track->status, 1) << "noise-free tracks triangulate within the 6-pixel threshold";
  }
  // The end of the run placed the view's scene about the adjusted points.
  EXPECT_LT((frame()->view()->saved_transform().pivot - MeanScenePoint()).norm(), 1e-9);
  EXPECT_GT(MeanScenePoint().norm(), 0.0);
}

TEST_F(ProcessDialogTest, TheTrackingRangeIsKeptInsideTheSequenceAndMayNotRunBackwards) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  ASSERT_NO_FATAL_FAILURE(ImportThroughSheet(SampleFirstFrame(), 0, 19));
  ASSERT_EQ(Model().GetFrameCount(), 20);
  struct Row {
    int start, end;
    bool refused;
    int first_shown, last_shown;
  };
  // The tracker shows each frame it tracks into, from the second of the range on.
  const Row rows[] = {{12, 5, true, -1, -1}, {15, 400, false, 16, 19}, {-7, 3, false, 1, 3}};
  for (const Row& row : rows) {
    SCOPED_TRACE(std::to_string(row.start) + ".." + std::to_string(row.end));
    std::vector<int> shown;
    const size_t messages = prompts_.Messages().size();
    dialogs_.Queue([&](tirn::Dialog& dialog) {
      auto& process = dynamic_cast<CTrackDlg&>(dialog);
      process.start_frame = row.start;
      process.end_frame = row.end;
      tirn::SetMessageObserver([&](QObject*, uint32_t message, uintptr_t wparam, intptr_t) {
        if (message == tirn::kMsgViewFrame) shown.push_back(static_cast<int>(wparam));
      });
      process.OnProcess();
      WaitForRun(process);
      tirn::SetMessageObserver(nullptr);
      process.ClickCancel();
    });
    ASSERT_TRUE(frame()->Execute(tirn::kIdTrackFeature));
    if (row.refused) {
      ASSERT_EQ(prompts_.Messages().size(), messages + 1);
      EXPECT_NE(prompts_.Messages().back().text.find("after its end"), std::string::npos);
      EXPECT_TRUE(shown.empty());
    } else {
      EXPECT_EQ(prompts_.Messages().size(), messages);
      ASSERT_FALSE(shown.empty());
      EXPECT_EQ(shown.front(), row.first_shown);
      EXPECT_EQ(shown.back(), row.last_shown);
    }
  }
}

TEST_F(ProcessDialogTest, AOneFrameRunKeepsTheBarInRangeAndNothingReachesItAfterTheDialog) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  ASSERT_TRUE(Model().SetupImageSequence({TruckFirstFrame(), 0, 0, 1}));
  ASSERT_EQ(Model().GetFrameCount(), 1);
  std::vector<int> values;
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& process = dynamic_cast<CTrackDlg&>(dialog);
    QObject::connect(process.progress_bar(), &QProgressBar::valueChanged,
                     [&](int value) { values.push_back(value); });
    process.OnProcess();
    WaitForRun(process);
    QCoreApplication::processEvents();
    process.ClickCancel();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdTrackFeature));
  ASSERT_FALSE(values.empty());
  for (int value : values) EXPECT_TRUE(value >= 0 && value <= 100) << value;

  // The dialog and its bar are gone; the model's progress reaches no display any more.
  Model().progress->SetPos(0.5);
  Model().progress->Step();
  QCoreApplication::processEvents();
}

}  // namespace
