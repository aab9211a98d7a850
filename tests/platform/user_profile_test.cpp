// The per-user profile: recent files, the saved docking layout, and deleting another tree.
#include "platform/user_profile.h"

#include <gtest/gtest.h>

#include <QDockWidget>
#include <QFile>
#include <QMainWindow>
#include <QSettings>
#include <QToolBar>

#include "support/gui_test_app.h"

namespace {

// Runs each test on an empty settings tree of its own, cleared before and after, so nothing
// carries over from one test to the next. The tests write through one object and read through
// another, either a second profile or a bare QSettings on the same names, which shows that the
// data reached the store. The layout tests do the same with two windows built alike.
class UserProfileTest : public ::testing::Test {
 protected:
  UserProfileTest() {
    tirn::test::GuiApplication();
    Clear();
  }
  ~UserProfileTest() override { Clear(); }
  static void Clear() {
    QSettings settings(QSettings::NativeFormat, QSettings::UserScope, "TIRN-test-key", "Program");
    settings.clear();
  }
};

TEST_F(UserProfileTest, RecentListKeepsFourNewestFirstWithoutRepeats) {
  tirn::RecentFileList list(4);
  // With room for four, the second "a.tir" moves to the front instead of repeating: a, c, b.
  // Adding d gives d, a, c, b, and adding e pushes out b, the oldest.
  for (const char* path : {"a.tir", "b.tir", "c.tir", "a.tir", "d.tir", "e.tir"}) list.Add(path);
  EXPECT_EQ(list.entries(), (std::vector<std::string>{"e.tir", "d.tir", "a.tir", "c.tir"}));
  list.Add("");
  EXPECT_EQ(list.entries().size(), 4u);
}

TEST_F(UserProfileTest, RecentListAndValuesSurviveANewProfileObject) {
  {
    // The inner scope destroys this profile before the next one is made, so the second can only
    // get its values from the store.
    tirn::UserProfile profile("TIRN-test-key", "Program");
    profile.LoadRecentFiles(4);
    profile.recent_files()->Add("/p/one.tir");
    profile.recent_files()->Add("/p/two.tirb");
    profile.WriteInt("Section", "Number", 7);
    profile.SaveRecentFiles();
  }
  tirn::UserProfile again("TIRN-test-key", "Program");
  again.LoadRecentFiles(4);
  EXPECT_EQ(again.recent_files()->entries(),
            (std::vector<std::string>{"/p/two.tirb", "/p/one.tir"}));
  EXPECT_EQ(again.GetInt("Section", "Number", 0), 7);
  // A missing entry gives the caller's default, here 3.
  EXPECT_EQ(again.GetInt("Section", "Missing", 3), 3);
  EXPECT_TRUE(again.settings().fileName().contains("TIRN-test-key"));
}

// A window with two docks and a tool bar, named as the layout finds them.
struct SmallWindow {
  SmallWindow() {
    // Qt matches saved docks and tool bars to a window's own by object name, so two SmallWindow
    // objects must use the same names for the state of one to fit the other. The window is their
    // parent and deletes them.
    left = new QDockWidget("Project", &window);
    left->setObjectName("Project");
    bottom = new QDockWidget("Output", &window);
    bottom->setObjectName("Output");
    bar = new QToolBar("Standard", &window);
    bar->setObjectName("Standard");
    window.addDockWidget(Qt::LeftDockWidgetArea, left);
    window.addDockWidget(Qt::BottomDockWidgetArea, bottom);
    window.addToolBar(bar);
  }
  QMainWindow window;
  QDockWidget* left;
  QDockWidget* bottom;
  QToolBar* bar;
};

TEST_F(UserProfileTest, WorkspaceLayoutRoundTripsUnderItsBase) {
  {
    SmallWindow first;
    first.window.show();
    first.bottom->hide();
    first.bar->hide();
    tirn::UserProfile profile("TIRN-test-key", "Program");
    profile.SaveWorkspace(first.window, "Settings");
  }
  QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "TIRN-test-key", "Program");
  // The base name is the group in front of the key, so layouts under different bases stay apart.
  EXPECT_TRUE(raw.contains("Settings/State"));

  SmallWindow second;
  tirn::UserProfile profile("TIRN-test-key", "Program");
  ASSERT_TRUE(profile.LoadWorkspace(second.window, "Settings"));
  second.window.show();
  // isHidden() asks about the widget's own state, not whether it can be seen on screen, so the
  // result does not depend on the window being exposed.
  EXPECT_TRUE(second.bottom->isHidden());
  EXPECT_TRUE(second.bar->isHidden());
  EXPECT_FALSE(second.left->isHidden());
  // Nothing was saved under this base, so the load reports false.
  EXPECT_FALSE(profile.LoadWorkspace(second.window, "Elsewhere"));
}

TEST_F(UserProfileTest, DamagedLayoutIsRefusedAndLeavesTheWindowAlone) {
  QSettings raw(QSettings::NativeFormat, QSettings::UserScope, "TIRN-test-key", "Program");
  raw.setValue("Settings/State", QByteArray("not a layout"));
  // Written out now, so that the profile opened below finds the damaged value.
  raw.sync();
  SmallWindow window;
  tirn::UserProfile profile("TIRN-test-key", "Program");
  EXPECT_FALSE(profile.LoadWorkspace(window.window, "Settings"));
  window.window.show();
  EXPECT_FALSE(window.bottom->isHidden());
}

TEST_F(UserProfileTest, DeletingAnotherTreeKeepsTheProgramsOwn) {
  QString other_file;
  {
    // The scope ends this object before the deletion, so it cannot write its tree again
    // afterwards.
    QSettings other(QSettings::NativeFormat, QSettings::UserScope, "TIRN-test-other", "Program");
    other.setValue("Key", 1);
    other.sync();
    other_file = other.fileName();
  }
  tirn::UserProfile own("TIRN-test-key", "Program");
  own.WriteInt("Keep", "Me", 1);
  // Flushed so that the program's own file is on disk for the last existence check.
  own.Flush();
  // Without this check, a file that had never been written would pass as deleted.
  ASSERT_TRUE(QFile::exists(other_file));
  tirn::DeleteProfileTree("TIRN-test-other", "Program");
  EXPECT_FALSE(QFile::exists(other_file));
  EXPECT_TRUE(QFile::exists(own.settings().fileName()));
  tirn::DeleteProfileTree("", "Program");  // no names, nothing to delete
}

}  // namespace
