// The framework's application object.
#include "platform/win_app.h"

#include <QApplication>

#include "platform/frame_window.h"

namespace tirn {

namespace {
// Holds the process's current application object and runs it to its exit code. The constructor
// enters the object here, where Current, RegisterNamedWindow and ApplicationTitle find it. Run
// stays in Qt's event loop until that ends and then returns what ExitInstance gives. There is no
// profile before SetRegistryKey, so LoadStdProfileSettings does nothing until then.
WinApp* current_app = nullptr;
}

CommandLineInfo ParseCommandLine(const QStringList& arguments) {
  CommandLineInfo info;
  // Starts after the program name; for "app -x a b" the result is "a", and "b" is ignored.
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument.startsWith('-')) continue;
    info.shell_command = CommandLineInfo::Shell::kFileOpen;
    info.file_name = argument.toStdString();
    break;
  }
  return info;
}

WinApp::WinApp(std::string app_name) : app_name_(std::move(app_name)) {
  current_app = this;
  if (QCoreApplication::instance()) {
    QCoreApplication::setApplicationName(QString::fromStdString(app_name_));
  }
  OnCommand(kIdAppExit, [this] { OnAppExit(); });
}

WinApp::~WinApp() {
  if (current_app == this) current_app = nullptr;
}

WinApp* WinApp::Current() { return current_app; }

int WinApp::ExitInstance() {
  if (profile_) {
    // The list must enter the settings before Flush, which writes only what they hold.
    profile_->SaveRecentFiles();
    profile_->Flush();
  }
  return 0;
}

int WinApp::Run() {
  QApplication::exec();
  return ExitInstance();
}

void WinApp::SetRegistryKey(const std::string& key) {
  profile_ = std::make_unique<UserProfile>(key, app_name_);
}

void WinApp::LoadStdProfileSettings(int count) {
  if (profile_) profile_->LoadRecentFiles(count);
}

void WinApp::OnAppExit() {
  if (main_window_) main_window_->close();
}

void RegisterNamedWindow(const std::string& name, QWidget* window) {
  if (WinApp* app = WinApp::Current()) app->AddNamedWindow(name, window);
}

std::string ApplicationTitle() {
  if (const WinApp* app = WinApp::Current()) return app->app_name();
  const QCoreApplication* qt = QCoreApplication::instance();
  return qt ? QCoreApplication::applicationName().toStdString() : std::string();
}

}  // namespace tirn
