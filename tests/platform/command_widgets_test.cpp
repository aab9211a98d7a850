// Menus, tool bars and shortcuts built from one resource table, and their update handling.
#include <gtest/gtest.h>

#include <QMenuBar>
#include <QSignalSpy>
#include <QTest>
#include <QToolBar>

#include "platform/command_widgets.h"
#include "platform/frame_window.h"
#include "platform/resources.h"
#include "platform/win_app.h"
#include "support/gui_test_app.h"

namespace {

using tirn::CommandUi;
using tirn::CommandWidgets;
using tirn::MenuItem;

// Builds menus, tool bars and shortcuts from one resource table and checks that they show and run
// commands as the frame's handlers dictate. The table ties the parts together by command id: 100
// is a menu item, a tool bar button and a shortcut at once. Each test fills real Qt widgets
// through frame_.commands(), then fires the events a user would cause. Item states are refreshed
// when a menu is about to show or when UpdateToolBarsNow() is called, so a test must do one of
// these before it looks at a state.
tirn::ResourceSet SampleResources() {
  tirn::ResourceSet set;
  // The leading number is the menu's own id, the one FillMenuBar() is given, and is separate from
  // the command ids. The popup with the single nameless command 900 is a placeholder that a test
  // fills through SetPlaceholder().
  set.AddMenu({1,
               {MenuItem::Popup("&File", {MenuItem::Command(100, "&Open\tCtrl+O"),
                                          MenuItem::Separator(),
                                          MenuItem::Command(101, "Match&&Merge")}),
                MenuItem::Popup("View", {MenuItem::Popup("&Bars", {MenuItem::Command(900, "")}),
                                         MenuItem::Command(102, "Ticked")})}});
  set.AddMenu({2, {MenuItem::Popup("Bars", {MenuItem::Command(110, "&One"),
                                            MenuItem::Command(111, "&Two")})}});
  // Command id 0 stands for a separator. A button with an empty text takes its name from the menu
  // item with the same id, so 100 becomes "Open"; 120 is in no menu and needs its own text.
  set.AddToolBar({3, {{100, ""}, {0, ""}, {120, "Button Only"}}});
  // Command 130 has neither a menu item nor a handler, which makes Alt+5 the shortcut that must do
  // nothing.
  set.AddAccelerators({4, {{"Ctrl+O", 100}, {"D", 102}, {"Alt+5", 130}}});
  return set;
}

class App : public tirn::WinApp {
 public:
  App() : tirn::WinApp("TIRN-test") {}
  bool InitInstance() override { return true; }
  bool OpenDocumentFile(const std::string&) override { return false; }
};

// Handles only 100, 102 and 120. Commands 101, 110, 111 and 130 are left without handlers on
// purpose, as the tests use them to see items disabled or keys ignored. A test changes the public
// flags and then triggers an update to see the widgets follow.
class Frame : public tirn::FrameWindow {
 public:
  Frame(tirn::WinApp* app, const tirn::ResourceSet& r) : tirn::FrameWindow(app, r) {
    OnCommand(100, [this] { ++runs[100]; });
    OnCommand(102, [this] {
      ++runs[102];
      ticked = !ticked;
    });
    OnUpdateCommandUi(102, [this](CommandUi& ui) { ui.SetCheck(ticked); });
    OnCommand(120, [this] { ++runs[120]; });
    OnUpdateCommandUi(120, [this](CommandUi& ui) { ui.Enable(enable_120); });
  }
  std::map<int, int> runs;
  bool ticked = false;
  bool enable_120 = true;
};

// The resources are declared before the frame because the frame's constructor is given them along
// with the application's address.
class CommandWidgetsTest : public ::testing::Test, protected tirn::test::WithGuiApplication {
 protected:
  CommandWidgetsTest() : resources_(SampleResources()), frame_(&app_, resources_) {
    tirn::test::GuiApplication();
  }

  tirn::ResourceSet resources_;
  App app_;
  Frame frame_;
};

TEST_F(CommandWidgetsTest, MenuBarTakesTextsSeparatorsAndSubMenusFromTheTable) {
  frame_.commands().FillMenuBar(frame_.menuBar(), 1);
  const QList<QAction*> top = frame_.menuBar()->actions();
  ASSERT_EQ(top.size(), 2);
  EXPECT_EQ(top[0]->text(), "&File");
  const QList<QAction*> file = top[0]->menu()->actions();
  ASSERT_EQ(file.size(), 3);
  EXPECT_EQ(file[0]->text(), "&Open\tCtrl+O");
  // The action carries its command id, so code holding only a QAction can find the command again.
  EXPECT_EQ(CommandWidgets::CommandId(file[0]), 100);
  EXPECT_TRUE(file[1]->isSeparator());
  EXPECT_EQ(file[2]->text(), "Match&&Merge");
  // The widget keeps the raw text, while the command name is cleaned: "&&" becomes one "&", a
  // single "&" marking the access key is dropped, and so is the shortcut label after the tab.
  // "&Open\tCtrl+O" gives "Open".
  EXPECT_EQ(resources_.CommandName(101), "Match&Merge");
  EXPECT_EQ(resources_.CommandName(100), "Open");
  EXPECT_EQ(resources_.CommandName(120), "Button Only");
}

TEST_F(CommandWidgetsTest, ItemsFollowTheirUpdateHandlersBeforeTheMenuShows) {
  frame_.commands().FillMenuBar(frame_.menuBar(), 1);
  QMenu* file = frame_.menuBar()->actions()[0]->menu();
  QMenu* view = frame_.menuBar()->actions()[1]->menu();
  // Emitting the signal runs the update handlers without a menu having to appear on screen.
  emit file->aboutToShow();
  emit view->aboutToShow();
  QAction* open = frame_.commands().FindMenuAction(file, 100);
  QAction* merge = frame_.commands().FindMenuAction(file, 101);
  QAction* ticked = frame_.commands().FindMenuAction(view, 102);
  EXPECT_TRUE(open->isEnabled());
  EXPECT_FALSE(merge->isEnabled()) << "no handler anywhere";
  EXPECT_FALSE(ticked->isChecked());
  ticked->trigger();
  EXPECT_EQ(frame_.runs[102], 1);
  // The command has flipped the frame's flag to true; this second showing asks the update handler
  // again and puts the tick in place.
  emit view->aboutToShow();
  EXPECT_TRUE(ticked->isChecked());
}

TEST_F(CommandWidgetsTest, PlaceholderPopupIsRefilledEachTimeItShows) {
  int fills = 0;
  frame_.commands().SetPlaceholder(900, [&](QMenu* menu) {
    ++fills;
    // The old entries must go first, or the second showing would add two more and leave four.
    // actions() returns a copy of the list, so removing while looping does not disturb the loop.
    for (QAction* a : menu->actions()) menu->removeAction(a);
    // Menu 2 wraps its entries in one popup, so items[0].items is the list with "One" and "Two".
    frame_.commands().FillMenu(menu, resources_.FindMenu(2)->items[0].items);
  });
  frame_.commands().FillMenuBar(frame_.menuBar(), 1);
  QMenu* bars = frame_.menuBar()->actions()[1]->menu()->actions()[0]->menu();
  ASSERT_NE(bars, nullptr);
  emit bars->aboutToShow();
  emit bars->aboutToShow();
  EXPECT_EQ(fills, 2);
  ASSERT_EQ(bars->actions().size(), 2);
  EXPECT_EQ(bars->actions()[1]->text(), "&Two");
  // Entries added while the popup opens are updated as well: 111 has no handler and is therefore
  // disabled.
  EXPECT_FALSE(bars->actions()[1]->isEnabled());
}

TEST_F(CommandWidgetsTest, ToolBarButtonsUseMenuNamesAndFollowUpdates) {
  auto* bar = new QToolBar(&frame_);
  frame_.commands().FillToolBar(bar, 3);
  ASSERT_EQ(bar->actions().size(), 3);
  EXPECT_EQ(bar->actions()[0]->text(), "Open");
  EXPECT_TRUE(bar->actions()[1]->isSeparator());
  EXPECT_EQ(bar->actions()[2]->text(), "Button Only");
  frame_.enable_120 = false;
  // Changing the flag alone does not reach the button; this call asks the update handlers again.
  frame_.UpdateToolBarsNow();
  EXPECT_FALSE(bar->actions()[2]->isEnabled());
  frame_.enable_120 = true;
  frame_.UpdateToolBarsNow();
  EXPECT_TRUE(bar->actions()[2]->isEnabled());
}

TEST_F(CommandWidgetsTest, AcceleratorsRunTheirCommandsOnlyWhileEnabled) {
  // The menu item shows "Ctrl+O" as its label; the key still fires the accelerator once.
  frame_.commands().FillMenuBar(frame_.menuBar(), 1);
  frame_.commands().InstallAccelerators(&frame_, 4);
  frame_.show();
  frame_.activateWindow();
  // Qt delivers window shortcuts only to an active window, so keys sent earlier could be lost.
  ASSERT_TRUE(QTest::qWaitForWindowActive(&frame_));
  QTest::keyClick(&frame_, Qt::Key_O, Qt::ControlModifier);
  QTest::keyClick(&frame_, Qt::Key_D);
  QTest::keyClick(&frame_, Qt::Key_D);
  QTest::keyClick(&frame_, Qt::Key_5, Qt::AltModifier);  // no handler: nothing happens
  EXPECT_EQ(frame_.runs[100], 1);
  EXPECT_EQ(frame_.runs[102], 2);
  // The two presses of D flipped the flag to true and back to false, so neither was lost or
  // doubled.
  EXPECT_FALSE(frame_.ticked);
}

}  // namespace
