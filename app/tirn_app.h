// CTirnApp: the desktop application object. It starts the profile, the single document with its
// main frame and view, processes the command line, registers the object tools, owns the play
// control and, when destroyed, deletes the global project model.
#pragma once

#include <QPointer>
#include <QStringList>
#include <map>
#include <memory>
#include <string>

#include "app/movie_codec_dialog.h"
#include "app/neighbour_services.h"
#include "app/splash_screen.h"
#include "app/qt_prompts.h"
#include "platform/win_app.h"
#include "views/play_control.h"
#include "views/tool_manager.h"

class CMainFrame;

namespace tirn {
class PrintedLines;
}

class CTirnDoc;
class CTirnView;
class QMenu;
class QWidget;

namespace tirn {
class CommandWidgets;
}

class CTirnApp : public tirn::WinApp, public ToolManagerNS::CToolManagerApp {
 public:
  struct Options {
    QStringList arguments;    // the process's arguments, the program first
    bool show_splash = true;  // the splash never holds start-up up; tests may leave it out
    int splash_ms = 5000;
  };

  // Installs the application's prompts, current-frame and movie-codec services.
  explicit CTirnApp(Options options);
  // Deletes the global model first, then removes the services and the rest.
  ~CTirnApp() override;

  static CTirnApp* Instance();

  bool InitInstance() override;
  int ExitInstance() override;
  bool OpenDocumentFile(const std::string& path) override;
  // Unsaved work is offered for saving first; Cancel keeps the window.
  bool CanCloseFrame(tirn::FrameWindow& frame) override;
  void OnMainWindowClosing(tirn::FrameWindow& frame) override;

  // Registers the context menus by name (before the saved layout is loaded).
  void PreLoadState();
  bool RegisterToolsets() override;

  // The "Developer" menu is shown when the program starts with this option.
  static constexpr const char* kDeveloperOption = "--developer";
  bool developer_menu() const { return options_.arguments.contains(QLatin1String(kDeveloperOption)); }

  CPlayControl* GetPlayControl() { return &play_control_; }
  // The main window's active view, null without a main window.
  CTirnView* GetActiveView() const;
  CMainFrame* main_frame() const { return frame_.get(); }
  CTirnDoc* document() const { return document_.get(); }
  CSplashScreenEx* splash() const { return splash_; }
  // The lines printed since start-up, copied into the "Output" bar; null before start-up.
  tirn::PrintedLines* printed_lines() const { return printed_lines_.get(); }
  // Context-menu names and their menu resources, in registration order.
  const std::vector<std::pair<std::string, int>>& context_menus() const { return context_menus_; }

  // The registered context menu of that name as a pop-up whose items route through the main
  // frame; null for an unknown name or without a main window. The caller owns it.
  QMenu* CreateContextMenu(const std::string& name, QWidget* parent) const;
  // The context menu registered under the menu resource, its commands run through `commands`
  // (null: the main frame); null for a menu that is not registered or without a main window.
  QMenu* CreateContextMenu(int menu_id, tirn::CommandWidgets* commands, QWidget* parent) const;

  void OnAppAbout();
  // Asks for a VRML file (after a sequence is imported) and opens it as a document.
  void OnVrmlFileCommand();
  // Saves the document through the framework's save step.
  void OnDocumentCommand42772();

  // The workspace base of the saved docking layout in the profile.
  static constexpr const char* kWorkspaceBase = "Settings";
  static constexpr const char* kRegistryKey = "TIRN1.1";
  static constexpr int kRecentFiles = 4;

 private:
  void ShowSplash();
  bool ProcessShellCommand(const tirn::CommandLineInfo& info);

  Options options_;
  tirn::QtPrompts prompts_;
  tirn::DialogMovieCodecChooser codec_chooser_;
  CPlayControl play_control_;
  tirn::PlayControlFrameSink frame_sink_{&play_control_};
  std::vector<std::pair<std::string, int>> context_menus_;
  std::unique_ptr<tirn::PrintedLines> printed_lines_;
  std::unique_ptr<CMainFrame> frame_;
  std::unique_ptr<CTirnDoc> document_;
  QPointer<CSplashScreenEx> splash_;
};
