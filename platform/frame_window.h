// The main frame window of the framework: routes commands (active view, frame, application),
// keeps menu and tool-bar items in step with their update handlers, toggles bars and takes
// dropped files.
#pragma once

#include <QMainWindow>
#include <QTimer>
#include <memory>
#include <string>

#include "platform/command_target.h"
#include "platform/command_widgets.h"
#include "platform/resources.h"

namespace tirn {

class WinApp;

class FrameWindow : public QMainWindow, public CommandTarget {
 public:
  FrameWindow(WinApp* app, const ResourceSet& resources, QWidget* parent = nullptr);
  ~FrameWindow() override;

  // Active view, then this frame, then the application.
  bool OnCmdMsg(int id, CommandCall call, CommandUi* ui) override;

  void SetActiveView(CommandTarget* view) { active_view_ = view; }
  CommandTarget* GetActiveView() const { return active_view_; }
  WinApp* app() const { return app_; }

  // Runs a command as a menu item would (not when its update handlers disable it).
  bool Execute(int id);
  // The state a menu item or button of the id would show.
  CommandUi Query(int id);
  // Runs the update handlers of every tool bar now (otherwise done on idle).
  void UpdateToolBarsNow() { commands_.UpdateToolBars(); }
  CommandWidgets& commands() { return commands_; }

  // Shows a hidden bar and hides a shown one, then lays the frame out.
  void ToggleBar(QWidget* bar);
  void RecalcLayout();

  // Files dropped on the window are opened one after the other through the application.
  void DragAcceptFiles(bool accept) { setAcceptDrops(accept); }

 protected:
  void closeEvent(QCloseEvent* event) override;
  void dragEnterEvent(QDragEnterEvent* event) override;
  void dropEvent(QDropEvent* event) override;

 private:
  WinApp* app_;
  CommandTarget* active_view_ = nullptr;
  CommandWidgets commands_;
  QTimer idle_update_;
};

// Shows what a command did, or why it did nothing, in the status bar of the application's main
// window until the next message; nothing without a main window. User-interface thread only.
void ShowStatusMessage(const std::string& text);

}  // namespace tirn
