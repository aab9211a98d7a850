// The application object of the window framework: profile, main window, command line, the
// document open that the command line, the shell and dropped files reach, and the event loop.
#pragma once

#include <QStringList>
#include <QWidget>
#include <memory>
#include <string>
#include <vector>

#include "platform/command_target.h"
#include "platform/user_profile.h"

namespace tirn {

class FrameWindow;

// An entry of the application's list of named windows.
struct NamedWindowEntry {
  std::string name;
  QWidget* window = nullptr;
};

inline constexpr int kIdAppExit = 57665;  // the framework's Exit

// What the command line asks for: a new empty document, or opening a file.
struct CommandLineInfo {
  enum class Shell { kFileNew, kFileOpen };
  Shell shell_command = Shell::kFileNew;
  std::string file_name;
};

// The first argument after the program that is not an option ("-..." ) names the file to open.
// Paths start with '/' here, so only '-' marks an option.
CommandLineInfo ParseCommandLine(const QStringList& arguments);

class WinApp : public CommandTarget {
 public:
  explicit WinApp(std::string app_name);
  ~WinApp() override;
  WinApp(const WinApp&) = delete;
  WinApp& operator=(const WinApp&) = delete;

  // The one live application object, null before it is built and after it is gone.
  static WinApp* Current();

  // Start-up; false ends the process.
  virtual bool InitInstance() = 0;
  // After the event loop; returns the process's exit code.
  virtual int ExitInstance();
  // The event loop, then ExitInstance.
  int Run();

  // Opens a file named on the command line, by the shell or dropped on the main window.
  virtual bool OpenDocumentFile(const std::string& path) = 0;
  // Asked before the main window closes; false keeps it open (the user chose to keep working).
  virtual bool CanCloseFrame(FrameWindow& frame) { return true; }
  // The main window is about to close: the profile keeps its layout.
  virtual void OnMainWindowClosing(FrameWindow& frame) {}

  const std::string& app_name() const { return app_name_; }
  FrameWindow* main_window() const { return main_window_; }
  void SetMainWindow(FrameWindow* frame) { main_window_ = frame; }

  // Makes the per-user profile the one of this settings key.
  void SetRegistryKey(const std::string& key);
  UserProfile* profile() const { return profile_.get(); }
  // Loads the recent-file list with `count` entries from the profile.
  void LoadStdProfileSettings(int count);

  // Windows append themselves here when they are created; the list only grows.
  void AddNamedWindow(const std::string& name, QWidget* window) {
    named_windows_.push_back({name, window});
  }
  const std::vector<NamedWindowEntry>& named_windows() const { return named_windows_; }

 protected:
  // Command 57665: closes the main window, which ends the event loop.
  void OnAppExit();

 private:
  std::string app_name_;
  FrameWindow* main_window_ = nullptr;
  std::unique_ptr<UserProfile> profile_;
  std::vector<NamedWindowEntry> named_windows_;
};

// Appends the window to the running application's named-window list (nothing without one).
void RegisterNamedWindow(const std::string& name, QWidget* window);

// The running application's name, the caption of its message boxes.
std::string ApplicationTitle();

}  // namespace tirn
