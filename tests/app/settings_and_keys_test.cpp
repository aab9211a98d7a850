// What the desktop application keeps and how it answers the keyboard: the option dialogs'
// settings survive a restart through "params", and the frame-stepping keys work from the view
// and the main window but leave the explorer's own keys alone.
#include <gtest/gtest.h>

#include <QTest>
#include <QTreeWidget>
#include <string>

#include "app/explorer_bars.h"
#include "app/pipeline_fixture.h"
#include "app/pipeline_option_dialogs.h"
#include "bundle/bundle_tunables.h"
#include "model/general_parameter.h"
#include "model/startup.h"
#include "platform/resource_ids.h"
#include "support/capture_output.h"
#include "support/project_kit.h"
#include "support/scratch_dir.h"
#include "views/command_tree_wnd.h"
#include "views/tirn_view.h"

namespace {

using tirn::test::PipelineFixture;

class SettingsAndKeysTest : public PipelineFixture {};

TEST_F(SettingsAndKeysTest, OptionDialogSettingsSurviveARestart) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  // The tunables outlive a stop and start of the application, so the value is kept here to be put
  // back later.
  const double high_rmse = tirn::BundleTunables().HighRMSEThreshold.load();
  // Handlers answer dialogs as they open. This one serves the process dialog and queues another
  // for each option dialog just before opening it, since that call returns only when the inner
  // dialog closes.
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& process = dynamic_cast<CTrackDlg&>(dialog);
    dialogs_.Queue([](tirn::Dialog& options) {
      auto& feature = dynamic_cast<CFeatureTrackingDialog&>(options);
      feature.max_feature_count = 600;
      feature.min_track_length = 12;
      feature.algorithm = 0;  // SIFT
      // The fields are set first and then pushed to the controls, so that OK confirms the new
      // values and not those the dialog opened with.
      feature.UpdateData(false);
      feature.ClickOk();
    });
    tirn::test::CaptureStdout([&] { process.OnFeatureOptions(); });
    dialogs_.Queue([](tirn::Dialog& options) {
      auto& camera = dynamic_cast<CTrackCameraDialog&>(options);
      camera.smoothness_weight = 0.25;
      camera.full_bundle_adjust = 1;
      camera.high_rmse_threshold = 7.5;
      camera.UpdateData(false);
      camera.ClickOk();
    });
    tirn::test::CaptureStdout([&] { process.OnCameraOptions(); });
    // The process dialog itself is cancelled: the options must be kept by their own OK, without a
    // run being started.
    process.ClickCancel();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdQuickTrack));
  const std::string params = tirn::GlobalParameters()->FilePath();
  EXPECT_NE(tirn::test::ReadFileBytes(params).find("Maximum Feature Count\t=\t600\n"), std::string::npos)
      << "written when the dialog is confirmed";

  // A new run of the program: the tracking manager and the model start from their defaults.
  Stop();
  // The manager is a single instance that lives on in this test process, so a restart alone would
  // not clear it. Mode 1 and a count of 1000 differ from the saved 0 and 600, so the checks below
  // can pass only if the file was read.
  FeatureTrackingManager& manager = *FeatureTrackingManager::Instance();
  manager.SetMode(1);
  manager.maxFeatureCount = 1000;
  tirn::BundleTunables().HighRMSEThreshold = high_rmse;
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  EXPECT_EQ(manager.maxFeatureCount, 600);
  EXPECT_EQ(manager.mode, 0);
  EXPECT_EQ(Model().min_track_length, 12);
  EXPECT_DOUBLE_EQ(Model().smoothness_weight, 0.25);
  EXPECT_TRUE(Model().full_adjustment);
  EXPECT_DOUBLE_EQ(tirn::BundleTunables().HighRMSEThreshold.load(), 7.5);
  // ... and the dialog opens with them.
  int shown_count = 0;
  dialogs_.Queue([&](tirn::Dialog& dialog) {
    auto& process = dynamic_cast<CTrackDlg&>(dialog);
    dialogs_.Queue([&](tirn::Dialog& options) {
      // Read before cancelling, to catch what the dialog opened with.
      shown_count = dynamic_cast<CFeatureTrackingDialog&>(options).max_feature_count;
      options.ClickCancel();
    });
    process.OnFeatureOptions();
    process.ClickCancel();
  });
  ASSERT_TRUE(frame()->Execute(tirn::kIdQuickTrack));
  EXPECT_EQ(shown_count, 600);
  // Put back for the tests that run after this one in the same process.
  tirn::BundleTunables().HighRMSEThreshold = high_rmse;
}

TEST_F(SettingsAndKeysTest, FrameStepKeysWorkFromTheViewAndTheWindowButNotInTheExplorer) {
  ASSERT_NO_FATAL_FAILURE(StartSmall());
  tirn::test::ScratchDir dir;
  tirn::test::HeapModel model;
  const std::string project = dir.File("ten.tir");
  tirn::test::CaptureStdout([&] {
    // The project is built in a separate model and saved, so the application gets its frames by
    // loading the file.
    tirn::test::BuildSampleProject(*model, dir.path().string(), false);
    ASSERT_TRUE(model->SaveProject(project));
    ASSERT_TRUE(frame()->LoadProject(project, true));
  });
  // An ASSERT that fails inside the lambda above leaves only the lambda, so the frame count is
  // checked here before any key is pressed.
  ASSERT_EQ(play()->GetFrameCount(), 10);
  struct Press {
    Qt::Key key;
    int frame;
  };
  // Frames run from 0 to 9 and stepping wraps: Right from 9 gives 0, Left from 0 gives 9. The list
  // ends on frame 0, so the second widget starts where the first did.
  const Press presses[] = {{Qt::Key_Right, 1}, {Qt::Key_Right, 2}, {Qt::Key_Left, 1},
                           {Qt::Key_End, 9},   {Qt::Key_Right, 0}, {Qt::Key_Left, 9},
                           {Qt::Key_Home, 0}};
  for (QWidget* target : {static_cast<QWidget*>(frame()->view()), static_cast<QWidget*>(frame())}) {
    SCOPED_TRACE(target->objectName().toStdString());
    target->setFocus();
    for (const Press& press : presses) {
      QTest::keyClick(target, press.key);
      EXPECT_EQ(play()->GetCurrentFrame(), press.frame) << QKeySequence(press.key).toString().toStdString();
    }
  }
  // The explorer tree keeps its own arrow keys.
  QTreeWidget* tree = frame()->project_bar()->GetTreeWnd();
  tree->setFocus();
  QTest::keyClick(tree, Qt::Key_Right);
  QTest::keyClick(tree, Qt::Key_End);
  // Frame 0 was left by the last Home. A Right or End that reached the player would have moved it
  // to 1 or 9.
  EXPECT_EQ(play()->GetCurrentFrame(), 0);
  // "D" and "A" step too, wherever the focus is in the window.
  QTest::keyClick(frame()->view(), Qt::Key_D);
  EXPECT_EQ(play()->GetCurrentFrame(), 1);
}

}  // namespace
