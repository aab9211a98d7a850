// Starts and stops the desktop application in-process, as its entry point does, with scripted
// prompts and a fresh per-user profile.
#pragma once

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QSettings>
#include <QTest>
#include <filesystem>
#include <memory>

#include "app/app_main.h"
#include "app/main_frame.h"
#include "app/tirn_app.h"
#include "base/prompts.h"
#include "model/startup.h"
#include "platform/dialog.h"
#include "support/gui_test_app.h"
#include "support/scratch_dir.h"

namespace tirn::test {

class AppFixture : public ::testing::Test, protected WithGuiApplication {
 protected:
  AppFixture() { ClearProfile(); }
  ~AppFixture() override { Stop(); }

  static void ClearProfile() {
    QSettings profile(QSettings::NativeFormat, QSettings::UserScope, CTirnApp::kRegistryKey, "TIRN");
    profile.clear();
    profile.sync();
  }

  // The process-wide objects, the application at its row, and its start-up up to a shown window.
  // `splash_ms`, when positive, replaces the splash's display time.
  void Start(QStringList arguments = {"tirn"}, bool splash = false, int splash_ms = 0) {
    CTirnApp::Options options;
    options.arguments = arguments;
    options.show_splash = splash;
    if (splash_ms > 0) options.splash_ms = splash_ms;
    QElapsedTimer clock;
    clock.start();
    {
      // The settings store reads and writes "params" in the folder the program starts in: each
      // test has its own, kept across a restart within the test.
      const std::filesystem::path here = std::filesystem::current_path();
      std::filesystem::current_path(start_folder_.path());
      globals_ = std::make_unique<ProcessGlobals>(TirnStartupSteps(options, app_));
      std::filesystem::current_path(here);
    }
    installed_qt_prompts_ = dynamic_cast<QtPrompts*>(&PromptService()) != nullptr;
    SetPromptService(&prompts_);
    SetModalRunner(&dialogs_);
    ASSERT_TRUE(app_->InitInstance());
    ASSERT_TRUE(QTest::qWaitForWindowExposed(frame()));
    start_seconds_ = static_cast<double>(clock.nsecsElapsed()) / 1e9;
    frame()->activateWindow();
    ASSERT_TRUE(QTest::qWaitForWindowActive(frame()));
  }

  // Closes the window (saving its layout, discarding unsaved work), runs the exit and releases
  // everything in reverse.
  void Stop() {
    if (!globals_) return;
    if (frame() && frame()->isVisible()) {
      // "Save changes?" for the project and for the virtual objects, when they are asked.
      prompts_.QueueAnswer(PromptAnswer::kNo);
      prompts_.QueueAnswer(PromptAnswer::kNo);
      frame()->close();
    }
    app_->ExitInstance();
    globals_.reset();
    SetModalRunner(nullptr);
  }

  CMainFrame* frame() const { return app_ ? app_->main_frame() : nullptr; }
  CPlayControl* play() const { return app_->GetPlayControl(); }

  // The folder the application starts in, with its settings file "params".
  ScratchDir start_folder_{"tirn-app-start"};
  CTirnApp* app_ = nullptr;
  std::unique_ptr<ProcessGlobals> globals_;
  RecordingPrompts prompts_;
  ScriptedModalRunner dialogs_;
  bool installed_qt_prompts_ = false;
  double start_seconds_ = 0.0;
};

}  // namespace tirn::test
