// Start-up of the desktop application: the window, its menus, tool bars, status bar and docking
// bars, the splash, the start-up time, the services it installs, and the order of shutdown.
#include <gtest/gtest.h>

#include <QDockWidget>
#include <QFile>
#include <QFileInfo>
#include <QImage>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QScreen>
#include <QStatusBar>
#include <QToolBar>
#include <cstdio>
#include <filesystem>
#include <set>

#include "app/app_fixture.h"
#include "app/explorer_bars.h"
#include "app/output_bar.h"
#include "app/splash_screen.h"
#include "views/tirn_view.h"
#include "model/general_parameter.h"
#include "views/time_line_bar.h"
#include "views/track_graph_bar.h"
#include "views/view_tool_bar.h"
#include "model/camera_motion.h"
#include "model/global_model.h"
#include "support/scratch_dir.h"

namespace {

using tirn::test::AppFixture;

// Checks what a user and the rest of the program find once start-up is over, and what is left on
// disk once the application is gone. The first three tests go through the fixture's Start and read
// the running frame and application. The last one builds the start-up steps itself, because it has
// to wrap the teardown of one step before the process-wide objects take the list over. It
// therefore also closes the window and runs the exit on its own.
class AppStartupTest : public AppFixture {};

TEST_F(AppStartupTest, MainWindowShowsTitleMenusToolBarsStatusBarAndTheSixBars) {
  ASSERT_NO_FATAL_FAILURE(Start());
  std::printf("tirn start-up time: %.3f s (splash not waited for)\n", start_seconds_);
  CMainFrame* f = frame();
  EXPECT_EQ(f->windowTitle(), "Untitled");
  EXPECT_TRUE(f->isMaximized() || f->geometry() == f->screen()->availableGeometry());

  QStringList menus;
  for (QAction* action : f->menuBar()->actions()) menus << action->text();
  EXPECT_EQ(menus, (QStringList{"&File", "&Edit", "&Track", "View", "3D Scene", "Play",
                                "Advanced Tools", "&Help"}));

  EXPECT_EQ(f->standard_tool_bar()->windowTitle(), "Standard");
  EXPECT_TRUE(f->standard_tool_bar()->isVisible());
  EXPECT_TRUE(f->object_tool_bar()->isVisible());
  EXPECT_FALSE(f->play_mode_tool_bar()->isVisible()) << "opens only from the PlayOpt drop-down";
  EXPECT_NE(f->standard_tool_bar()->findChild<QWidget*>("PlayOpt"), nullptr);

  QStringList panes;
  // The search goes through nested widgets too, so the parent check keeps just the labels placed
  // directly on the status bar; labels without text are passed over.
  for (QLabel* label : f->statusBar()->findChildren<QLabel*>()) {
    if (!label->text().isEmpty() && label->parent() == f->statusBar()) panes << label->text();
  }
  EXPECT_EQ(f->statusBar()->currentMessage(), "Ready");
  EXPECT_TRUE(panes.contains("CAP") && panes.contains("NUM") && panes.contains("SCRL"));

  std::set<std::string> captions;
  for (QDockWidget* dock : f->findChildren<QDockWidget*>()) {
    captions.insert(dock->windowTitle().toStdString());
  }
  EXPECT_EQ(captions, (std::set<std::string>{"PlayToolBar", "Output", "TimeLine",
                                             "Parameters Graph", "Project", "Property"}));
  // Qt leaves the bar asked about out of this list, so the time line itself is not looked for in
  // it.
  const QList<QDockWidget*> tabs = f->tabifiedDockWidgets(f->time_line_bar());
  EXPECT_TRUE(tabs.contains(f->graph_bar()));
  EXPECT_TRUE(tabs.contains(f->output_bar()));
  EXPECT_EQ(f->dockWidgetArea(f->project_bar()), Qt::LeftDockWidgetArea);
  EXPECT_EQ(f->dockWidgetArea(f->property_bar()), Qt::RightDockWidgetArea);
  EXPECT_EQ(f->dockWidgetArea(f->view_tool_bar()), Qt::BottomDockWidgetArea);

  const QImage shot = f->grab().toImage();
  ASSERT_FALSE(shot.isNull());
  // The relative name lands in the directory the test program runs in, not in the scratch start
  // folder, because Start has already switched back.
  EXPECT_TRUE(shot.save("tirn_main_window.png"));
  EXPECT_TRUE(QFile::exists("tirn_main_window.png"));
}

TEST_F(AppStartupTest, StartUpRegistersItsWindowsContextMenusAndServices) {
  ASSERT_NO_FATAL_FAILURE(Start());
  // Start noted this before it put the scripted prompts in place; asking for the current prompt
  // service here would find the scripted one.
  EXPECT_TRUE(installed_qt_prompts_);
  // A multiset, because "TimelineBar" is registered twice and a plain set would hide a lost or an
  // extra entry.
  std::multiset<std::string> names;
  for (const tirn::NamedWindowEntry& entry : app_->named_windows()) names.insert(entry.name);
  EXPECT_EQ(names, (std::multiset<std::string>{"OutputBar", "CommandWndDown", "TimelineBar",
                                               "TimelineBar", "PropertySheet", "GraphComand"}));
  ASSERT_EQ(app_->context_menus().size(), 7u);
  EXPECT_EQ(app_->context_menus().front(), (std::pair<std::string, int>{"My menu", 130}));
  EXPECT_EQ(app_->context_menus().back(), (std::pair<std::string, int>{"TDScene Context menu", 293}));
  EXPECT_EQ(play()->GetActiveView(), static_cast<QObject*>(frame()->view()));

  // The test owns the menu and deletes it when the body ends, before the fixture's destructor
  // closes the frame.
  std::unique_ptr<QMenu> menu(app_->CreateContextMenu("Imageseq Context menu", frame()));
  ASSERT_NE(menu, nullptr);
  QStringList items;
  for (QAction* action : menu->actions()) items << action->text();
  EXPECT_EQ(items, (QStringList{"Replace Sequence", "Track Features", "Select Golden and Key"}));
  EXPECT_EQ(app_->CreateContextMenu("No such menu", frame()), nullptr);
  EXPECT_EQ(app_->GetActiveView(), frame()->view());
}

TEST_F(AppStartupTest, SplashShowsButStartUpDoesNotWaitForIt) {
  // A splash far longer than any start-up, even on a loaded machine: the window shown while the
  // splash is still up shows that start-up did not wait for it.
  constexpr int kLongSplashMs = 120000;
  ASSERT_NO_FATAL_FAILURE(Start({"tirn"}, true, kLongSplashMs));
  ASSERT_NE(app_->splash(), nullptr);
  EXPECT_TRUE(app_->splash()->isVisible()) << "still up: start-up went on without waiting";
  EXPECT_TRUE(app_->splash()->grab().save("tirn_splash.png"));
  EXPECT_TRUE(frame()->isVisible());
  // The limit is the splash time in seconds, 120000 / 1000.0 = 120.
  EXPECT_LT(start_seconds_, kLongSplashMs / 1000.0);
}

TEST_F(AppStartupTest, ModelGoesWithTheApplicationAndParamsIsWrittenAfterIt) {
  tirn::test::ScratchDir dir;
  // Declared after `dir`, so it is destroyed first and the scratch folder is no longer the current
  // directory when `dir` goes.
  tirn::test::CurrentDirectoryGuard restore;
  // Set before the process-wide objects are built, since the settings store takes "params" from
  // the folder the program starts in.
  std::filesystem::current_path(dir.path());
  // A tree of the makers' key, which the exit removes; the program's own profile stays.
  {
    QSettings other(QSettings::NativeFormat, QSettings::UserScope, "Telmira",
                    QFileInfo(QCoreApplication::applicationFilePath()).baseName());
    // Storing a value, and closing the block so that QSettings writes it out, gives the exit a
    // real settings file to remove.
    other.setValue("Key", 1);
  }
  CTirnApp::Options options;
  options.arguments = {"tirn"};
  options.show_splash = false;
  std::vector<tirn::StartupStep> steps = tirn::TirnStartupSteps(options, app_);
  // Each flag starts at the opposite of what is expected below, so the test fails if no step has
  // the name looked for or its teardown never runs.
  bool model_before = false, model_after = true, params_after_app = true;
  for (tirn::StartupStep& step : steps) {
    if (step.name != "application object") continue;
    // The capture copies the original teardown before the member is overwritten; calling
    // `step.destroy` from inside would call this lambda again. The flags are held by reference and
    // are declared outside the block that destroys the globals.
    step.destroy = [&, destroy = step.destroy] {
      model_before = tirn::GlobalModel() != nullptr;
      destroy();
      model_after = tirn::GlobalModel() != nullptr;
      params_after_app = std::filesystem::exists(dir.path() / "params");
    };
  }
  {
    // The fixture's own `globals_` stays null, so its Stop returns at once and does not run the
    // exit a second time.
    tirn::ProcessGlobals globals(std::move(steps));
    // Has to follow the construction above, which installs the application's own prompts.
    tirn::SetPromptService(&prompts_);
    ASSERT_TRUE(app_->InitInstance());
    tirn::GlobalParameters()->SetInt("Point Size", 2);
    frame()->close();
    app_->ExitInstance();
  }
  EXPECT_TRUE(model_before);
  EXPECT_FALSE(model_after);
  EXPECT_FALSE(params_after_app) << "params is written after the application is gone";
  // The whole file is compared, so the one parameter set above must also be the only one written.
  EXPECT_EQ(tirn::test::ReadFileBytes((dir.path() / "params").string()), "Point Size\t=\t2\n");
  QSettings other(QSettings::NativeFormat, QSettings::UserScope, "Telmira",
                  QFileInfo(QCoreApplication::applicationFilePath()).baseName());
  EXPECT_FALSE(QFile::exists(other.fileName()));
  QSettings own(QSettings::NativeFormat, QSettings::UserScope, CTirnApp::kRegistryKey, "TIRN");
  // The fixture's constructor cleared this profile, so the key can only come from this run.
  EXPECT_TRUE(own.contains("Settings/State"));
}

}  // namespace
