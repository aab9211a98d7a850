// The main frame's commands in the running application: what is enabled, the bar toggles and
// their ticks, the play commands and their message order, exit, and the saved docking layout.
#include <gtest/gtest.h>

#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QToolBar>
#include <string>
#include <utility>
#include <vector>

#include "app/app_fixture.h"
#include "app/explorer_bars.h"
#include "app/inspector_sheet.h"
#include "app/output_bar.h"
#include "platform/private_messages.h"
#include "platform/resource_ids.h"
#include "views/time_line_bar.h"
#include "views/time_line_ctrl.h"
#include "views/tirn_view.h"
#include "views/track_graph_bar.h"
#include "views/view_tool_bar.h"

namespace {

using tirn::test::AppFixture;

// Triggers commands by id, through menus and by key press, and checks that the state reported by
// Query(), the widgets and the play control agree. Start() comes first in each test, and the frame
// is then reached through frame(). Order is checked by letting signals and a message observer
// write into one log, and timed playback is judged by step number, not by the clock. The layout
// test goes through Stop() and a second Start() to see which bar states outlive the frame.
class AppCommandsTest : public AppFixture {
 protected:
  // The text must match exactly, mnemonic included: "&File" has an ampersand while "View" has
  // none. No match gives null, so callers assert before using the result.
  QMenu* TopMenu(const QString& text) {
    for (QAction* action : frame()->menuBar()->actions()) {
      if (action->text() == text) return action->menu();
    }
    return nullptr;
  }
};

TEST_F(AppCommandsTest, CommandsWithoutAHandlerShowDisabled) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Row {
    int id;
    bool enabled;
    const char* why;
  };
  // The rows cover each way a command can find a handler, in the application, the frame, the view
  // or a whole id range, beside ids that find none. Enabled means only that something handles the
  // id: 2203 is enabled although no tool has it.
  const Row rows[] = {
      {tirn::kIdPreference, true, "the preferences sheet"},
      {tirn::kIdImportSequence, true, "a project command"},
      {42779, false, "Ctrl+Delete: no handler anywhere"},
      {57643, false, "Undo: no handler anywhere"},
      {tirn::kIdAppAbout, true, "the application's handler"},
      {tirn::kIdAppExit, true, "the framework's exit"},
      {tirn::kIdGotoEnd, true, "a frame handler"},
      {tirn::kIdShowImage, true, "a view handler"},
      {2002, true, "the tool range"},
      {2203, true, "the tool range, although no tool has it"},
      {tirn::kIdBarOutput, true, "a bar toggle"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(frame()->Query(row.id).enabled(), row.enabled);
  }
  QMenu* file = TopMenu("&File");
  ASSERT_NE(file, nullptr);
  // Emitted by hand so that the menu refreshes its items as it would before opening, without a
  // popup that waits for input.
  emit file->aboutToShow();
  EXPECT_TRUE(frame()->commands().FindMenuAction(file, tirn::kIdImportSequence)->isEnabled());
  EXPECT_TRUE(frame()->commands().FindMenuAction(file, tirn::kIdAppExit)->isEnabled());
  // Enabled and checked are separate answers: the same id is expected to be enabled in the table
  // above.
  EXPECT_FALSE(frame()->Query(2002).checked()) << "no tool is active";

  // Ctrl+Z and Ctrl+Delete go nowhere.
  QTest::keyClick(frame(), Qt::Key_Z, Qt::ControlModifier);
  QTest::keyClick(frame(), Qt::Key_Delete, Qt::ControlModifier);
  EXPECT_TRUE(frame()->isVisible());

  // Queued before the command, because the About dialog is answered while Execute() is still
  // running.
  dialogs_.Queue([](tirn::Dialog& about) { about.ClickOk(); });
  EXPECT_TRUE(frame()->Execute(tirn::kIdAppAbout));
  EXPECT_EQ(dialogs_.titles(), std::vector<std::string>{"About TIRN"});
}

TEST_F(AppCommandsTest, AltDigitsToggleTheBarsAndTheirTicks) {
  ASSERT_NO_FATAL_FAILURE(Start());
  struct Row {
    Qt::Key key;
    int id;
    QWidget* bar;
  };
  const Row rows[] = {
      {Qt::Key_0, tirn::kIdBarOutput, frame()->output_bar()},
      {Qt::Key_4, tirn::kIdViewStandardToolBar, frame()->standard_tool_bar()},
      {Qt::Key_5, tirn::kIdBarObjectTools, frame()->object_tool_bar()},
      {Qt::Key_6, tirn::kIdBarProject, frame()->project_bar()},
      {Qt::Key_7, tirn::kIdBarProperty, frame()->property_bar()},
      {Qt::Key_8, tirn::kIdBarTimeLine, frame()->time_line_bar()},
      {Qt::Key_9, tirn::kIdBarGraph, frame()->graph_bar()},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    EXPECT_TRUE(frame()->Query(row.id).checked());
    // The first press hides the bar and the second brings it back, so each row ends as it began
    // and does not disturb the next. The bar and its tick are checked after both presses.
    QTest::keyClick(frame(), row.key, Qt::AltModifier);
    EXPECT_TRUE(row.bar->isHidden());
    EXPECT_FALSE(frame()->Query(row.id).checked());
    QTest::keyClick(frame(), row.key, Qt::AltModifier);
    EXPECT_FALSE(row.bar->isHidden());
    EXPECT_TRUE(frame()->Query(row.id).checked());
  }
  // Alt+5 is the object tool bar's, not the play tool bar's.
  QTest::keyClick(frame(), Qt::Key_5, Qt::AltModifier);
  // This is a third press of Alt+5, so the object tool bar is now hidden; a key bound to the wrong
  // bar would have hidden this one.
  EXPECT_FALSE(frame()->view_tool_bar()->isHidden());
  // The status bar toggle has no key; its menu item works the same way.
  EXPECT_TRUE(frame()->Execute(tirn::kIdViewStatusBar));
  EXPECT_TRUE(frame()->statusBar()->isHidden());
  EXPECT_FALSE(frame()->Query(tirn::kIdViewStatusBar).checked());
}

TEST_F(AppCommandsTest, BarTogglesFollowTheirTicksWhileTheWindowIsOffScreen) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // With the frame hidden, isVisible() is false for each bar inside it. A toggle relying on that
  // would take a ticked bar for a hidden one and show it again, so the bar's own hidden flag has
  // to decide.
  frame()->hide();
  for (int id : {tirn::kIdBarProject, tirn::kIdBarObjectTools}) {
    SCOPED_TRACE(id);
    QWidget* bar = frame()->BarOfToggle(id);
    ASSERT_TRUE(frame()->Query(id).checked());
    EXPECT_TRUE(frame()->Execute(id));
    EXPECT_TRUE(bar->isHidden()) << "a ticked bar is hidden by its toggle";
    EXPECT_FALSE(frame()->Query(id).checked());
    EXPECT_TRUE(frame()->Execute(id));
    EXPECT_FALSE(bar->isHidden());
  }
  frame()->show();
}

TEST_F(AppCommandsTest, ToolbarsSubMenuAndToolBarContextMenuShowTheToolBarMenu) {
  ASSERT_NO_FATAL_FAILURE(Start());
  QMenu* view = TopMenu("View");
  ASSERT_NE(view, nullptr);
  QMenu* toolbars = nullptr;
  for (QAction* action : view->actions()) {
    if (action->text() == "&Toolbars") toolbars = action->menu();
  }
  ASSERT_NE(toolbars, nullptr);
  const QStringList expected{"Standard Toolbar (&S)", "&3D View Toolbar", "&Project", "P&roperty",
                             "&TimeLine", "Track &Graph", "&Output", "", "Custo&mize..."};
  // The second round catches a menu that is filled again without being emptied: it would then hold
  // 18 entries, not 9.
  for (int shown = 0; shown < 2; ++shown) {
    emit toolbars->aboutToShow();
    QStringList texts;
    for (QAction* action : toolbars->actions()) texts << action->text();
    EXPECT_EQ(texts, expected);
    for (QAction* action : toolbars->actions()) {
      // The empty text in the expected list is the separator, which is left out here because only
      // real items need to be enabled.
      if (!action->isSeparator()) EXPECT_TRUE(action->isEnabled());
    }
  }
  QTest::keyClick(frame(), Qt::Key_0, Qt::AltModifier);
  // The tick is brought up to date when the menu is about to show, so the signal is needed again
  // after Alt+0 has hidden the output bar.
  emit toolbars->aboutToShow();
  EXPECT_FALSE(frame()->commands().FindMenuAction(toolbars, tirn::kIdBarOutput)->isChecked());
  // Qt hands the popup menu over to the caller, so the test has to delete it.
  std::unique_ptr<QMenu> context(frame()->createPopupMenu());
  ASSERT_NE(context, nullptr);
  EXPECT_EQ(context->actions().size(), expected.size());
}

TEST_F(AppCommandsTest, PlayCommandsMoveTheFrameThroughEveryDisplayInOrder) {
  ASSERT_NO_FATAL_FAILURE(Start());
  play()->SetFrameCount(10);
  std::vector<std::string> log;
  auto note = [&](const char* who) {
    // Each display gets its own callback writing to the one shared log, so the order of the
    // entries is the order in which the displays were told.
    return [&log, who](int frame) { log.push_back(std::string(who) + " " + std::to_string(frame)); };
  };
  QObject::connect(frame()->time_line_bar()->time_line(), &CTimeLineCtrl::currentFrameShown,
                   note("time line"));
  QObject::connect(frame()->graph_bar()->ruler(), &CTimeLineCtrl::currentFrameShown, note("ruler"));
  QObject::connect(frame()->property_bar()->sheet(), &CPropertySheetXPWnd::currentFrameShown,
                   note("inspector"));
  QObject::connect(frame()->view_tool_bar(), &CViewToolBar::currentFrameShown, note("slider"));
  tirn::SetMessageObserver([&](QObject* target, uint32_t message, uintptr_t wparam, intptr_t) {
    if (message == tirn::kMsgViewFrame && target == frame()->view()) {
      // Records the render count at the moment the message is seen. The expected entry still has
      // the old count, which shows that the observer runs before the view draws.
      log.push_back("view " + std::to_string(wparam) + " rendered " +
                    std::to_string(frame()->view()->render_count()));
    }
  });
  // Taken before the command, since both later checks count from here: the view message must carry
  // this number and the finished command one more.
  const int renders = frame()->view()->render_count();
  EXPECT_TRUE(frame()->Execute(tirn::kIdGotoEnd));
  tirn::SetMessageObserver(nullptr);
  // With ten frames the end is frame 9. The four displays must be told before the view, and each
  // exactly once.
  EXPECT_EQ(log, (std::vector<std::string>{"time line 9", "ruler 9", "inspector 9", "slider 9",
                                           "view 9 rendered " + std::to_string(renders)}));
  EXPECT_EQ(frame()->view()->render_count(), renders + 1) << "rendered before the command returned";

  // Playback stands on 9, the last frame, so one step forward lands on 0; the step back from 0
  // then returns to 9.
  QTest::keyClick(frame(), Qt::Key_D);
  EXPECT_EQ(play()->GetCurrentFrame(), 0) << "D steps forward, wrapping";
  QTest::keyClick(frame(), Qt::Key_A);
  EXPECT_EQ(play()->GetCurrentFrame(), 9) << "A steps backward, wrapping";
  EXPECT_TRUE(frame()->Execute(tirn::kIdGotoStart));
  EXPECT_EQ(play()->GetCurrentFrame(), 0);

  struct Mode {
    int id;
    int mode;
  };
  for (const Mode& m : {Mode{tirn::kIdPlayLoop, CPlayControl::kLoop},
                        Mode{tirn::kIdPlayAutoReverse, CPlayControl::kAutoReverse},
                        Mode{tirn::kIdPlayOnce, CPlayControl::kOnce}}) {
    EXPECT_TRUE(frame()->Execute(m.id));
    EXPECT_EQ(play()->GetLoopMode(), m.mode);
    // After each command exactly one of the three items may be ticked, so choosing a mode must
    // also clear the one before it.
    for (int id : {tirn::kIdPlayOnce, tirn::kIdPlayLoop, tirn::kIdPlayAutoReverse}) {
      EXPECT_EQ(frame()->Query(id).checked(), id == m.id);
    }
  }
}

TEST_F(AppCommandsTest, PlaybackOnTheViewTimerTurnsAtBothEndsInAutoReverse) {
  ASSERT_NO_FATAL_FAILURE(Start());
  play()->SetFrameCount(3);
  // Set before the observer is installed, so this move is not recorded as a shown frame.
  play()->SetCurrentFrame(1);
  // Each shown frame with the frames skipped before it: on a busy machine a late tick skips the
  // overdue frames, so the k-th shown frame is the (k + skipped)-th step of the bounce.
  std::vector<std::pair<int, int64_t>> shown;
  tirn::SetMessageObserver([&](QObject*, uint32_t message, uintptr_t wparam, intptr_t) {
    if (message == tirn::kMsgViewFrame) {
      // The skipped count is read together with the frame, because it can grow before the next one
      // is shown.
      shown.emplace_back(static_cast<int>(wparam), play()->GetSkippedFrames());
    }
  });
  frame()->Execute(tirn::kIdPlayAutoReverse);
  frame()->Execute(tirn::kIdPlayForwards);
  EXPECT_TRUE(frame()->view()->IsTimerActive(tirn::kPlayTimerId));
  // Runs the event loop, without which the timer could not fire, until six frames have been shown
  // or three seconds have passed.
  EXPECT_TRUE(QTest::qWaitFor([&] { return shown.size() >= 6; }, 3000));
  frame()->Execute(tirn::kIdStop);
  tirn::SetMessageObserver(nullptr);
  EXPECT_FALSE(frame()->view()->IsTimerActive(tirn::kPlayTimerId));
  // Waiting can end by timeout with fewer frames, and the loop below indexes six.
  ASSERT_GE(shown.size(), 6u);
  // From frame 1 playing forwards over three frames: 2, 1, 0, 1, 2, 1, 0, ...
  const int bounce[] = {2, 1, 0, 1};
  for (size_t k = 0; k < 6; ++k) {
    // If the third shown frame (k = 2) comes after one skipped frame, it is step 3 and must be
    // frame 1; without a skip it would be step 2, frame 0.
    const int64_t step = static_cast<int64_t>(k) + shown[k].second;
    EXPECT_EQ(shown[k].first, bounce[step % 4]) << "shown frame " << k << ", step " << step;
  }
}

TEST_F(AppCommandsTest, CtrlXClosesTheMainWindow) {
  ASSERT_NO_FATAL_FAILURE(Start());
  QTest::keyClick(frame(), Qt::Key_X, Qt::ControlModifier);
  EXPECT_FALSE(frame()->isVisible());
}

TEST_F(AppCommandsTest, DockingLayoutComesBackOnTheNextStart) {
  ASSERT_NO_FATAL_FAILURE(Start());
  QTest::keyClick(frame(), Qt::Key_0, Qt::AltModifier);  // Output
  QTest::keyClick(frame(), Qt::Key_6, Qt::AltModifier);  // Project
  QTest::keyClick(frame(), Qt::Key_5, Qt::AltModifier);  // 3D view tool bar
  // The window is closed by its command before Stop(), so the run ends the way a user would end
  // it.
  QTest::keyClick(frame(), Qt::Key_X, Qt::ControlModifier);
  Stop();

  ASSERT_NO_FATAL_FAILURE(Start());
  EXPECT_TRUE(frame()->output_bar()->isHidden());
  EXPECT_TRUE(frame()->project_bar()->isHidden());
  EXPECT_TRUE(frame()->object_tool_bar()->isHidden());
  // Bars that were not toggled must come back shown; otherwise a start that hid all of them would
  // pass the checks above.
  EXPECT_FALSE(frame()->property_bar()->isHidden());
  EXPECT_FALSE(frame()->time_line_bar()->isHidden());
  EXPECT_FALSE(frame()->graph_bar()->isHidden());
  // The ticks are asked for too, since they have to match the restored bars and not a default.
  EXPECT_FALSE(frame()->Query(tirn::kIdBarOutput).checked());
  EXPECT_TRUE(frame()->Query(tirn::kIdBarTimeLine).checked());
}

}  // namespace
