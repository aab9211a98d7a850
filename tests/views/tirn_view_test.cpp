// The main view: its OpenGL format, synchronous rendering on a new frame, the background colour
// from the settings store and the display switches.
#include "views/tirn_view.h"

#include <gtest/gtest.h>

#include <QOpenGLContext>
#include <QTest>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "model/general_parameter.h"
#include "model/startup.h"
#include "platform/private_messages.h"
#include "platform/resource_ids.h"
#include "support/gui_test_app.h"
#include "support/scratch_dir.h"
#include "views/play_control.h"

namespace {

// Puts a 160x120 view on screen, wired to a play control, and checks it through its GL format, its
// render counter, pixels read back from its framebuffer and its command states. Each fixture test
// gets a fresh view, so switches left toggled do not carry over. The thread-count test needs no
// view and works on the process environment alone, putting back what it found.
class TirnViewTest : public ::testing::Test {
 protected:
  TirnViewTest() {
    tirn::test::GuiApplication();
    view_ = std::make_unique<CTirnView>(&play_);
    view_->resize(160, 120);
    view_->show();
    EXPECT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
  }

  // Declared before the view, which holds a pointer to it, so the view is destroyed first.
  CPlayControl play_;
  std::unique_ptr<CTirnView> view_;
};

TEST(SoftwareRasterThreads, AtMostFourUnlessTheUserChoseACount) {
  const char* before = std::getenv("LP_NUM_THREADS");
  // Copied into a string because the pointer from getenv may not survive the unsetenv and setenv
  // calls below.
  const std::string kept = before != nullptr ? before : "";
  unsetenv("LP_NUM_THREADS");
  CTirnView::LimitSoftwareRasterThreads();
  ASSERT_NE(std::getenv("LP_NUM_THREADS"), nullptr);
  const int chosen = std::atoi(std::getenv("LP_NUM_THREADS"));
  EXPECT_GE(chosen, 1);
  EXPECT_LE(chosen, 4);
  setenv("LP_NUM_THREADS", "7", 1);
  CTirnView::LimitSoftwareRasterThreads();
  // 7 is above the limit of 4 and still stands, so the limit applies only when the variable is
  // unset.
  EXPECT_STREQ(std::getenv("LP_NUM_THREADS"), "7");
  if (before != nullptr) {
    setenv("LP_NUM_THREADS", kept.c_str(), 1);
  } else {
    unsetenv("LP_NUM_THREADS");
  }
}

TEST_F(TirnViewTest, ContextIsACompatibilityContextOfAtLeastTwoPointOne) {
  view_->makeCurrent();
  const QSurfaceFormat format = view_->context()->format();
  // Version 2.1 gives 21 and 3.0 gives 30, so one comparison covers both numbers.
  EXPECT_GE(format.majorVersion() * 10 + format.minorVersion(), 21);
  EXPECT_NE(format.profile(), QSurfaceFormat::CoreProfile);
  view_->doneCurrent();
}

TEST_F(TirnViewTest, RendersTheNewFrameBeforeTheMessageReturns) {
  EXPECT_EQ(play_.GetActiveView(), view_.get());
  play_.SetFrameCount(8);
  // Read after SetFrameCount, so a render caused by that call is not counted.
  const int before = view_->render_count();
  play_.SetCurrentFrame(6);
  // No events are processed in between, so the one extra render must have happened inside
  // SetCurrentFrame.
  EXPECT_EQ(view_->render_count(), before + 1);
  EXPECT_EQ(view_->last_rendered_frame(), 6);
  view_.reset();
  EXPECT_EQ(play_.GetActiveView(), nullptr) << "a destroyed view leaves the play control";
}

TEST_F(TirnViewTest, BackgroundIsBlackUntilTheSettingsAreApplied) {
  tirn::test::ScratchDir dir;
  tirn::test::CurrentDirectoryGuard restore;
  std::filesystem::current_path(dir.path());
  tirn::ProcessGlobals globals(tirn::CoreStartupSteps());
  tirn::GlobalParameters()->SetInt("Bg Red Channel", 255);
  tirn::GlobalParameters()->SetInt("Bg Blue Channel", 128);
  tirn::GlobalParameters()->SetFloat("Point Size", 3.0f);

  view_->Render();
  // The store already holds 255 and 128, yet rendering alone does not pick them up.
  EXPECT_EQ(view_->grabFramebuffer().pixelColor(10, 10), QColor(0, 0, 0));
  view_->ApplyViewSettings();
  view_->Render();
  // No green value was set, so that channel stays 0.
  EXPECT_EQ(view_->grabFramebuffer().pixelColor(10, 10), QColor(255, 0, 128));
  EXPECT_FLOAT_EQ(view_->settings().point_size, 3.0f);
  EXPECT_FLOAT_EQ(view_->settings().near_plane, 0.1f) << "a missing key keeps its value";
}

TEST_F(TirnViewTest, DisplaySwitchesToggleAndTickTheirItems) {
  struct Row {
    int id;
    bool initially;
  };
  const Row rows[] = {{tirn::kIdShowImage, true},           {tirn::kIdShowAutoTracks, true},
                      {tirn::kIdShowManualTracks, true},    {tirn::kIdShowAllPredictions, false},
                      {tirn::kIdShowLivePredictions, true}, {tirn::kIdShowReprojectionErrors, true},
                      {tirn::kIdShowFrameIndex, true},      {tirn::kIdShowSceneCoordinate, false}};
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(tirn::QueryCommandUi(*view_, row.id).checked(), row.initially);
    EXPECT_TRUE(tirn::ExecuteCommand(*view_, row.id));
    EXPECT_EQ(tirn::QueryCommandUi(*view_, row.id).checked(), !row.initially);
  }
  EXPECT_FALSE(view_->options().mode_3d);
  tirn::ExecuteCommand(*view_, tirn::kIdView3D);
  EXPECT_TRUE(view_->options().mode_3d);
  // The 3D item's update handler leaves the tick alone, so the mode is read from options()
  // instead.
  EXPECT_FALSE(tirn::QueryCommandUi(*view_, tirn::kIdView3D).check_changed());
  tirn::ExecuteCommand(*view_, tirn::kIdView2D);
  EXPECT_FALSE(view_->options().mode_3d);
}

}  // namespace
